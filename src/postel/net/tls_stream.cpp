#include "postel/net/tls_stream.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <libetpan/libetpan.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "postel/net/literal_guard.hpp"

namespace vx::postel {
namespace {

std::atomic<long long> g_timeout_ms{60'000};

std::string openssl_text(std::string_view fallback) {
  unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return std::string(fallback);
  char buf[256];
  ERR_error_string_n(code, buf, sizeof buf);
  return buf;
}

bool is_ip_literal(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// Connects one address within the time limit; the error text on failure.
std::expected<int, std::string> connect_one(const addrinfo* ai, int timeout_ms) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return std::unexpected(e);
  }
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do n = ::poll(&p, 1, timeout_ms);
    while (n < 0 && errno == EINTR);
    if (n == 0) {
      ::close(fd);
      return std::unexpected(std::string("connection timed out"));
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (n < 0 || err != 0) {
      ::close(fd);
      return std::unexpected(std::string(std::strerror(n < 0 ? errno : err)));
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  timeval tv{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  return fd;
}

}  // namespace

std::chrono::milliseconds network_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }
void set_network_timeout_for_tests(std::chrono::milliseconds t) { g_timeout_ms = t.count(); }

class TlsConnection {
 public:
  ~TlsConnection() { close(); }
  void close() {
    if (ssl != nullptr) {
      SSL_free(ssl);
      ssl = nullptr;
    }
    if (ctx != nullptr) {
      SSL_CTX_free(ctx);
      ctx = nullptr;
    }
    if (fd >= 0) {
      ::close(fd);
      fd = -1;
    }
  }

  // A failed SSL_read or SSL_write: remembers why and answers -1.
  ssize_t fail(int ret) {
    int e = SSL_get_error(ssl, ret);
    // The socket blocks with a time limit: a read or write that wants a retry ran out of time.
    if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
        (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      last_error = "operation timed out";
    } else if (e == SSL_ERROR_SYSCALL) {
      last_error = errno != 0 ? std::strerror(errno) : "Connection Lost";
    } else {
      last_error = openssl_text("Connection Lost");
    }
    return -1;
  }

  ssize_t read(void* buf, std::size_t n) {
    if (ssl == nullptr) return -1;
    errno = 0;
    int r = SSL_read(ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r <= 0) {
      if (SSL_get_error(ssl, r) == SSL_ERROR_ZERO_RETURN) return 0;
      return fail(r);
    }
    if (guard && !guard->feed(std::string_view(static_cast<const char*>(buf), static_cast<std::size_t>(r)))) {
      last_error = fmt::format("server literal larger than {} bytes", kMaxImapLiteral);
      return -1;
    }
    return r;
  }

  ssize_t write(const void* buf, std::size_t n) {
    if (ssl == nullptr) return -1;
    errno = 0;
    int r = SSL_write(ssl, buf, static_cast<int>(std::min<std::size_t>(n, 1 << 30)));
    if (r <= 0) return fail(r);
    return r;
  }

  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  std::unique_ptr<LiteralGuard> guard;
  std::string last_error;
};

namespace {

TlsConnection* conn_of(mailstream_low* s) { return static_cast<TlsConnection*>(s->data); }

ssize_t low_read(mailstream_low* s, void* buf, size_t n) { return conn_of(s)->read(buf, n); }
ssize_t low_write(mailstream_low* s, const void* buf, size_t n) { return conn_of(s)->write(buf, n); }
int low_close(mailstream_low* s) {
  conn_of(s)->close();
  return 0;
}
int low_get_fd(mailstream_low* s) { return conn_of(s)->fd; }
void low_free(mailstream_low* s) {
  delete conn_of(s);
  s->data = nullptr;
  std::free(s);
}
void low_cancel(mailstream_low*) {}
struct mailstream_cancel* low_get_cancel(mailstream_low*) { return nullptr; }
carray* low_cert_chain(mailstream_low*) { return nullptr; }
int low_idle(mailstream_low*) { return -1; }

mailstream_low_driver kDriver = {low_read,   low_write,      low_close,      low_get_fd, low_free, low_cancel,
                                 low_get_cancel, low_cert_chain, low_idle, low_idle, low_idle};

}  // namespace

TlsStream::TlsStream(std::unique_ptr<TlsConnection> c) : conn_(std::move(c)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

_mailstream* TlsStream::into_mailstream(bool guard_literals) {
  if (guard_literals) conn_->guard = std::make_unique<LiteralGuard>();
  mailstream_low* low = mailstream_low_new(conn_.get(), &kDriver);
  if (low == nullptr) return nullptr;
  conn_.release();
  mailstream* s = mailstream_new(low, 8192);
  if (s == nullptr) mailstream_low_free(low);
  return s;
}

std::string TlsStream::last_error(_mailstream* s) {
  if (s == nullptr) return {};
  mailstream_low* low = mailstream_get_low(s);
  if (low == nullptr || low->driver != &kDriver || low->data == nullptr) return {};
  return conn_of(low)->last_error;
}

std::string TlsStream::last_line(_mailstream* s) {
  if (s == nullptr) return {};
  mailstream_low* low = mailstream_get_low(s);
  if (low == nullptr || low->driver != &kDriver || low->data == nullptr || !conn_of(low)->guard) return {};
  return conn_of(low)->guard->last_line();
}

std::expected<TlsStream, TlsFailure> connect_tls(std::string_view host_view, std::uint16_t port) {
  const std::string host(host_view);
  const int timeout_ms = static_cast<int>(network_timeout().count());
  auto conn = std::make_unique<TlsConnection>();

  conn->ctx = SSL_CTX_new(TLS_client_method());
  if (conn->ctx == nullptr) return std::unexpected(TlsFailure{TlsFailure::Stage::Config, openssl_text("no context")});
  if (SSL_CTX_set_default_verify_paths(conn->ctx) != 1 ||
      SSL_CTX_set_min_proto_version(conn->ctx, TLS1_2_VERSION) != 1) {
    return std::unexpected(TlsFailure{TlsFailure::Stage::Config, openssl_text("trust store unavailable")});
  }
  SSL_CTX_set_verify(conn->ctx, SSL_VERIFY_PEER, nullptr);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  int gai = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &list);
  if (gai != 0) return std::unexpected(TlsFailure{TlsFailure::Stage::Connect, ::gai_strerror(gai)});
  std::string last = "could not resolve to any addresses";
  for (addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
    auto fd = connect_one(ai, timeout_ms);
    if (fd) {
      conn->fd = *fd;
      break;
    }
    last = fd.error();
  }
  ::freeaddrinfo(list);
  if (conn->fd < 0) return std::unexpected(TlsFailure{TlsFailure::Stage::Connect, last});

  conn->ssl = SSL_new(conn->ctx);
  if (conn->ssl == nullptr) return std::unexpected(TlsFailure{TlsFailure::Stage::Config, openssl_text("no session")});
  SSL_set_fd(conn->ssl, conn->fd);
  if (is_ip_literal(host)) {
    X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(conn->ssl), host.c_str());
  } else {
    SSL_set_tlsext_host_name(conn->ssl, host.c_str());
    SSL_set1_host(conn->ssl, host.c_str());
  }
  ERR_clear_error();
  errno = 0;
  int r = SSL_connect(conn->ssl);
  if (r != 1) {
    std::string text;
    long verify = SSL_get_verify_result(conn->ssl);
    int e = SSL_get_error(conn->ssl, r);
    if (verify != X509_V_OK) {
      text = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    } else if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE ||
               (e == SSL_ERROR_SYSCALL && (errno == EAGAIN || errno == EWOULDBLOCK))) {
      text = "TLS handshake timed out";
    } else if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) {
      text = errno != 0 ? std::strerror(errno) : "connection closed during the TLS handshake";
    } else {
      text = openssl_text("TLS handshake failed");
    }
    ERR_clear_error();
    return std::unexpected(TlsFailure{TlsFailure::Stage::Handshake, text});
  }
  return TlsStream(std::move(conn));
}

}  // namespace vx::postel
