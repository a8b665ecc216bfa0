#include "mcp/bridge.hpp"

#include <limits>

#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "mindro/errors.hpp"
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

std::int64_t json_bytes(const Json& value) {
  try {
    return static_cast<std::int64_t>(write_json(value).size());
  } catch (...) {
    return 0;
  }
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
  if (!current) return fail(from_app<MindroError>(current.error()));
  if (current->tenant_id != ctx.tenant) return fail(MindroError::session_required());
  auto conn = current->conn();
  if (!conn) return fail(from_app<MindroError>(conn.error()));
  auto written = mindro::insert_audit_row(*conn, entry, mindro::normalize_task_type(tool));
  if (!written) fail(written.error());
}

}  // namespace

namespace {

// A call handed to the interface, waiting for its answer.
struct PendingCall {
  std::uint64_t id = 0;
  std::shared_ptr<McpAnswerChannel> channel;
  std::int64_t argument_bytes = 0;
  Clock::time_point start;

  std::chrono::milliseconds wait_left(const BridgeContext& ctx) const {
    auto left = ctx.wait - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    return std::max(left, std::chrono::milliseconds(0));
  }
};

// Registers the call and sends it to the interface; the failure text when it cannot wait.
Expected<PendingCall, std::string> begin_call(const BridgeContext& ctx, const std::string& tool,
                                              const Json& arguments) {
  McpState& state = *ctx.state;
  PendingCall call;
  call.id = state.call_counter.fetch_add(1) + 1;
  call.channel = std::make_shared<McpAnswerChannel>();
  {
    std::unique_lock lock(state.pending_mu);
    if (!ctx.alive || !ctx.alive->load()) return std::unexpected(std::string(kFailStopped));
    if (state.pending.size() >= kMaxPendingCalls) return std::unexpected(std::string(kFailTooMany));
    state.pending.emplace(call.id, call.channel);
  }

  call.argument_bytes = json_bytes(arguments);
  call.start = Clock::now();

  Json payload = Json::object();
  payload["id"] = call.id;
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
    state.pending.erase(call.id);
    return std::unexpected(std::string(kFailNotSent));
  }
  return call;
}

// Once the wait is over: the call leaves the pending ones, its audit row is written, and the answer
// (or the reason there is none) becomes the tool result. A call whose client hung up is withdrawn:
// once its row is written, the interface is told, so that it drops what it put before the user.
ToolCallResult end_call(const BridgeContext& ctx, const std::string& tool, const PendingCall& call,
                        std::optional<McpAnswerChannel::Answer> answer, bool withdrawn = false) {
  {
    std::unique_lock lock(ctx.state->pending_mu);
    ctx.state->pending.erase(call.id);
  }
  call.channel->abandon();
  if (withdrawn) answer.reset();

  mindro::AuditEntry entry;
  entry.provider = "mcp";
  entry.model = "ia-externe";
  entry.duration_ms = elapsed_ms(call.start);
  entry.response_bytes = call.argument_bytes;
  if (answer && !answer->second) {
    entry.ok = true;
    entry.request_bytes = static_cast<std::int64_t>(answer->first.size());
  } else if (answer) {
    entry.ok = false;
    entry.error_kind = "refused";
    entry.request_bytes = static_cast<std::int64_t>(answer->first.size());
  } else {
    entry.ok = false;
    entry.error_kind = withdrawn ? "cancelled" : "timeout";
    entry.request_bytes = 0;
  }
  write_audit_row(ctx, entry, tool);

  if (withdrawn) {
    // Told once the call's row is written.
    Json payload = Json::object();
    payload["id"] = call.id;
    bool told = false;
    try {
      told = ctx.app && ctx.app->emit(kEventWithdrawn, payload);
    } catch (...) {
      told = false;
    }
    // A window gone has nothing to drop: the call is withdrawn all the same.
    if (!told) spdlog::debug("MCP : l'interface n'a pas été prévenue du retrait de l'appel {}", call.id);
    return std::unexpected(std::string(kFailWithdrawn));
  }
  if (!answer) return std::unexpected(std::string(kFailNoAnswer));
  return ToolAnswer{std::move(answer->first), answer->second};
}

// A tool over the user's own data: answered here, on the connection of the tenant who started the
// server, without the window (nothing is changed). Audited as the calls the window answers.
ToolCallResult answer_own_data(const BridgeContext& ctx, const std::string& tool, const Json& arguments) {
  if (!ctx.alive || !ctx.alive->load()) return std::unexpected(std::string(kFailStopped));
  const auto start = Clock::now();
  auto current = ctx.holder ? ctx.holder->current() : Expected<TenantContext, AppError>(std::unexpect, AppError{});
  if (!current || current->tenant_id != ctx.tenant) return std::unexpected(std::string(kFailNoSession));
  auto conn = current->conn();
  mindro::Result<mindro::OwnDataAnswer> answer =
      conn ? mindro::call_own_data_tool(*conn, tool, arguments)
           : mindro::Result<mindro::OwnDataAnswer>(std::unexpect, from_app<MindroError>(conn.error()));
  mindro::AuditEntry entry;
  entry.provider = "mcp";
  entry.model = "ia-externe";
  entry.duration_ms = elapsed_ms(start);
  entry.response_bytes = json_bytes(arguments);
  entry.ok = answer && !answer->is_error;
  entry.request_bytes = answer ? static_cast<std::int64_t>(answer->text.size()) : 0;
  if (!answer) {
    entry.error_kind = "internal";
  } else if (answer->is_error) {
    entry.error_kind = "invalid_input";
  }
  write_audit_row(ctx, entry, tool);
  if (!answer) return std::unexpected(std::string(kFailRead) + answer.error().message);
  return ToolAnswer{std::move(answer->text), answer->is_error};
}

}  // namespace

ToolCallResult forward_tool_call(const BridgeContext& ctx, const std::string& tool, const Json& arguments) {
  if (mindro::is_own_data_tool(tool)) return answer_own_data(ctx, tool, arguments);
  VX_TRY(auto call, begin_call(ctx, tool, arguments));
  auto answer = call.channel->wait_for(call.wait_left(ctx));
  return end_call(ctx, tool, call, std::move(answer));
}

Task<ToolCallResult> forward_tool_call_async(std::shared_ptr<const BridgeContext> ctx, std::string tool, Json arguments,
                                             std::shared_ptr<ClientLink> client) {
  if (mindro::is_own_data_tool(tool)) {
    co_await to_blocking_pool();  // the store's work
    co_return answer_own_data(*ctx, tool, arguments);
  }
  auto call = begin_call(*ctx, tool, arguments);
  VX_CO_CHECK(call);
  // A client that hangs up ends the wait at once; the answer slot is closed, so a late answer of
  // the interface is dropped.
  if (client)
    client->on_hang_up([channel = std::weak_ptr<McpAnswerChannel>(call->channel)] {
      if (auto ch = channel.lock()) ch->close();
    });
  auto answer = co_await call->channel->wait_async(call->wait_left(*ctx));
  const bool withdrawn = !answer && client && client->hung_up();
  if (client) client->on_hang_up({});
  // Resumed on the blocking pool, where the audit row's database work belongs.
  co_return end_call(*ctx, tool, *call, std::move(answer), withdrawn);
}

AsyncToolCallHandler make_tool_call_bridge(std::shared_ptr<const BridgeContext> ctx) {
  return [ctx = std::move(ctx)](const std::string& tool, const Json& arguments, std::shared_ptr<ClientLink> client) {
    return forward_tool_call_async(ctx, tool, arguments, std::move(client));
  };
}

}  // namespace vx::mcp
