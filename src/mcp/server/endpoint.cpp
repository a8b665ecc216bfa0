#include "mcp/server/endpoint.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <system_error>

#include <sodium.h>
#include <spdlog/spdlog.h>

#include "mcp/server/http.hpp"

namespace vx::mcp {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBacklog = 128;
constexpr auto kIdleTurn = 40ms;
constexpr auto kRequestDeadline = 15s;
// A reply, however large, is out within this or the connection is cut: a client that reads a few
// bytes now and then would otherwise hold its slot and the thread writing to it for ever, since
// the socket time-out bounds each send, not the whole reply.
constexpr auto kReplyDeadline = 15s;
constexpr auto kSocketTimeout = 10s;
// After a reply, what the client still sends is read and dropped for a short while before the
// socket closes: closing with unread input would reset the connection and could destroy the reply
// before the client reads it.
constexpr auto kDrainTime = 200ms;
constexpr std::size_t kDrainMax = 2 * 1024 * 1024;

// What the accept thread and every connection thread of one run share.
struct ServerShared {
  McpServerConfig config;
  AsyncToolCallHandler handler;
  std::atomic<unsigned> active{0};
  std::uint16_t port = 0;
  // Set by shutdown. A connection accepted before it, whose request is read after it, is refused
  // as unauthorised: the token it carries died with the run.
  std::shared_ptr<std::atomic<bool>> stop;
  ~ServerShared() {
    if (!config.token.empty()) sodium_memzero(config.token.data(), config.token.capacity());
  }
};

std::string system_text(int err) { return std::system_category().message(err); }

void set_thread_name(const char* name) { ::pthread_setname_np(::pthread_self(), name); }

timeval to_timeval(std::chrono::microseconds us) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(us.count() / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us.count() % 1000000);
  return tv;
}

void set_timeout(int fd, int option, std::chrono::microseconds us) {
  timeval tv = to_timeval(us);
  ::setsockopt(fd, SOL_SOCKET, option, &tv, sizeof tv);
}

// Sends everything before `deadline`; retries when interrupted, fails when the system takes
// nothing or the deadline passes. Each send waits at most the time left (and 10 s).
bool write_all(int fd, std::string_view data, Clock::time_point deadline) {
  while (!data.empty()) {
    auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return false;
    set_timeout(fd, SO_SNDTIMEO, std::min<std::chrono::microseconds>(left, kSocketTimeout));
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// A reply that could not be written in time is dropped with the connection: the close resets it
// at once instead of leaving the rest queued for a reader that takes it a few bytes at a time.
void abort_on_close(int fd) {
  linger hard{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
}

void write_reply(int fd, int status, std::string_view body) {
  const auto deadline = Clock::now() + kReplyDeadline;
  if (!write_all(fd, http_reply_head(status, body.size()), deadline) ||
      (!body.empty() && !write_all(fd, body, deadline))) {
    abort_on_close(fd);
  }
}

// One receive of at most `size` bytes, bounded by the request deadline and by 10 s. Nothing
// received (time-out, error, or the client closed its side) is a failure.
std::optional<std::size_t> read_with_deadline(int fd, char* buf, std::size_t size, Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
  if (left.count() <= 0) return std::nullopt;
  set_timeout(fd, SO_RCVTIMEO, std::min<std::chrono::microseconds>(left, kSocketTimeout));
  while (true) {
    ssize_t n = ::recv(fd, buf, size, 0);
    if (n < 0 && errno == EINTR) {
      if (Clock::now() >= deadline) return std::nullopt;
      continue;
    }
    if (n <= 0) return std::nullopt;
    return static_cast<std::size_t>(n);
  }
}

// Ends our side, then drops what the client still sends until it closes or a short time passes.
void drain_and_close(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto until = Clock::now() + kDrainTime;
  char sink[4096];
  std::size_t dropped = 0;
  while (dropped < kDrainMax) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left.count()));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n <= 0) break;
    dropped += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// A request read to its end closes at once unless the client sent more behind it; a reply sent
// before the request was read to its end waits for the client to stop sending.
void close_after_reply(int fd, bool read_to_end) {
  if (read_to_end) {
    char probe;
    ssize_t n = ::recv(fd, &probe, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n <= 0) {
      ::close(fd);
      return;
    }
  }
  drain_and_close(fd);
}

void write_json_reply(int fd, const Json& reply, std::optional<std::string_view> id_text = std::nullopt) {
  std::string body;
  try {
    body = write_jsonrpc_reply(reply, id_text);
  } catch (...) {
    body = "{}";
  }
  write_reply(fd, 200, body);
}

// What reading one request gave: a JSON-RPC request to dispatch, or a reply already written (a
// refusal, or the parse error), and whether the request was read to its end.
struct Received {
  bool read_to_end = false;
  std::optional<Json> request;
  std::optional<std::string> id_text;  // a numeric id as the client wrote it
};

// Reads and checks one request. Either a reply is written here, or the request is handed back.
Received read_request(const ServerShared& shared, int fd) {
  auto refuse = [fd](int status) {
    write_reply(fd, status, {});
    return Received{};
  };
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  set_timeout(fd, SO_RCVTIMEO, kSocketTimeout);
  set_timeout(fd, SO_SNDTIMEO, kSocketTimeout);
  const auto deadline = Clock::now() + kRequestDeadline;

  std::string buf;
  buf.reserve(kHeadReadSize);
  RequestHead head;
  while (true) {
    HeadParse parsed = parse_request_head(buf, head);
    if (parsed == HeadParse::Complete) break;
    if (parsed == HeadParse::Malformed) return refuse(400);
    if (buf.size() > kMaxHeadBuffered) return refuse(413);
    std::size_t old = buf.size();
    buf.resize(old + kHeadReadSize);
    auto n = read_with_deadline(fd, buf.data() + old, kHeadReadSize, deadline);
    if (!n) return refuse(400);
    buf.resize(old + *n);
  }

  auto fields = read_request_fields(head);
  if (!fields) return refuse(fields.error());
  McpHttpRequest& req = *fields;
  std::size_t behind = buf.size() - head.head_length;
  req.body.assign(buf, head.head_length, static_cast<std::size_t>(std::min<std::uint64_t>(behind, req.content_length)));

  if (auto refused = check_request(req, shared.config.token, shared.port)) return refuse(*refused);
  if (shared.stop->load()) return refuse(401);

  if (req.body.size() < req.content_length) {
    req.body.reserve(static_cast<std::size_t>(req.content_length));
    char chunk[kBodyReadSize];
    while (req.body.size() < req.content_length) {
      auto n = read_with_deadline(fd, chunk, sizeof chunk, deadline);
      if (!n) return refuse(400);
      auto missing = static_cast<std::size_t>(req.content_length - req.body.size());
      req.body.append(chunk, std::min(*n, missing));
    }
  }

  // The body may have come in after a shutdown.
  if (shared.stop->load()) {
    write_reply(fd, 401, {});
    return Received{true, std::nullopt, std::nullopt};
  }
  auto parsed = parse_json(req.body);
  if (!parsed) {
    write_json_reply(fd, jsonrpc_error(nullptr, -32700, "Parse error"));
    return Received{true, std::nullopt, std::nullopt};
  }
  Received out{true, std::move(*parsed), std::nullopt};
  if (out.request->is_object()) {
    if (auto id = out.request->find("id"); id != out.request->end() && id->is_number()) {
      if (auto text = json_member_text(req.body, "id")) out.id_text = std::string(*text);
    }
  }
  return out;
}

// The request is served once its reply is out: the slot is free before the closing drain, so a
// client that reconnects as soon as it has read its reply is not turned away.
void finish_connection(ServerShared& shared, int fd, bool read_to_end) {
  shared.active.fetch_sub(1);
  close_after_reply(fd, read_to_end);
}

// Watches a connection whose request has been read while its answer is awaited: a client that
// closes its side, or whose connection fails, has hung up, and its call is told so. The socket is
// looked at from a timer every 100 ms, never after stop(), so it can be closed once stop() returns.
class HangUpWatch : public std::enable_shared_from_this<HangUpWatch> {
 public:
  HangUpWatch(int fd, std::shared_ptr<ClientLink> link) : fd_(fd), link_(std::move(link)) {}

  void start() {
    std::lock_guard lock(mu_);
    arm();
  }

  void stop() {
    std::function<void()> cancel;
    {
      std::lock_guard lock(mu_);
      stopped_ = true;
      cancel = std::move(cancel_);
    }
    if (cancel) cancel();
  }

 private:
  static constexpr auto kTurn = 100ms;

  // Under mu_.
  void arm() {
    if (stopped_) return;
    cancel_ = Runtime::get().spawn_after(kTurn, [weak = weak_from_this()] {
      if (auto self = weak.lock()) self->tick();
    });
  }

  void tick() {
    bool gone = false;
    {
      std::lock_guard lock(mu_);
      if (stopped_) return;
      pollfd p{fd_, POLLRDHUP, 0};
      int r = ::poll(&p, 1, 0);
      gone = r > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
      if (!gone) arm();
    }
    if (gone) link_->hang_up();
  }

  std::mutex mu_;
  bool stopped_ = false;
  int fd_;
  std::shared_ptr<ClientLink> link_;
  std::function<void()> cancel_;
};

// Dispatches one request and writes its reply. A tool call waits for the interface without a
// thread: the connection's thread ends, and the reply is written on the blocking pool once the
// answer (or the end of the wait) comes. A client that hangs up meanwhile withdraws its call and
// gets no reply; its slot is free at once.
Task<bool> answer_request(std::shared_ptr<ServerShared> shared, int fd, Json request,
                          std::optional<std::string> id_text) {
  auto client = std::make_shared<ClientLink>();
  auto watch = std::make_shared<HangUpWatch>(fd, client);
  watch->start();
  auto reply = co_await dispatch_jsonrpc_async(std::move(request), shared->config, shared->handler, client);
  watch->stop();
  if (client->hung_up()) co_return true;
  if (!reply) {
    write_reply(fd, 202, {});
  } else {
    write_json_reply(fd, *reply, id_text);
  }
  co_return true;
}

void run_connection(std::shared_ptr<ServerShared> shared, int fd) {
  set_thread_name("valtrix-mcp-con");
  Received received;
  try {
    received = read_request(*shared, fd);
  } catch (const std::exception& e) {
    spdlog::warn("MCP : requête abandonnée : {}", e.what());
  } catch (...) {
    spdlog::warn("MCP : requête abandonnée");
  }
  if (!received.request) return finish_connection(*shared, fd, received.read_to_end);
  start_task(
      answer_request(shared, fd, std::move(*received.request), std::move(received.id_text)),
      [shared, fd](bool) { finish_connection(*shared, fd, true); },
      [shared, fd](std::exception_ptr ep) {
        try {
          std::rethrow_exception(ep);
        } catch (const std::exception& e) {
          spdlog::warn("MCP : requête abandonnée : {}", e.what());
        } catch (...) {
          spdlog::warn("MCP : requête abandonnée");
        }
        finish_connection(*shared, fd, true);
      });
}

bool is_loopback_peer(const sockaddr_storage& ss) {
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    return (ntohl(a.sin_addr.s_addr) >> 24) == 127;
  }
  if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    return IN6_IS_ADDR_LOOPBACK(&a.sin6_addr);
  }
  return false;
}

void accept_loop(std::shared_ptr<ServerShared> shared, std::shared_ptr<std::atomic<bool>> stop, int listen_fd) {
  set_thread_name("valtrix-mcp");
  while (!stop->load()) {
    // Waits for a client at most one turn, so the stop flag is read every 40 ms while a waiting
    // client is taken at once.
    pollfd p{listen_fd, POLLIN, 0};
    int ready = ::poll(&p, 1, static_cast<int>(kIdleTurn.count()));
    if (ready <= 0) continue;
    if (stop->load()) break;
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) std::this_thread::sleep_for(kIdleTurn);
      continue;
    }
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) {
      ::close(fd);
      std::this_thread::sleep_for(kIdleTurn);
      continue;
    }
    if (!is_loopback_peer(peer)) {
      ::close(fd);
      continue;
    }
    if (shared->active.load() >= kMaxConnections) {
      // A few bytes into an empty socket: the send does not wait.
      write_all(fd, http_reply_head(503, 0), Clock::now() + std::chrono::milliseconds(100));
      ::shutdown(fd, SHUT_WR);
      // What the client already sent is dropped without waiting, so the close does not reset the
      // connection over unread input and lose the reply.
      char sink[4096];
      for (int i = 0; i < 64 && ::recv(fd, sink, sizeof sink, MSG_DONTWAIT) > 0; ++i) {
      }
      ::close(fd);
      continue;
    }
    shared->active.fetch_add(1);
    try {
      std::thread(run_connection, shared, fd).detach();
    } catch (const std::system_error&) {
      shared->active.fetch_sub(1);
      spdlog::warn("MCP : impossible de créer un fil de connexion");
      ::close(fd);
    }
  }
  ::close(listen_fd);
}

}  // namespace

void McpServerHandle::shutdown() {
  if (stop_) stop_->store(true);
  if (accept_thread_.joinable()) accept_thread_.join();
}

Expected<McpServerHandle, AppError> mcp_server_start(McpServerConfig config, ToolCallHandler handler) {
  AsyncToolCallHandler awaited;
  if (handler) {
    // Called in place: the handler's wait, if any, holds the connection's thread as it always did.
    awaited = [handler = std::move(handler)](const std::string& tool, const Json& arguments,
                                             std::shared_ptr<ClientLink>) -> Task<ToolCallResult> {
      co_return handler(tool, arguments);
    };
  }
  return mcp_server_start_awaiting(std::move(config), std::move(awaited));
}

Expected<McpServerHandle, AppError> mcp_server_start_awaiting(McpServerConfig config, AsyncToolCallHandler handler,
                                                              std::uint16_t wanted_port) {
  if (config.token.size() < 32) return std::unexpected(AppError::invalid_input("jeton trop court"));
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(AppError::internal(system_text(errno)));
  auto fail = [fd](int err) {
    ::close(fd);
    return std::unexpected(AppError::internal(system_text(err)));
  };
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(wanted_port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port of the last run may still hold its closed connections waiting out their time: they do
  // not keep a new listener from taking it (another listener on it still does).
  int reuse = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) return fail(errno);
  if (::listen(fd, kBacklog) != 0) return fail(errno);
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return fail(errno);
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len) != 0) return fail(errno);
  std::uint16_t port = 0;
  if (bound.ss_family == AF_INET) {
    port = ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
  } else if (bound.ss_family == AF_INET6) {
    port = ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
  } else {
    return fail(EAFNOSUPPORT);
  }

  auto stop = std::make_shared<std::atomic<bool>>(false);
  auto shared = std::make_shared<ServerShared>();
  shared->config = std::move(config);
  shared->handler = std::move(handler);
  shared->port = port;
  shared->stop = stop;
  std::thread accept;
  try {
    accept = std::thread(accept_loop, shared, stop, fd);
  } catch (const std::system_error& e) {
    return fail(e.code().value());
  }
  return McpServerHandle(std::move(stop), std::move(accept), port);
}

}  // namespace vx::mcp
