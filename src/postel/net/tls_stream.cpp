#include "postel/net/tls_stream.hpp"

#include <arpa/inet.h>
#include <libetpan/libetpan.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/try.hpp"
#include "postel/net/dial.hpp"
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

}  // namespace

std::chrono::milliseconds network_timeout() { return std::chrono::milliseconds(g_timeout_ms.load()); }
void set_network_timeout(std::chrono::milliseconds t) { g_timeout_ms = t.count(); }

namespace {
std::mutex g_handed_mu;
std::optional<Dialing> g_handed;

std::optional<Dialing> take_handed() {
  std::lock_guard lock(g_handed_mu);
  return std::exchange(g_handed, std::nullopt);
}
}  // namespace

void hand_dialing(Dialing dialing) {
  std::lock_guard lock(g_handed_mu);
  g_handed = std::move(dialing);
}

namespace {
std::mutex g_context_mu;
SSL_CTX* g_context = nullptr;  // prepared once, kept for the process
std::string g_context_failure;

// TLS from the first byte, the server checked against the system's trust store, 1.2 at least.
Expected<SSL_CTX*, std::string> new_context() {
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  if (ctx == nullptr) return std::unexpected(openssl_text("no context"));
  if (SSL_CTX_set_default_verify_paths(ctx) != 1 || SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1) {
    SSL_CTX_free(ctx);
    return std::unexpected(openssl_text("trust store unavailable"));
  }
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  return ctx;
}

// A context of the connection's own: the prepared one shared, else a new one.
Expected<SSL_CTX*, std::string> client_context() {
  {
    std::lock_guard lock(g_context_mu);
    if (g_context != nullptr) {
      SSL_CTX_up_ref(g_context);
      return g_context;
    }
    if (!g_context_failure.empty()) return std::unexpected(g_context_failure);
  }
  return new_context();
}
}  // namespace

void prepare_tls() {
  auto ctx = new_context();
  std::lock_guard lock(g_context_mu);
  if (ctx) g_context = *ctx;
  else g_context_failure = ctx.error();
}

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

  // The deadline of the next step (a write, or connecting with the handshake and greeting).
  void arm() { deadline = std::min(Clock::now() + network_timeout(), until); }
  // The deadline of the answer to what was just written.
  void arm_answer() {
    deadline = answer_time.count() > 0 ? Clock::now() + answer_time : std::min(Clock::now() + network_timeout(), until);
  }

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

  // One recv or send on a connection not (yet) in TLS, waiting for the socket until the deadline.
  // The call's result, or -1 with last_error set.
  template <class F>
  int plain_under_deadline(short events, F call) {
    for (;;) {
      const ssize_t r = call();
      if (r >= 0) return static_cast<int>(r);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (!wait_for(fd, events, deadline)) {
          last_error = "operation timed out";
          return -1;
        }
        continue;
      }
      last_error = std::strerror(errno);
      return -1;
    }
  }

  int raw_read(char* buf, std::size_t n) {
    if (ssl != nullptr) return under_deadline([&] { return SSL_read(ssl, buf, static_cast<int>(n)); });
    return plain_under_deadline(POLLIN, [&] { return ::recv(fd, buf, n, MSG_DONTWAIT); });
  }

  int raw_write(const void* buf, int len) {
    if (ssl != nullptr) return under_deadline([&] { return SSL_write(ssl, buf, len); });
    return plain_under_deadline(
        POLLOUT, [&] { return ::send(fd, buf, static_cast<std::size_t>(len), MSG_DONTWAIT | MSG_NOSIGNAL); });
  }

  // The TLS handshake on the connection, the server checked against `host`: the failure's text
  // otherwise.
  std::optional<std::string> handshake(const std::string& host) {
    ssl = SSL_new(ctx);
    if (ssl == nullptr) return openssl_text("no session");
    SSL_set_fd(ssl, fd);
    if (is_ip_literal(host)) {
      X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
      SSL_set_tlsext_host_name(ssl, host.c_str());
      SSL_set1_host(ssl, host.c_str());
    }
    const int r = under_deadline([&] { return SSL_connect(ssl); });
    if (r == 1) return std::nullopt;
    std::string text;
    const long verify = SSL_get_verify_result(ssl);
    if (verify != X509_V_OK) {
      text = fmt::format("certificate verify failed: {}", X509_verify_cert_error_string(verify));
    } else if (last_error == "operation timed out") {
      text = "TLS handshake timed out";
    } else if (r == 0 || last_error == "Connection Lost") {
      text = "connection closed during the TLS handshake";
    } else {
      text = last_error.empty() ? std::string("TLS handshake failed") : last_error;
    }
    ERR_clear_error();
    last_error.clear();
    // Nothing more goes over this connection: a failed handshake is never followed by clear text.
    SSL_free(ssl);
    ssl = nullptr;
    if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
    broken = true;
    return text;
  }

  // What the screen let through is handed out; more is read from the server only when none is
  // left, and never past the deadline.
  ssize_t read(void* buf, std::size_t n) {
    const ssize_t r = read_screened(buf, n);
    if (r < 0) *failure = last_error;
    return r;
  }

  ssize_t read_screened(void* buf, std::size_t n) {
    if (broken || fd < 0) return -1;
    while (taken == passed.size()) {
      passed.clear();
      taken = 0;
      if (screen.refused()) {
        last_error = screen.why();
        return -1;
      }
      char chunk[1 << 16];
      const int r = raw_read(chunk, sizeof chunk);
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
    if (broken || fd < 0) return -1;
    // A write is the client's next command (or the next part of one): a new deadline, a new answer.
    arm();
    screen.command_sent();
    const int len = static_cast<int>(std::min<std::size_t>(n, 1 << 30));
    const int r = raw_write(buf, len);
    if (r <= 0) {
      if (r == 0) last_error = "Connection Lost";
      *failure = last_error;
      return -1;
    }
    arm_answer();
    if (answer_time.count() > 0) {
      // The last bytes written, for the CRLF "." CRLF that ends a message.
      tail.append(static_cast<const char*>(buf), static_cast<std::size_t>(r));
      if (tail.size() > 5) tail.erase(0, tail.size() - 5);
      if (tail == "\r\n.\r\n") message_end_written = true;
    }
    return r;
  }

  int fd = -1;
  SSL_CTX* ctx = nullptr;
  SSL* ssl = nullptr;     // none while the connection is still in clear text (before STARTTLS)
  bool broken = false;    // a TLS upgrade failed: nothing more is read or written
  Clock::time_point deadline;
  Clock::time_point until = Clock::time_point::max();
  std::chrono::milliseconds answer_time{0};  // 0: one step
  std::string tail;
  bool message_end_written = false;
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

void TlsStream::set_end(_mailstream* s, Clock::time_point until) {
  if (TlsConnection* c = connection_of(s)) c->until = until;
}

void TlsStream::set_answer_time(_mailstream* s, std::chrono::milliseconds t) {
  if (TlsConnection* c = connection_of(s)) {
    c->answer_time = t;
    c->tail.clear();
    c->message_end_written = false;
  }
}

bool TlsStream::message_end_written(_mailstream* s) {
  TlsConnection* c = connection_of(s);
  return c != nullptr && c->message_end_written;
}

namespace {

// Connected (handed sockets, else dialed) by one step of the network time limit, never past
// `until`; the TLS context ready, no byte exchanged yet.
Expected<std::unique_ptr<TlsConnection>, TlsFailure> connect_socket(const std::string& host, std::uint16_t port,
                                                                    TlsStream::Clock::time_point until) {
  auto conn = std::make_unique<TlsConnection>();
  // Connecting, the handshake and the greeting share one deadline.
  conn->until = until;
  conn->arm();
  auto ctx = client_context();
  if (!ctx) return std::unexpected(TlsFailure{TlsFailure::Stage::Config, ctx.error()});
  conn->ctx = *ctx;
  std::optional<Dialing> handed = take_handed();
  if (!handed) {
    auto dialed = dial(host, port);
    if (!dialed) return std::unexpected(TlsFailure{TlsFailure::Stage::Connect, dialed.error()});
    handed = std::move(*dialed);
  }
  auto fd = first_connected(std::move(*handed), conn->deadline);
  if (!fd) return std::unexpected(TlsFailure{TlsFailure::Stage::Connect, fd.error()});
  conn->fd = *fd;
  return conn;
}

}  // namespace

Expected<TlsStream, TlsFailure> connect_tls(std::string_view host_view, std::uint16_t port,
                                            TlsStream::Clock::time_point until) {
  const std::string host(host_view);
  VX_TRY(auto conn, connect_socket(host, port, until));
  if (auto failed = conn->handshake(host)) return std::unexpected(TlsFailure{TlsFailure::Stage::Handshake, *failed});
  return TlsStream(std::move(conn));
}

Expected<TlsStream, TlsFailure> connect_plain(std::string_view host_view, std::uint16_t port,
                                              TlsStream::Clock::time_point until) {
  const std::string host(host_view);
  VX_TRY(auto conn, connect_socket(host, port, until));
  return TlsStream(std::move(conn));
}

Expected<void, std::string> TlsStream::start_tls(_mailstream* s, std::string_view host) {
  TlsConnection* c = connection_of(s);
  if (c == nullptr) return std::unexpected(std::string("no connection"));
  if (c->ssl != nullptr) return std::unexpected(std::string("connection already encrypted"));
  // Whatever the server sent after its answer to STARTTLS came in clear text, where anyone on the
  // way could have put it: it would be read as if it had come over TLS. Such a connection is
  // dropped.
  if (s->read_buffer_len != 0 || c->taken != c->passed.size() || !c->screen.between_lines()) {
    c->broken = true;
    if (c->fd >= 0) ::shutdown(c->fd, SHUT_RDWR);
    return std::unexpected(std::string("clear text after the answer to STARTTLS"));
  }
  // The handshake is a step of its own.
  c->arm();
  if (auto failed = c->handshake(std::string(host))) return std::unexpected(*failed);
  return {};
}

bool TlsStream::encrypted(_mailstream* s) {
  TlsConnection* c = connection_of(s);
  return c != nullptr && c->ssl != nullptr && !c->broken;
}

bool TlsStream::alive(_mailstream* s) {
  TlsConnection* c = connection_of(s);
  if (c == nullptr || c->broken || c->fd < 0 || c->screen.refused()) return false;
  pollfd p{c->fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  if (::poll(&p, 1, 0) < 0) return false;
  // Data waiting is the server's news (a message that arrived), which the next command reads; a
  // connection the server closed, or that failed, is not to be used again.
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) == 0;
}

}  // namespace vx::postel
