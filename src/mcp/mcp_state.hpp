#pragma once
// The local MCP server's managed state: the slot of the running server and the tool calls that
// wait for the interface's answer.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "ipc/task.hpp"
#include "mcp/records.hpp"
#include "mcp/server/endpoint.hpp"

namespace vx {

// The one answer of a tool call: (text, is-error). The call waits on it, awaited (wait_async) or
// blocking (wait_for); the interface delivers with offer(), which never blocks. The first of an
// answer, a close and the end of the wait wins.
class McpAnswerChannel {
 public:
  using Answer = std::pair<std::string, bool>;
  // Returns false when the waiting side is gone or an answer was already given.
  bool offer(std::string text, bool is_error);
  // Waits at most `timeout`; nullopt when closed or timed out.
  std::optional<Answer> wait_for(std::chrono::milliseconds timeout);
  // co_await channel->wait_async(timeout): the same, holding no thread while it waits.
  auto wait_async(std::chrono::milliseconds timeout) { return slot_->wait(timeout); }
  void close();
  void abandon();  // the waiting side gives up: later offers are dropped

 private:
  std::shared_ptr<WaitSlot<Answer>> slot_ = std::make_shared<WaitSlot<Answer>>();
};

// One run of the server. Releasing it shuts the endpoint down (stop flag, then the accept thread
// joined) and wipes the token.
struct RunningMcpServer {
  std::string token;  // 64 lower-case hex characters, the bearer token
  mcp::McpServerHandle handle;
  std::uint16_t port = 0;
  std::uint64_t tool_count = 0;
  std::vector<Json> tools;  // as served, for a restart with a new token
  bool token_kept = false;
  std::string token_store_error;
  std::optional<std::uint16_t> moved_from_port;
  std::optional<std::string> port_held_by;
  std::shared_ptr<std::atomic<bool>> alive = std::make_shared<std::atomic<bool>>(true);

  RunningMcpServer() = default;
  RunningMcpServer(const RunningMcpServer&) = delete;
  RunningMcpServer& operator=(const RunningMcpServer&) = delete;
  ~RunningMcpServer();
};

class McpState {
 public:
  std::mutex server_mu;
  std::unique_ptr<RunningMcpServer> server;  // empty while no server runs

  std::shared_mutex pending_mu;
  std::map<std::uint64_t, std::shared_ptr<McpAnswerChannel>> pending;

  std::atomic<std::uint64_t> call_counter{0};

  // Without a credential store, a tenant's token lasts the session: the first one made is given
  // back to every start until it is replaced; the session's end wipes them all.
  std::string session_token(const std::string& tenant_hex, std::string made);
  void replace_session_token(const std::string& tenant_hex, const std::string& token);
  void forget_session_tokens();
  ~McpState() { forget_session_tokens(); }

 private:
  std::mutex tokens_mu_;
  std::map<std::string, std::string> session_tokens_;
};

McpStatus mcp_status_of(const RunningMcpServer& s);

// Stops the running server if any (clears its alive flag, sets its stop flag, waits for its accept
// thread, releases the token), then drops every pending tool call. Works without a session.
Expected<void, AppError> stop_mcp_server(McpState& state);

}  // namespace vx
