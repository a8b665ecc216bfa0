#include "mcp/mcp_state.hpp"

#include <fmt/format.h>
#include <sodium.h>
#include <spdlog/spdlog.h>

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

}  // namespace vx
