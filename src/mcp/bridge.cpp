#include "mcp/bridge.hpp"

#include <limits>

#include <spdlog/spdlog.h>

#include "mindro/mindro.hpp"

namespace vx::mcp {
namespace {

using Clock = std::chrono::steady_clock;

// The log text of an assistant error.
std::string display(const MindroError& e) {
  using K = MindroError::Kind;
  switch (e.kind) {
    case K::SessionRequired: return "Session required";
    case K::DatabaseError: return "Database error: " + e.message;
    case K::InvalidInput: return "Invalid input: " + e.message;
    case K::NotFound: return "Not found: " + e.message;
    case K::LevelNotAvailable: return "Level not available: " + e.message;
    case K::ProviderUnavailable: return "Provider unavailable: " + e.message;
    case K::ApiKeyMissing: return "API key missing: " + e.message;
    case K::Keyring: return "Keyring error: " + e.message;
    case K::CloudProvider: return "Cloud provider error: " + e.message;
    case K::Internal: return "Internal error: " + e.message;
  }
  return e.message;
}

std::int64_t elapsed_ms(Clock::time_point start) {
  auto d = Clock::now() - start;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return ms < 0 ? 0 : std::min<std::int64_t>(ms, std::numeric_limits<std::int64_t>::max());
}

// The row goes to the tenant who started the server; when the session has ended or another
// tenant is logged in since, nothing is written.
void write_audit_row(const BridgeContext& ctx, const mindro::AuditEntry& entry, const std::string& tool) {
  auto fail = [](const MindroError& e) { spdlog::warn("{}{}", kAuditWarning, display(e)); };
  if (!ctx.holder) return fail(MindroError::session_required());
  auto current = ctx.holder->current();
  if (!current) return fail(mindro_error_from_app_error(current.error()));
  if (current->tenant_id != ctx.tenant) return fail(MindroError::session_required());
  auto conn = current->conn();
  if (!conn) return fail(mindro_error_from_app_error(conn.error()));
  auto written = mindro::insert_audit_row(*conn, entry, mindro::normalize_task_type(tool));
  if (!written) fail(written.error());
}

}  // namespace

ToolCallResult forward_tool_call(const BridgeContext& ctx, const std::string& tool, const Json& arguments) {
  McpState& state = *ctx.state;
  const std::uint64_t id = state.call_counter.fetch_add(1) + 1;
  auto channel = std::make_shared<McpAnswerChannel>();
  {
    std::unique_lock lock(state.pending_mu);
    if (!ctx.alive || !ctx.alive->load()) return std::unexpected(std::string(kFailStopped));
    if (state.pending.size() >= kMaxPendingCalls) return std::unexpected(std::string(kFailTooMany));
    state.pending.emplace(id, channel);
  }

  std::int64_t argument_bytes = 0;
  try {
    argument_bytes = static_cast<std::int64_t>(write_json(arguments).size());
  } catch (...) {
    argument_bytes = 0;
  }
  const auto start = Clock::now();

  Json payload = Json::object();
  payload["id"] = id;
  payload["tool"] = tool;
  payload["arguments"] = arguments;
  bool sent = false;
  try {
    sent = ctx.app && ctx.app->emit(kEventCall, payload);
  } catch (...) {
    sent = false;
  }
  if (!sent) {
    std::unique_lock lock(state.pending_mu);
    state.pending.erase(id);
    return std::unexpected(std::string(kFailNotSent));
  }

  auto left = ctx.wait - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  auto answer = channel->wait_for(std::max(left, std::chrono::milliseconds(0)));
  {
    std::unique_lock lock(state.pending_mu);
    state.pending.erase(id);
  }
  channel->abandon();

  mindro::AuditEntry entry;
  entry.provider = "mcp";
  entry.model = "ia-externe";
  entry.duration_ms = elapsed_ms(start);
  entry.response_bytes = argument_bytes;
  if (answer && !answer->second) {
    entry.ok = true;
    entry.request_bytes = static_cast<std::int64_t>(answer->first.size());
  } else if (answer) {
    entry.ok = false;
    entry.error_kind = "refused";
    entry.request_bytes = static_cast<std::int64_t>(answer->first.size());
  } else {
    entry.ok = false;
    entry.error_kind = "timeout";
    entry.request_bytes = 0;
  }
  write_audit_row(ctx, entry, tool);

  if (!answer) return std::unexpected(std::string(kFailNoAnswer));
  return ToolAnswer{std::move(answer->first), answer->second};
}

ToolCallHandler make_tool_call_bridge(std::shared_ptr<const BridgeContext> ctx) {
  return [ctx = std::move(ctx)](const std::string& tool, const Json& arguments) {
    return forward_tool_call(*ctx, tool, arguments);
  };
}

}  // namespace vx::mcp
