#include "postel/net/tls_stream.hpp"

#include <arpa/inet.h>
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

#include "postel/net/screen.hpp"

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

using Clock = std::chrono::steady_clock;

int ms_left(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until `fd` is ready for `events` or the deadline passes; false on time-out.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, ms_left(deadline));
    if (n > 0) return true;
    if (n == 0) return false;
    if (errno != EINTR) return true;  // the next call reports the socket's own error
  }
}

// Connects one address before the deadline, leaving the socket non-blocking; the error text on
// failure.
Expected<int, std::string> connect_one(const addrinfo* ai, Clock::time_point deadline) {
  int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int rc = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
  if (rc != 0 && errno != EINPROGRESS) {
    std::string e = std::strerror(errno);
    ::close(fd);
    return std::unexpected(e);
  }
  if (rc != 0) {
    if (!wait_for(fd, POLLOUT, deadline)) {
      ::close(fd);
      return std::unexpected(std::string("connection timed out"));
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      return std::unexpected(std::string(std::strerror(err)));
    }
  }
  return fd;
}

}  // namespace

std::chrono::milliseconds network_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }
void set_network_timeout(std::chrono::milliseconds t) { g_timeout_ms = t.count(); }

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

  void arm() { deadline = Clock::now() + network_timeout(); }

  // One SSL call, repeated while it waits for the socket, until the deadline. The call's result,
  // or -1 with last_error set.
  template <class F>
  int under_deadline(F call) {
    for (;;) {
      errno = 0;
      ERR_clear_error();
      const int r = call();
      if (r > 0) return r;
      const int e = SSL_get_error(ssl, r);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (!wait_for(fd, e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
          last_error = "operation timed out";
          return -1;
        }
        continue;
      }
      if (e == SSL_ERROR_ZERO_RETURN) return 0;
      if (e == SSL_ERROR_SYSCALL) {
        last_error = errno != 0 ? std::strerror(errno) : "Connection Lost";
      } else {
        last_error = openssl_text("Connection Lost");
      }
      return -1;
    }
  }

  // What the screen let through is handed out; more is read from the server only when none is
  // left, and never past the deadline.
  ssize_t read(void* buf, std::size_t n) {
    const ssize_t r = read_screened(buf, n);
    if (r < 0) *failure = last_error;
    return r;
  }

  ssize_t read_screened(void* buf, std::size_t n) {
    if (ssl == nullptr) return -1;
    while (taken == passed.size()) {
      passed.clear();
      taken = 0;
      if (screen.refused()) {
        last_error = screen.why();
        return -1;
      }
      char chunk[1 << 16];
      const int r = under_deadline([&] { return SSL_read(ssl, chunk, sizeof chunk); });
      if (r == 0) return 0;
      if (r < 0) return -1;
      if (!screen.feed(std::string_view(chunk, static_cast<std::size_t>(r)), passed) && passed.empty()) {
        last_error = screen.why();
        return -1;
      }
    }
    const std::size_t k = std::min(n, passed.size() - taken);
    std::memcpy(buf, passed.data() + taken, k);
    taken += k;
    return static_cast<ssize_t>(k);
  }

  ssize_t write(const void* buf, std::size_t n) {
    if (ssl == nullptr) return -1;
    // A write is the client's next command (or the next part of one): a new deadline, a new answer.
    arm();
    screen.command_sent();
    const int len = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
    const int r = under_deadline([&] { return SSL_write(ssl, buf, len); });
    if (r <= 0) {
      if (r == 0) last_error = "Connection Lost";
      *failure = last_error;
      return -1;
    }
    return r;
  }

  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;
  Clock::time_point deadline;
  ServerScreen screen{ServerScreen::Protocol::Imap};
  std::string passed;      // screened bytes not yet handed to the library
  std::size_t taken = 0;   // of `passed`
  std::string last_error;
  // The last failure again, for the stream's owner once the library has closed the stream.
  std::shared_ptr<std::string> failure = std::make_shared<std::string>();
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

mailstream_low_driver kDriver = {low_read,       low_write,      low_close, low_get_fd, low_free, low_cancel,
                                 low_get_cancel, low_cert_chain, low_idle,  low_idle,   low_idle};

}  // namespace

TlsStream::TlsStream(std::unique_ptr<TlsConnection> c) : conn_(std::move(c)) {}
TlsStream::TlsStream(TlsStream&&) noexcept = default;
TlsStream& TlsStream::operator=(TlsStream&&) noexcept = default;
TlsStream::~TlsStream() = default;

_mailstream* TlsStream::into_mailstream(Protocol protocol) {
  conn_->screen =
      ServerScreen(protocol == Protocol::Imap ? ServerScreen::Protocol::Imap : ServerScreen::Protocol::Smtp);
  failure_ = conn_->failure;
  mailstream_low* low = mailstream_low_new(conn_.get(), &kDriver);
  if (low == nullptr) return nullptr;
  (void)conn_.release();  // the stream owns the connection now: low_free deletes it
  mailstream* s = mailstream_new(low, 8192);
  if (s == nullptr) mailstream_low_free(low);
  return s;
}

namespace {
TlsConnection* connection_of(_mailstream* s) {
  if (s == nullptr) return nullptr;
  mailstream_low* low = mailstream_get_low(s);
  if (low == nullptr || low->driver != &kDriver || low->data == nullptr) return nullptr;
  return conn_of(low);
}
}  // namespace

std::string TlsStream::last_error(_mailstream* s) {
  TlsConnection* c = connection_of(s);
  return c != nullptr ? c->last_error : std::string();
}

std::string TlsStream::failure() const { return failure_ ? *failure_ : std::string(); }

ServerScreen* TlsStream::screen(_mailstream* s) {
  TlsConnection* c = connection_of(s);
  return c != nullptr ? &c->screen : nullptr;
}

Expected<TlsStream, TlsFailure> connect_tls(std::string_view host_view, std::uint16_t port) {
  const std::string host(host_view);
  auto conn = std::make_unique<TlsConnection>();
  // Connecting, the handshake and the greeting share one deadline.
  conn->arm();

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
    auto fd = connect_one(ai, conn->deadline);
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
  const int r = conn->under_deadline([&] { return SSL_connect(conn->ssl); });
  if (r != 1) {
    std::string text;
    const long verify = SSL_get_verify_result(conn->ssl);
    if (verify != X509_V_OK) {
      text = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    } else if (conn->last_error == "operation timed out") {
      text = "TLS handshake timed out";
    } else if (r == 0 || conn->last_error == "Connection Lost") {
      text = "connection closed during the TLS handshake";
    } else {
      text = conn->last_error.empty() ? std::string("TLS handshake failed") : conn->last_error;
    }
    ERR_clear_error();
    conn->last_error.clear();
    return std::unexpected(TlsFailure{TlsFailure::Stage::Handshake, text});
  }
  return TlsStream(std::move(conn));
}

}  // namespace vx::postel
