// The three MCP commands that run inside the dispatcher: stop, status, and the interface's answer
// to a tool call.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "mcp/mcp_state.hpp"

namespace vx {
namespace {

std::expected<std::monostate, AppError> mcp_stop(std::shared_ptr<McpState> state) {
  auto r = stop_mcp_server(*state);
  if (!r) return std::unexpected(r.error());
  return std::monostate{};
}

std::expected<std::optional<McpStatus>, AppError> mcp_status(std::shared_ptr<McpState> state,
                                                             std::shared_ptr<TenantContextHolder> holder) {
  if (auto t = holder->current(); !t) return std::unexpected(t.error());
  std::lock_guard lock(state->server_mu);
  if (!state->server) return std::optional<McpStatus>{};
  return std::optional<McpStatus>{mcp_status_of(*state->server)};
}

// Hands the answer to the waiting connection thread without blocking; an id that nobody waits for
// any more is dropped silently — the interface never learns whether the client got it.
std::expected<std::monostate, AppError> mcp_respond(std::uint64_t id, std::string text, bool is_error,
                                                    std::shared_ptr<McpState> state,
                                                    std::shared_ptr<TenantContextHolder> holder) {
  if (auto t = holder->current(); !t) return std::unexpected(t.error());
  std::shared_ptr<McpAnswerChannel> channel;
  {
    std::unique_lock lock(state->pending_mu);
    auto it = state->pending.find(id);
    if (it == state->pending.end()) return std::monostate{};
    channel = std::move(it->second);
    state->pending.erase(it);
  }
  channel->offer(std::move(text), is_error);
  return std::monostate{};
}

VX_COMMANDS(mcp_inline) {
  table.sync<AppError>("cmd_mcp_stop", CommandKind::Inline, mcp_stop, State<McpState>{"state"});
  table.sync<AppError>("cmd_mcp_status", CommandKind::Inline, mcp_status, State<McpState>{"state"},
                       State<TenantContextHolder>{"tenantHolder"});
  table.sync<AppError>("cmd_mcp_respond", CommandKind::Inline, mcp_respond, Arg<std::uint64_t>{"id"},
                       Arg<std::string>{"text"}, Arg<bool>{"isError"}, State<McpState>{"state"},
                       State<TenantContextHolder>{"tenantHolder"});
}

}  // namespace
}  // namespace vx
