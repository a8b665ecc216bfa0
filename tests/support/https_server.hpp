#pragma once
// A small http(s) server on 127.0.0.1 for tests. Over TLS its certificate is signed by a CA made
// once per test process (ca_file()), so several servers of one run are trusted through one file.
//
// Each request is recorded (method, path, headers, body) and answered from its route: a fixed
// response, or a script of responses taken one per request (the last one repeats). A response
// may be padded to a byte size, delayed, or never sent at all (the connection stays open and
// silent until the client gives up or the server stops). Every connection is served on its own
// thread and closed after its response.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {

// One piece of a streamed body: sent after `delay`, `repeat` times over.
struct StreamChunk {
  std::chrono::milliseconds delay{0};
  std::string bytes;
  std::size_t repeat = 1;
};

struct HttpResponse {
  int status = 200;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  // When larger than body.size(), the body is padded with spaces to this many bytes (a JSON body
  // stays JSON).
  std::size_t body_size = 0;
  // Wait this long before answering.
  std::chrono::milliseconds delay{0};
  // Read the request, then never answer.
  bool silent = false;
  // When not empty, the body is streamed: the head goes without a Content-Length (the end of the
  // body is the end of the connection), then each piece after its delay; `body` is not sent.
  std::vector<StreamChunk> chunks = {};
};

struct RecordedRequest {
  std::string method;
  std::string path;  // the request target as sent, query included
  std::vector<std::pair<std::string, std::string>> headers;  // names lower-cased, in order
  std::string body;

  // The first header of that (lower-case) name, or none.
  std::optional<std::string> header(std::string_view name) const;
};

class HttpsServer {
 public:
  enum class Scheme { Https, Http };

  explicit HttpsServer(Scheme scheme = Scheme::Https);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // Answers every request for `path` (any method) with `response`; the path "*" answers any path
  // that has no route of its own.
  void route(const std::string& path, HttpResponse response);
  // Answers the requests for `path` with these responses in turn; the last one then repeats.
  void script(const std::string& path, std::vector<HttpResponse> responses);
  // "https://127.0.0.1:<port><path>" (or http://)
  std::string url(std::string_view path) const;
  // "https://127.0.0.1:<port>" (or http://)
  std::string origin() const;
  int port() const { return port_; }
  // The per-run CA as a PEM file, to trust in place of the system's authorities.
  const std::string& ca_file() const;
  // The paths requested so far, in order.
  std::vector<std::string> requests() const;
  // Every request so far, in order of arrival.
  std::vector<RecordedRequest> recorded() const;
  // Waits until at least n requests have arrived; false after the time-out.
  bool wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const;
  void clear_recorded();
  // When each streamed piece sent whole began to go out, and when a streamed answer ended: sent
  // whole, or cut because the client left.
  std::vector<std::chrono::steady_clock::time_point> pieces_sent() const;
  std::optional<std::chrono::steady_clock::time_point> stream_ended() const;
  bool client_left_stream() const;
  // Waits until a streamed answer ended; false after the time-out.
  bool wait_stream_end(std::chrono::milliseconds timeout) const;

 private:
  void serve();
  void answer(int fd);

  Scheme scheme_;
  void* ctx_ = nullptr;  // SSL_CTX, Https only
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  mutable std::condition_variable arrived_;
  std::map<std::string, std::deque<HttpResponse>> routes_;
  std::vector<RecordedRequest> recorded_;
  std::vector<std::chrono::steady_clock::time_point> pieces_;
  std::optional<std::chrono::steady_clock::time_point> stream_end_;
  bool client_left_ = false;
  std::vector<std::thread> connections_;
  std::thread thread_;
};

}  // namespace vx::test
