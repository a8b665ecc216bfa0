/*
 * Holds what outlives a single tool call: the running server, the calls waiting for an answer and
 * the tokens of the session. Server, pending calls and tokens each have their own mutex, and the
 * stop takes the first two one after the other, not nested. Logout runs that same stop, then drops
 * the session's tokens.
 */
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
                   s.token_kept ? std::nullopt : std::optional<std::string>(s.token_store_error),
                   s.moved_from_port,
                   s.port_held_by};
}

std::string McpState::session_token(const std::string& tenant_hex, std::string made) {
  std::lock_guard lock(tokens_mu_);
  // The first token made for a tenant wins: a later start gets it back and its own is wiped, so
  // clients stay valid across restarts within the session.
  if (auto it = session_tokens_.find(tenant_hex); it != session_tokens_.end()) {
    sodium_memzero(made.data(), made.capacity());
    return it->second;
  }
  return session_tokens_.emplace(tenant_hex, std::move(made)).first->second;
}

void McpState::replace_session_token(const std::string& tenant_hex, const std::string& token) {
  std::lock_guard lock(tokens_mu_);
  std::string& slot = session_tokens_[tenant_hex];
  // Wiped before the assignment, which may switch buffers and leave the old token in freed memory.
  sodium_memzero(slot.data(), slot.capacity());
  slot = token;
}

void McpState::forget_session_tokens() {
  std::lock_guard lock(tokens_mu_);
  for (auto& [_, token] : session_tokens_) sodium_memzero(token.data(), token.capacity());
  session_tokens_.clear();
}

Expected<void, AppError> stop_mcp_server(McpState& state) {
  std::unique_ptr<RunningMcpServer> running;
  {
    std::lock_guard lock(state.server_mu);
    // Taken out under the lock but shut down after it, so a status request need not wait for the
    // shutdown.
    running = std::move(state.server);
  }
  if (running) {
    running->alive->store(false);
    running->handle.shutdown();
    spdlog::info("serveur MCP local arrêté");
    running.reset();  // wipes the token
  }
  // This comes after alive turns false: begin_call tests alive under the same mutex, so no call of
  // the stopped run can register once this sweep is done.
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
    // A weak pointer, so that the hook does not keep the state alive.
    auth->logout_hooks().subscribe([weak = std::weak_ptr<McpState>(mcp)] {
      auto state = weak.lock();
      if (!state) return;
      if (auto s = stop_mcp_server(*state); !s) {
        spdlog::warn("arrêt du serveur MCP à la déconnexion : {}", s.error().display());
      }
      state->forget_session_tokens();
    });
  }
}

}  // namespace vx
