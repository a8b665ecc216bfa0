// The four MCP commands, all run on the calling thread: start (an operation of the bridge), and
// the three that run inside the dispatcher: stop, status, and the interface's answer to a tool
// call.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "db/random.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "mcp/bridge.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/tools.hpp"

namespace vx {
namespace {

constexpr std::size_t kMaxTools = 200;
constexpr std::size_t kMaxToolListBytes = 524288;

// Starts the server with the interface's tools, or answers the running server's status: a second
// start changes nothing, whatever tools it brings.
Expected<McpStatus, AppError> mcp_start(std::shared_ptr<AppHandle> app, std::vector<Json> tools,
                                        std::shared_ptr<McpState> state, std::shared_ptr<TenantContextHolder> holder) {
  auto tenant = holder->current();
  if (!tenant) return std::unexpected(tenant.error());
  std::lock_guard lock(state->server_mu);
  if (state->server) return mcp_status_of(*state->server);

  if (tools.empty() || tools.size() > kMaxTools) {
    return std::unexpected(AppError::invalid_input("liste d'outils vide ou trop longue"));
  }
  if (write_json(Json(tools)).size() > kMaxToolListBytes) {
    return std::unexpected(AppError::invalid_input("liste d'outils trop volumineuse"));
  }
  for (const auto& tool : tools) {
    if (auto name = mcp::tool_descriptor_fault(tool)) {
      return std::unexpected(AppError::invalid_input("outil invalide : " + *name));
    }
  }

  auto running = std::make_unique<RunningMcpServer>();
  running->token = mcp::make_token();
  running->tool_count = tools.size();

  auto bridge = std::make_shared<mcp::BridgeContext>();
  bridge->app = std::move(app);
  bridge->holder = holder;
  bridge->tenant = tenant->tenant_id;
  bridge->state = state;
  bridge->alive = running->alive;
  auto handle = mcp::mcp_server_start_awaiting(mcp::McpServerConfig{running->token, std::move(tools)},
                                               mcp::make_tool_call_bridge(std::move(bridge)));
  if (!handle) {
    running->alive->store(false);
    return std::unexpected(AppError::internal("démarrage du serveur MCP impossible : " + handle.error().message));
  }
  running->port = handle->port();
  running->handle = std::move(*handle);
  spdlog::info("serveur MCP local démarré port={}", running->port);
  state->server = std::move(running);
  return mcp_status_of(*state->server);
}

Expected<std::monostate, AppError> mcp_stop(std::shared_ptr<McpState> state) {
  auto r = stop_mcp_server(*state);
  if (!r) return std::unexpected(r.error());
  return std::monostate{};
}

Expected<std::optional<McpStatus>, AppError> mcp_status(std::shared_ptr<McpState> state,
                                                        std::shared_ptr<TenantContextHolder> holder) {
  if (auto t = holder->current(); !t) return std::unexpected(t.error());
  std::lock_guard lock(state->server_mu);
  if (!state->server) return std::optional<McpStatus>{};
  return std::optional<McpStatus>{mcp_status_of(*state->server)};
}

// Hands the answer to the waiting connection thread without blocking; an id that nobody waits for
// any more is dropped silently — the interface never learns whether the client got it.
Expected<std::monostate, AppError> mcp_respond(std::uint64_t id, std::string text, bool is_error,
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

VX_COMMANDS(mcp_start) {
  table.sync<AppError>("cmd_mcp_start", CommandKind::SyncOp, mcp_start, AppHandleParam{},
                       Arg<std::vector<Json>>{"tools"}, State<McpState>{"state"},
                       State<TenantContextHolder>{"tenantHolder"});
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
