// The MCP commands: start and a new token (on the blocking pool: they read the store and the
// credential store), and the three that run inside the dispatcher: stop, status, and the
// interface's answer to a tool call.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/random.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "mcp/address.hpp"
#include "mcp/bridge.hpp"
#include "mcp/mcp_state.hpp"
#include "mcp/tools.hpp"
#include "mindro/mindro.hpp"
#include "platform/port_holder.hpp"

namespace vx {
namespace {

constexpr std::size_t kMaxTools = 200;
constexpr std::size_t kMaxToolListBytes = 524288;

// The tools a run serves: the interface's, then the core's own tools over the user's data (a name
// of the core's among the interface's is the core's).
std::vector<Json> served_tools(std::vector<Json> from_interface) {
  std::vector<Json> out;
  for (auto& tool : from_interface) {
    if (!mindro::is_own_data_tool(tool.value("name", ""))) out.push_back(std::move(tool));
  }
  for (auto& tool : mindro::own_data_tool_descriptors()) out.push_back(std::move(tool));
  return out;
}

// What holds a port, in the user's words, as far as the system says; a process of another user
// is warned of (it may be there to take the clients' token).
std::string port_holder_text(std::uint16_t port) {
  auto holder = platform::tcp_port_holder(port);
  if (!holder) return "un programme que le système ne nomme pas";
  if (!holder->same_user) {
    spdlog::warn("MCP : le port {} est tenu par un processus d'un autre utilisateur (uid {})", port, holder->uid);
    return fmt::format("un processus d'un autre utilisateur (uid {})", holder->uid);
  }
  if (holder->pid && holder->command) return fmt::format("« {} » (processus {})", *holder->command, *holder->pid);
  if (holder->pid) return fmt::format("le processus {}", *holder->pid);
  return "un autre de vos programmes";
}

// The run's token as kept for the tenant (without a credential store, the session's), or a new
// one replacing it.
void take_token(RunningMcpServer& running, McpState& state, const std::string& tenant_hex, bool renew) {
  auto token = renew ? mcp::replace_token(tenant_hex) : mcp::load_or_make_token(tenant_hex);
  if (!token.kept) {
    if (renew) {
      state.replace_session_token(tenant_hex, token.token);
    } else {
      token.token = state.session_token(tenant_hex, std::move(token.token));
    }
  }
  if (!running.token.empty()) sodium_memzero(running.token.data(), running.token.capacity());
  running.token = std::move(token.token);
  running.token_kept = token.kept;
  running.token_store_error = std::move(token.store_error);
}

// Opens the endpoint on the tenant's remembered port (the preferred one the first time). Its
// clients were given that address and the token: when that port is held, the run takes another
// the system picks, with a new token (whoever holds the port would otherwise receive the clients'
// token), and says what held it. The port taken is remembered.
Expected<mcp::McpServerHandle, AppError> open_endpoint(const TenantContext& tenant, RunningMcpServer& running,
                                                       McpState& state, const mcp::AsyncToolCallHandler& handler) {
  std::optional<std::uint16_t> remembered;
  auto conn = tenant.conn();
  if (conn) {
    if (auto r = mcp::read_remembered_port(*conn)) remembered = *r;
  }
  const std::uint16_t wanted = remembered.value_or(mcp::preferred_port());
  take_token(running, state, tenant.tenant_hex(), false);
  auto handle = mcp::mcp_server_start_awaiting(mcp::McpServerConfig{running.token, running.tools}, handler, wanted);
  if (!handle && wanted != 0) {
    running.moved_from_port = wanted;
    running.port_held_by = port_holder_text(wanted);
    spdlog::info("port MCP {} occupé par {} : un autre est pris, avec un nouveau jeton", wanted, *running.port_held_by);
    take_token(running, state, tenant.tenant_hex(), true);
    handle = mcp::mcp_server_start_awaiting(mcp::McpServerConfig{running.token, running.tools}, handler, 0);
  }
  if (handle && conn && remembered != handle->port()) {
    if (auto saved = mcp::remember_port(*conn, handle->port()); !saved) {
      spdlog::warn("MCP : port non mémorisé : {}", saved.error().display());
    }
  }
  return handle;
}

std::shared_ptr<mcp::BridgeContext> bridge_of(std::shared_ptr<AppHandle> app, std::shared_ptr<McpState> state,
                                              std::shared_ptr<TenantContextHolder> holder, const TenantContext& tenant,
                                              const RunningMcpServer& running) {
  auto bridge = std::make_shared<mcp::BridgeContext>();
  bridge->app = std::move(app);
  bridge->holder = std::move(holder);
  bridge->tenant = tenant.tenant_id;
  bridge->state = std::move(state);
  bridge->alive = running.alive;
  return bridge;
}

// Starts the server with the interface's tools, or answers the running server's status: a second
// start changes nothing, whatever tools it brings.
Expected<McpStatus, AppError> mcp_start(std::shared_ptr<AppHandle> app, std::vector<Json> tools,
                                        std::shared_ptr<McpState> state, std::shared_ptr<TenantContextHolder> holder) {
  VX_TRY(auto tenant, holder->current());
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

  auto served = served_tools(std::move(tools));
  auto running = std::make_unique<RunningMcpServer>();
  running->tool_count = served.size();
  running->tools = std::move(served);
  auto handle = open_endpoint(tenant, *running, *state,
                              mcp::make_tool_call_bridge(bridge_of(app, state, holder, tenant, *running)));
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

// A new token, kept in the credential store; a running server goes on at the same address with it
// (the old token is refused from then on).
// Without a running server the answer is null: the new token is the next start's.
Expected<std::optional<McpStatus>, AppError> mcp_new_token(std::shared_ptr<AppHandle> app,
                                                           std::shared_ptr<McpState> state,
                                                           std::shared_ptr<TenantContextHolder> holder) {
  VX_TRY(auto tenant, holder->current());
  auto token = mcp::replace_token(tenant.tenant_hex());
  // Without a credential store, the new token is the session's from now on.
  if (!token.kept) state->replace_session_token(tenant.tenant_hex(), token.token);
  std::lock_guard lock(state->server_mu);
  if (!state->server) {
    sodium_memzero(token.token.data(), token.token.capacity());
    return std::optional<McpStatus>{};
  }
  RunningMcpServer& old = *state->server;
  auto running = std::make_unique<RunningMcpServer>();
  running->token = std::move(token.token);
  running->token_kept = token.kept;
  running->token_store_error = std::move(token.store_error);
  running->tool_count = old.tool_count;
  running->tools = old.tools;
  const std::uint16_t port = old.port;
  // The old run ends first: its port is the new run's.
  old.alive->store(false);
  old.handle.shutdown();
  auto handle =
      mcp::mcp_server_start_awaiting(mcp::McpServerConfig{running->token, running->tools},
                                     mcp::make_tool_call_bridge(bridge_of(app, state, holder, tenant, *running)), port);
  if (!handle) {
    state->server.reset();
    running->alive->store(false);
    return std::unexpected(AppError::internal("redémarrage du serveur MCP impossible : " + handle.error().message));
  }
  running->port = handle->port();
  running->handle = std::move(*handle);
  state->server = std::move(running);
  spdlog::info("serveur MCP local : nouveau jeton");
  return std::optional<McpStatus>(mcp_status_of(*state->server));
}

Expected<std::monostate, AppError> mcp_stop(std::shared_ptr<McpState> state) {
  VX_CHECK(stop_mcp_server(*state));
  return std::monostate{};
}

Expected<std::optional<McpStatus>, AppError> mcp_status(std::shared_ptr<McpState> state,
                                                        std::shared_ptr<TenantContextHolder> holder) {
  VX_CHECK(holder->current());
  std::lock_guard lock(state->server_mu);
  if (!state->server) return std::optional<McpStatus>{};
  return std::optional<McpStatus>{mcp_status_of(*state->server)};
}

// Hands the answer to the waiting connection thread without blocking; an id that nobody waits for
// any more is dropped silently — the interface never learns whether the client got it.
Expected<std::monostate, AppError> mcp_respond(std::uint64_t id, std::string text, bool is_error,
                                               std::shared_ptr<McpState> state,
                                               std::shared_ptr<TenantContextHolder> holder) {
  VX_CHECK(holder->current());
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

// The start and the new token read the store and the credential store: on the blocking pool.
VX_COMMANDS(mcp_start) {
  table.task<AppError>("cmd_mcp_start", mcp_start, AppHandleParam{}, Arg<std::vector<Json>>{"tools"},
                       State<McpState>{"state"}, State<TenantContextHolder>{"tenantHolder"});
  table.task<AppError>("cmd_mcp_new_token", mcp_new_token, AppHandleParam{}, State<McpState>{"state"},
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
