#include "mcp/mcp_state.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "ipc/state_registry.hpp"

namespace vx {

bool McpAnswerChannel::offer(std::string text, bool is_error) { return slot_->offer({std::move(text), is_error}); }

std::optional<McpAnswerChannel::Answer> McpAnswerChannel::wait_for(std::chrono::milliseconds timeout) {
  return slot_->wait_blocking(timeout);
}

void McpAnswerChannel::close() { slot_->close(); }

void McpAnswerChannel::abandon() { slot_->close(); }

RunningMcpServer::~RunningMcpServer() {
  alive->store(false);
  handle.shutdown();
  if (!token.empty()) sodium_memzero(token.data(), token.capacity());
}

McpStatus mcp_status_of(const RunningMcpServer& s) {
  return McpStatus{fmt::format("http://127.0.0.1:{}/mcp", s.port),
                   s.port,
                   s.token,
                   s.tool_count,
                   s.token_kept,
                   s.token_kept ? std::nullopt : std::optional<std::string>(s.token_store_error)};
}

Expected<void, AppError> stop_mcp_server(McpState& state) {
  std::unique_ptr<RunningMcpServer> running;
  {
    std::lock_guard lock(state.server_mu);
    running = std::move(state.server);
  }
  if (running) {
    running->alive->store(false);
    running->handle.shutdown();
    spdlog::info("serveur MCP local arrêté");
    running.reset();  // wipes the token
  }
  std::unique_lock lock(state.pending_mu);
  for (auto& [_, ch] : state.pending) ch->close();
  state.pending.clear();
  return {};
}

// The server stops when the session ends.
VX_STATES(mcp) {
  auto mcp = std::make_shared<McpState>();
  start.states.manage(mcp);
  if (auto auth = start.states.get<AuthState>()) {
    auth->logout_hooks().subscribe([weak = std::weak_ptr<McpState>(mcp)] {
      auto state = weak.lock();
      if (!state) return;
      if (auto s = stop_mcp_server(*state); !s) {
        spdlog::warn("arrêt du serveur MCP à la déconnexion : {}", s.error().display());
      }
    });
  }
}

}  // namespace vx
