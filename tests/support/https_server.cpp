/*
 * Runs a loopback web server whose replies a test scripts beforehand and whose traffic it inspects
 * afterwards. The constructor prepares the TLS context and the listening socket, then starts
 * serve(), which accepts connections and hands each one to a thread running answer(). That thread
 * reads one request, picks its reply and records the request in a single locked step, then sends
 * the reply. Routes, recordings and stream results are shared between these threads and the test
 * under mu_, and arrived_ wakes the waiting calls. Destruction raises stop_, which ends the
 * polling loops, and joins every thread before the socket and context are released.
 */
#include "support/https_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace vx::test {

namespace {

// Called only while a server or the CA is being set up, on the caller's own thread. Connection
// threads avoid it, since an exception leaving a std::thread would end the test process.
void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test https server: ") + what);
}

// Passes `cert` as both issuer and subject, so this suits the self-signed CA only; issue() builds
// its own context. X509_add_ext stores a copy, which is why the extension is freed here.
void add_ext(X509* cert, int nid, const char* value) {
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
  check(ext != nullptr, "extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// Plain owning pointers: whoever calls issue() frees both.
struct Issued {
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// The result is unsigned and has no issuer yet. The caller sets the issuer, adds extensions and
// signs last, because the signature covers everything before it.
X509* new_certificate(EVP_PKEY* key, const char* cn, long serial) {
  X509* cert = X509_new();
  // X.509 versions count from zero, so 2 means v3, the version that allows extensions.
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  // Starting an hour in the past keeps the certificate valid for a client whose clock runs
  // slightly behind.
  X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert), 86400);
  X509_set_pubkey(cert, key);
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
  return cert;
}

// The CA of this test process: made once, written to a PEM file, signing every server's
// certificate.
struct RunCa {
  TempDir dir;
  std::string file;
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
  // Starts at 2 because the CA's own certificate has serial 1; atomic so that servers can be
  // created from several threads.
  std::atomic<long> serial{2};

  RunCa() {
    key = EVP_EC_gen("P-256");
    check(key != nullptr, "ca key");
    cert = new_certificate(key, "Valtrix test CA", 1);
    // Issuer equal to subject makes this a self-signed root.
    X509_set_issuer_name(cert, X509_get_subject_name(cert));
    add_ext(cert, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(cert, NID_key_usage, "critical,keyCertSign,cRLSign");
    check(X509_sign(cert, key, EVP_sha256()) > 0, "ca sign");
    file = dir / "ca.pem";
    FILE* f = std::fopen(file.c_str(), "w");
    check(f != nullptr, "ca file");
    PEM_write_X509(f, cert);
    std::fclose(f);
  }

  // A certificate for 127.0.0.1 and localhost, valid for a day.
  Issued issue() {
    Issued out;
    out.key = EVP_EC_gen("P-256");
    check(out.key != nullptr, "key");
    // The process id keeps the serials of test processes running side by side apart, as their CAs
    // all carry the same name. Process 4321 issues 4321002 first, then 4321003.
    out.cert = new_certificate(out.key, "127.0.0.1", static_cast<long>(::getpid()) * 1000 + serial++);
    X509_set_issuer_name(out.cert, X509_get_subject_name(cert));
    X509V3_CTX v3;
    X509V3_set_ctx_nodb(&v3);
    X509V3_set_ctx(&v3, cert, out.cert, nullptr, nullptr, 0);
    // Clients match the host against the subject alternative names, so the IP entry is what lets
    // the addresses built by url() pass verification.
    for (auto [nid, value] :
         {std::pair{NID_basic_constraints, "critical,CA:FALSE"}, std::pair{NID_key_usage, "critical,digitalSignature"},
          std::pair{NID_ext_key_usage, "serverAuth"}, std::pair{NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost"}}) {
      X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
      check(ext != nullptr, "extension");
      X509_add_ext(out.cert, ext, -1);
      X509_EXTENSION_free(ext);
    }
    check(X509_sign(out.cert, key, EVP_sha256()) > 0, "sign");
    return out;
  }
};

// Built on first use, and by one thread only even when several ask at once. A run with plain HTTP
// servers makes no CA unless ca_file() is called.
RunCa& run_ca() {
  static RunCa ca;
  return ca;
}

const char* reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return std::string(s);
}

// One connection, over TLS or not.
struct Conn {
  int fd = -1;
  SSL* ssl = nullptr;

  int read(char* buf, int n) const {
    if (ssl != nullptr) return SSL_read(ssl, buf, n);
    return static_cast<int>(::recv(fd, buf, static_cast<std::size_t>(n), 0));
  }
  // Loops because a send may take only part of the data. The 64 KiB limit keeps each length within
  // an int: 150000 bytes are offered as 65536, 65536 and 18928 when each send takes its whole
  // chunk.
  bool write_all(std::string_view out) const {
    std::size_t sent = 0;
    while (sent < out.size()) {
      int chunk = static_cast<int>(std::min<std::size_t>(out.size() - sent, 1 << 16));
      int n = ssl != nullptr
                  ? SSL_write(ssl, out.data() + sent, chunk)
                  : static_cast<int>(::send(fd, out.data() + sent, static_cast<std::size_t>(chunk), MSG_NOSIGNAL));
      if (n <= 0) return false;  // the client gave up (a size cap, say)
      sent += static_cast<std::size_t>(n);
    }
    return true;
  }
};

}  // namespace

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (k == name) return v;
  }
  return std::nullopt;
}

HttpsServer::HttpsServer(Scheme scheme) : scheme_(scheme) {
  // SSL_write has no MSG_NOSIGNAL, so without this a client leaving in mid-answer would kill the
  // whole test process. The setting applies to the entire process.
  std::signal(SIGPIPE, SIG_IGN);
  if (scheme_ == Scheme::Https) {
    Issued issued = run_ca().issue();
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    check(ctx != nullptr, "context");
    check(SSL_CTX_use_certificate(ctx, issued.cert) == 1 && SSL_CTX_use_PrivateKey(ctx, issued.key) == 1,
          "certificate");
    // The context holds its own references by now, so these can go.
    X509_free(issued.cert);
    EVP_PKEY_free(issued.key);
    ctx_ = ctx;
  }

  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  check(listen_fd_ >= 0, "socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Port 0 lets the system choose a free port, read back below, so servers running side by side do
  // not collide.
  addr.sin_port = 0;
  check(::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0, "bind");
  check(::listen(listen_fd_, 64) == 0, "listen");
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since serve() and answer() use the socket and context without a lock.
  thread_ = std::thread([this] { serve(); });
}

// The accepting thread is joined first, so connections_ can no longer grow while it is walked. mu_
// is not held here: answer() needs it, and joining under it could deadlock.
HttpsServer::~HttpsServer() {
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  for (auto& t : connections_) {
    if (t.joinable()) t.join();
  }
  if (listen_fd_ >= 0) ::close(listen_fd_);
  if (ctx_ != nullptr) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void HttpsServer::route(const std::string& path, HttpResponse response) { script(path, {std::move(response)}); }

// Replaces whatever was left of an earlier script for the path. An empty list gives 404, even when
// a "*" route exists.
void HttpsServer::script(const std::string& path, std::vector<HttpResponse> responses) {
  std::lock_guard lock(mu_);
  routes_[path] = std::deque<HttpResponse>(responses.begin(), responses.end());
}

std::string HttpsServer::origin() const {
  return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

std::string HttpsServer::url(std::string_view path) const { return origin() + std::string(path); }

const std::string& HttpsServer::ca_file() const { return run_ca().file; }

std::vector<std::string> HttpsServer::requests() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const auto& r : recorded_) out.push_back(r.path);
  return out;
}

std::vector<RecordedRequest> HttpsServer::recorded() const {
  std::lock_guard lock(mu_);
  return recorded_;
}

// Counts from the last clear_recorded(). A request counts once it is read, before its answer goes
// out, so this also works for silent and delayed routes.
bool HttpsServer::wait_for_requests(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return recorded_.size() >= n; });
}

// Routes stay as they are, including how far each script has advanced.
void HttpsServer::clear_recorded() {
  std::lock_guard lock(mu_);
  recorded_.clear();
  pieces_.clear();
  stream_end_.reset();
  client_left_ = false;
}

std::vector<std::chrono::steady_clock::time_point> HttpsServer::pieces_sent() const {
  std::lock_guard lock(mu_);
  return pieces_;
}

std::optional<std::chrono::steady_clock::time_point> HttpsServer::stream_ended() const {
  std::lock_guard lock(mu_);
  return stream_end_;
}

bool HttpsServer::client_left_stream() const {
  std::lock_guard lock(mu_);
  return client_left_;
}

// Returns at once if a stream has ended since the last clear_recorded(), so clear first when
// waiting for a further one.
bool HttpsServer::wait_stream_end(std::chrono::milliseconds timeout) const {
  std::unique_lock lock(mu_);
  return arrived_.wait_for(lock, timeout, [&] { return stream_end_.has_value(); });
}

void HttpsServer::serve() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 50 ms limit is how often stop_ is looked at when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    // Bounds each blocking read or write to five seconds, so a stalled client cannot hold up the
    // join in the destructor for good.
    timeval tv{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    std::lock_guard lock(mu_);
    connections_.emplace_back([this, fd] {
      answer(fd);
      ::close(fd);
    });
  }
}

void HttpsServer::answer(int fd) {
  Conn conn{fd, nullptr};
  if (ctx_ != nullptr) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(conn.ssl, fd);
    // A failed handshake leaves no recorded request.
    if (SSL_accept(conn.ssl) != 1) {  // e.g. a client that does not trust our certificate
      SSL_free(conn.ssl);
      ERR_clear_error();
      return;
    }
  }
  // Every return after the handshake must go through this. It sends the TLS closing message while
  // the descriptor is still open; serve() closes that afterwards.
  auto finish = [&] {
    if (conn.ssl != nullptr) {
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
      ERR_clear_error();
    }
  };

  std::string data;
  char buf[16384];
  std::size_t head_end = std::string::npos;
  // The search runs before the size test, so a head completed by the read that crosses 64 KiB is
  // still accepted.
  while ((head_end = data.find("\r\n\r\n")) == std::string::npos && data.size() < 65536) {
    int n = conn.read(buf, sizeof buf);
    if (n <= 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  if (head_end == std::string::npos) {
    finish();
    return;
  }

  RecordedRequest req;
  // A view into `data`, which must not change until the headers are parsed.
  std::string_view head(data.data(), head_end);
  std::size_t line_end = head.find("\r\n");
  std::string_view request_line = head.substr(0, line_end);
  // "GET /a?x=1 HTTP/1.1" gives method "GET" and path "/a?x=1".
  if (auto sp = request_line.find(' '); sp != std::string_view::npos) {
    req.method = std::string(request_line.substr(0, sp));
    auto sp2 = request_line.find(' ', sp + 1);
    req.path =
        std::string(request_line.substr(sp + 1, sp2 == std::string_view::npos ? std::string_view::npos : sp2 - sp - 1));
  }
  std::size_t content_length = 0;
  bool expect_continue = false;
  for (std::size_t pos = line_end == std::string_view::npos ? head.size() : line_end + 2; pos < head.size();) {
    std::size_t e = head.find("\r\n", pos);
    if (e == std::string_view::npos) e = head.size();
    std::string_view line = head.substr(pos, e - pos);
    pos = e + 2;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(std::string(line.substr(0, colon)));
    std::string value = trim(line.substr(colon + 1));
    // Both checks come before the strings are moved into the record below.
    if (name == "content-length") content_length = std::strtoull(value.c_str(), nullptr, 10);
    if (name == "expect" && lower(value) == "100-continue") expect_continue = true;
    req.headers.emplace_back(std::move(name), std::move(value));
  }
  // Such a client may hold its body back until it sees this, so it must go out before the body is
  // read.
  if (expect_continue) conn.write_all("HTTP/1.1 100 Continue\r\n\r\n");
  // Part or all of the body may have arrived together with the head.
  req.body = data.substr(head_end + 4);
  while (req.body.size() < content_length) {
    int n = conn.read(buf, sizeof buf);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }

  HttpResponse r{404, "not found", {}};
  {
    // Choosing the reply and recording the request under one lock keeps script order and recorded
    // order the same.
    std::lock_guard lock(mu_);
    std::string route_path = req.path;
    // The query is part of the key: a route for "/a" does not match "/a?x=1", which falls to "*"
    // or 404.
    auto it = routes_.find(route_path);
    if (it == routes_.end()) it = routes_.find("*");
    if (it != routes_.end() && !it->second.empty()) {
      r = it->second.front();
      // The last response is kept so that it repeats: a script of 503 and 200 answers 503, 200,
      // 200 and so on.
      if (it->second.size() > 1) it->second.pop_front();
    }
    recorded_.push_back(std::move(req));
  }
  arrived_.notify_all();

  // True when the full time has passed, false when the client has closed or the server is
  // stopping. It sleeps in short slices to notice both, and only peeks so that pending bytes stay
  // for the TLS layer.
  auto wait = [&](std::chrono::milliseconds total) {
    auto until = std::chrono::steady_clock::now() + total;
    while (!stop_ && std::chrono::steady_clock::now() < until) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) {
        char probe;
        if (::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;  // the client left
        std::this_thread::sleep_for(std::chrono::milliseconds(20));  // unread bytes: do not spin
      }
    }
    return !stop_;
  };
  if (r.silent) {
    wait(std::chrono::hours(1));
    finish();
    return;
  }
  if (r.delay.count() > 0 && !wait(r.delay)) {
    finish();
    return;
  }
  if (!r.chunks.empty()) {
    std::string head = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\nConnection: close\r\n";
    for (const auto& [k, v] : r.headers) head += k + ": " + v + "\r\n";
    head += "\r\n";
    bool whole = conn.write_all(head);
    for (const auto& piece : r.chunks) {
      if (!whole) break;
      if (piece.delay.count() > 0 && !wait(piece.delay)) {
        whole = false;
        break;
      }
      // The moment the piece starts to go: the client cannot have it before.
      const auto at = std::chrono::steady_clock::now();
      // Sending happens outside the lock, so a slow client does not block other connections or the
      // test's queries.
      for (std::size_t i = 0; i < piece.repeat && whole; ++i) whole = conn.write_all(piece.bytes);
      std::lock_guard lock(mu_);
      if (whole) pieces_.push_back(at);
    }
    {
      std::lock_guard lock(mu_);
      stream_end_ = std::chrono::steady_clock::now();
      client_left_ = !whole;
    }
    arrived_.notify_all();
    finish();
    return;
  }
  // A body "{}" with body_size 10 gains 8 spaces; a body_size below the real length changes
  // nothing. Padding comes first so that Content-Length counts it.
  if (r.body.size() < r.body_size) r.body.append(r.body_size - r.body.size(), ' ');
  std::string out = "HTTP/1.1 " + std::to_string(r.status) + " " + reason(r.status) + "\r\n";
  out += "Content-Length: " + std::to_string(r.body.size()) + "\r\nConnection: close\r\n";
  for (const auto& [k, v] : r.headers) out += k + ": " + v + "\r\n";
  out += "\r\n";
  out += r.body;
  conn.write_all(out);
  finish();
}

}  // namespace vx::test
