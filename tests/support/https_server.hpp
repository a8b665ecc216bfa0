#pragma once
// A small https server on 127.0.0.1 for tests, with a certificate made at start-up. Answers GET
// requests from a table of fixed responses, one connection at a time, and closes each connection
// after its response.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

class HttpsServer {
 public:
  HttpsServer();
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  void route(const std::string& path, HttpResponse response);
  // "https://127.0.0.1:<port><path>"
  std::string url(std::string_view path) const;
  int port() const { return port_; }
  // The server's certificate as a PEM file, to trust in place of the system's authorities.
  const std::string& ca_file() const { return ca_file_; }
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;

 private:
  void serve();
  void answer(int fd);

  TempDir dir_;
  std::string ca_file_;
  void* ctx_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::map<std::string, HttpResponse> routes_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

}  // namespace vx::test
