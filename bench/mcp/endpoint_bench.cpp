// Ping requests through the local MCP endpoint with 8 concurrent loopback clients, against a bare
// server of the same shape in the same run: accept, a thread per connection, read the head and the
// body, a fixed 200 reply, close. The difference is what the endpoint adds: its head parser and
// checks, the token compare, the JSON-RPC dispatch and sorted reply, and its closing drain.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "mcp/server/endpoint.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kClients = 8;
constexpr int kRequestsPerClient = 50;
const std::string kToken(64, 'e');
const std::string kPing = R"({"jsonrpc":"2.0","id":1,"method":"ping"})";

std::string request_for(std::uint16_t port) {
  return "POST /mcp HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\nAuthorization: Bearer " + kToken +
         "\r\nContent-Type: application/json\r\nAccept: application/json, text/event-stream\r\nContent-Length: " +
         std::to_string(kPing.size()) + "\r\n\r\n" + kPing;
}

// One request on a fresh connection; the status code, or 0 when the exchange failed.
int one_request(std::uint16_t port, const std::string& request) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return 0;
  }
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return 0;
  }
  std::string reply;
  char buf[2048];
  while (true) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (reply.size() < 12) return 0;
  return std::stoi(reply.substr(9, 3));
}

// Runs kClients threads of kRequestsPerClient requests each; a 503 (all eight connection slots
// still taken for an instant) is retried and counted.
void run_clients(benchmark::State& state, std::uint16_t port) {
  const std::string request = request_for(port);
  std::atomic<long> busy{0}, failed{0};
  for (auto _ : state) {
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
      clients.emplace_back([&] {
        for (int i = 0; i < kRequestsPerClient; ++i) {
          int status = one_request(port, request);
          while (status == 503) {
            busy.fetch_add(1);
            status = one_request(port, request);
          }
          if (status != 200) failed.fetch_add(1);
        }
      });
    }
    for (auto& t : clients) t.join();
  }
  if (failed.load() > 0) state.SkipWithError("a request failed");
  state.SetItemsProcessed(state.iterations() * kClients * kRequestsPerClient);
  state.counters["retried_503"] = static_cast<double>(busy.load());
}

// The baseline server.
class BareServer {
 public:
  BareServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Without its socket the baseline would time connection refusals, not a server.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 128) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
    accept_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        std::thread(serve, c).detach();
      }
    });
  }
  ~BareServer() {
    ::shutdown(fd_, SHUT_RDWR);
    accept_.join();
    ::close(fd_);
  }
  std::uint16_t port() const { return port_; }

 private:
  static void serve(int c) {
    std::string in;
    char buf[2048];
    std::size_t need = std::string::npos;
    while (need == std::string::npos || in.size() < need) {
      ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      in.append(buf, static_cast<std::size_t>(n));
      auto end = in.find("\r\n\r\n");
      if (need == std::string::npos && end != std::string::npos) {
        auto cl = in.find("Content-Length: ");
        std::size_t body = cl == std::string::npos ? 0 : std::stoul(in.substr(cl + 16));
        need = end + 4 + body;
      }
    }
    static const std::string reply =
        "HTTP/1.1 200 OK\r\nContent-Length: 36\r\nConnection: close\r\nContent-Type: application/json\r\n\r\n"
        R"({"id":1,"jsonrpc":"2.0","result":{}})";
    ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(c);
  }
  int fd_ = -1;
  std::uint16_t port_ = 0;
  std::thread accept_;
};

void BM_BareServer(benchmark::State& state) {
  BareServer server;
  run_clients(state, server.port());
}

void BM_McpEndpointPing(benchmark::State& state) {
  auto handle = vx::mcp::mcp_server_start(vx::mcp::McpServerConfig{kToken, {}}, nullptr);
  if (!handle) {
    state.SkipWithError(handle.error().message.c_str());
    return;
  }
  run_clients(state, handle->port());
}

}  // namespace

BENCHMARK(BM_BareServer)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_McpEndpointPing)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

VX_BENCH_RATIO_MAIN({{"BM_McpEndpointPing", "BM_BareServer"}})
