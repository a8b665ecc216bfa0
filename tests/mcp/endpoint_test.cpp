// The endpoint in-process: its start refusal, its thread names, and the release of a running
// server without a stop command.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "mcp/mcp_state.hpp"
#include "mcp/server/endpoint.hpp"

namespace vx::mcp {
namespace {

using namespace std::chrono_literals;

const std::string kToken(64, 'f');

int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::multiset<std::string> thread_names() {
  std::multiset<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream f(e.path() / "comm");
    std::string n;
    std::getline(f, n);
    names.insert(n);
  }
  return names;
}

TEST(McpEndpoint, ShortTokenIsRefused) {
  auto r = mcp_server_start(McpServerConfig{std::string(31, 'a'), {}}, nullptr);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), AppError::invalid_input("jeton trop court"));
}

TEST(McpEndpoint, ThreadNamesAndAReleaseThatStopsTheAcceptLoop) {
  std::mutex mu;
  std::condition_variable cv;
  bool in_call = false, release = false;
  ToolCallHandler handler = [&](const std::string&, const Json&) -> ToolCallResult {
    std::unique_lock lock(mu);
    in_call = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
    return ToolAnswer{"ok", false};
  };
  McpServerConfig config{kToken, {Json{{"name", "t"}, {"inputSchema", Json::object()}}}};
  // The process's runtime is there before any server, as in the application: its timer threads,
  // which watch a waiting call's client, are not started by (and named after) a connection's.
  Runtime::get().spawn_after(std::chrono::milliseconds(0), [] {})();
  auto started = mcp_server_start(config, handler);
  ASSERT_TRUE(started);
  const std::uint16_t port = started->port();
  auto running = std::make_unique<RunningMcpServer>();
  running->handle = std::move(*started);
  running->token = kToken;

  int fd = connect_to(port);
  ASSERT_GE(fd, 0);
  const std::string body = R"({"id":1,"method":"tools/call","params":{"name":"t"}})";
  const std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  ASSERT_EQ(::send(fd, req.data(), req.size(), MSG_NOSIGNAL), static_cast<ssize_t>(req.size()));
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, 10s, [&] { return in_call; }));
  }
  auto names = thread_names();
  EXPECT_EQ(names.count("valtrix-mcp"), 1u);
  EXPECT_EQ(names.count("valtrix-mcp-con"), 1u);

  // Released as any owner may release it, not only through the stop command: it must not wait
  // for an accept loop that nobody told to stop.
  std::promise<void> done;
  auto released = done.get_future();
  std::thread([&running, &done] {
    running.reset();
    done.set_value();
  }).detach();
  ASSERT_EQ(released.wait_for(5s), std::future_status::ready) << "releasing the server hangs";
  EXPECT_EQ(connect_to(port), -1);
  EXPECT_EQ(thread_names().count("valtrix-mcp"), 0u);

  // The request being served still gets its one reply.
  {
    std::lock_guard lock(mu);
    release = true;
  }
  cv.notify_all();
  std::string reply;
  char buf[1024];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
  EXPECT_TRUE(
      reply.ends_with(R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"ok","type":"text"}],"isError":false}})"))
      << reply;
}

// Sends one tools/call for tool `t` with {"n": n} and returns the socket.
int send_tool_call(std::uint16_t port, int n) {
  int fd = connect_to(port);
  if (fd < 0) return fd;
  const std::string body = R"({"id":)" + std::to_string(n) +
                           R"(,"method":"tools/call","params":{"name":"t","arguments":{"n":)" + std::to_string(n) +
                           "}}}";
  const std::string req = "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                          "\r\nAuthorization: Bearer " + kToken + "\r\nContent-Length: " + std::to_string(body.size()) +
                          "\r\n\r\n" + body;
  ::send(fd, req.data(), req.size(), MSG_NOSIGNAL);
  return fd;
}

std::string read_to_close(int fd) {
  std::string reply;
  char buf[1024];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return reply;
}

// Tool calls waiting for the window's answer hold no thread: every connection's thread has ended
// while they wait, and each reply still carries its own answer.
TEST(McpEndpoint, AwaitedToolCallsHoldNoThreadWhileTheyWait) {
  std::mutex mu;
  std::map<int, std::shared_ptr<WaitSlot<std::string>>> slots;
  AsyncToolCallHandler handler = [&](const std::string&, const Json& arguments,
                                     std::shared_ptr<ClientLink>) -> Task<ToolCallResult> {
    auto slot = std::make_shared<WaitSlot<std::string>>();
    {
      std::lock_guard lock(mu);
      slots[arguments["n"].get<int>()] = slot;
    }
    auto answer = co_await slot->wait(30s);
    if (!answer) co_return std::unexpected(std::string("no answer"));
    co_return ToolAnswer{*answer, false};
  };
  McpServerConfig config{kToken, {Json{{"name", "t"}, {"inputSchema", Json::object()}}}};
  auto started = mcp_server_start_awaiting(config, handler);
  ASSERT_TRUE(started);
  std::vector<int> fds;
  for (unsigned n = 0; n < kMaxConnections; ++n) fds.push_back(send_tool_call(started->port(), static_cast<int>(n)));
  auto waiting = [&] {
    std::lock_guard lock(mu);
    return slots.size();
  };
  const auto until = std::chrono::steady_clock::now() + 20s;
  while ((waiting() < kMaxConnections || thread_names().count("valtrix-mcp-con") != 0) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(waiting(), kMaxConnections);
  EXPECT_EQ(thread_names().count("valtrix-mcp-con"), 0u) << "a waiting tool call holds its connection's thread";

  // Answered in reverse order: each reply is its own call's.
  for (int n = static_cast<int>(kMaxConnections) - 1; n >= 0; --n) {
    std::shared_ptr<WaitSlot<std::string>> slot;
    {
      std::lock_guard lock(mu);
      slot = slots[n];
    }
    ASSERT_TRUE(slot->offer("answer " + std::to_string(n)));
    const std::string reply = read_to_close(fds[static_cast<std::size_t>(n)]);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 200 OK\r\n")) << reply;
    EXPECT_NE(reply.find(R"({"id":)" + std::to_string(n) + R"(,"jsonrpc":"2.0","result":{"content":[{"text":"answer )" +
                         std::to_string(n) + R"(","type":"text"}],"isError":false}})"),
              std::string::npos)
        << reply;
  }
}

}  // namespace
}  // namespace vx::mcp
