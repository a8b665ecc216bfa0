#pragma once
// The local MCP endpoint: HTTP/1.1 on 127.0.0.1, on the port asked for (or one the system picks),
// one JSON-RPC request per connection at "/mcp", guarded by a bearer token.
//
// One accept thread ("valtrix-mcp") and at most 8 connection threads ("valtrix-mcp-con") per run.
// Connection threads are never joined: each ends on its own (15 s to read the request, 15 s to
// write the reply, after which the connection is cut; a tool call's wait for its answer goes on
// without the thread), so everything they use is shared-owned. Once the run is shut down, a
// request still being read on a connection accepted before is answered 401.

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <thread>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "mcp/server/jsonrpc.hpp"

namespace vx::mcp {

inline constexpr unsigned kMaxConnections = 8;

// Owns one server run. Dropping it stops the accept loop (shutdown), so a handle never outlives
// its server's accept thread; requests being served finish on their own.
class McpServerHandle {
 public:
  McpServerHandle() = default;
  McpServerHandle(std::shared_ptr<std::atomic<bool>> stop, std::thread accept_thread, std::uint16_t port)
      : stop_(std::move(stop)), accept_thread_(std::move(accept_thread)), port_(port) {}
  McpServerHandle(McpServerHandle&&) noexcept = default;
  McpServerHandle& operator=(McpServerHandle&& other) noexcept {
    if (this != &other) {
      shutdown();
      stop_ = std::move(other.stop_);
      accept_thread_ = std::move(other.accept_thread_);
      port_ = other.port_;
    }
    return *this;
  }
  ~McpServerHandle() { shutdown(); }

  // Sets the stop flag, then waits for the accept thread (at most one 40 ms turn of its loop); the
  // listening socket is closed when it ends. A second call finds nothing left to join.
  void shutdown();
  std::uint16_t port() const { return port_; }
  bool running() const { return accept_thread_.joinable(); }

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread accept_thread_;
  std::uint16_t port_ = 0;
};

// Opens the listening socket and starts the accept thread; returns once the port is known.
// A token shorter than 32 bytes is InvalidInput "jeton trop court"; a system failure is Internal
// with the system's text.
Expected<McpServerHandle, AppError> mcp_server_start(McpServerConfig config, ToolCallHandler handler);
// The same with an awaited handler: a tool call waiting for its answer holds no thread (the
// connection's thread ends; the reply is written from the blocking pool). It still counts among
// the run's 8 connections until its reply is out.
Expected<McpServerHandle, AppError> mcp_server_start_awaiting(McpServerConfig config, AsyncToolCallHandler handler,
                                                              std::uint16_t port = 0);

}  // namespace vx::mcp
