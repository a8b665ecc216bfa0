#include "mcp/mcp_state.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "ipc/state_registry.hpp"

namespace vx {

bool McpAnswerChannel::offer(std::string text, bool is_error) {
  std::lock_guard lock(mu_);
  if (closed_ || abandoned_ || answer_) return false;
  answer_.emplace(std::move(text), is_error);
  cv_.notify_all();
  return true;
}

std::optional<std::pair<std::string, bool>> McpAnswerChannel::wait_for(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  cv_.wait_for(lock, timeout, [&] { return answer_.has_value() || closed_; });
  if (answer_) return std::move(answer_);
  return std::nullopt;
}

void McpAnswerChannel::close() {
  std::lock_guard lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

void McpAnswerChannel::abandon() {
  std::lock_guard lock(mu_);
  abandoned_ = true;
}

RunningMcpServer::~RunningMcpServer() {
  alive->store(false);
  handle.shutdown();
  if (!token.empty()) sodium_memzero(token.data(), token.capacity());
}

McpStatus mcp_status_of(const RunningMcpServer& s) {
  return McpStatus{fmt::format("http://127.0.0.1:{}/mcp", s.port), s.port, s.token, s.tool_count};
}

std::expected<void, AppError> stop_mcp_server(McpState& state) {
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
