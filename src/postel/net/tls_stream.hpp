#pragma once
// A TCP connection wrapped in TLS from the first byte, handed to the mail library as its stream.
//
// Each address the resolver gives is tried in turn. The server certificate must chain to the
// system's trust store (OpenSSL's default verify paths, so SSL_CERT_FILE is honoured) and name the
// host; the host name is sent (SNI) and TLS 1.2 is the lowest version accepted. Connecting and
// every later read and write are bounded by the network time limit.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

struct _mailstream;

namespace vx::postel {

// 60 s unless a test shortened it.
std::chrono::milliseconds network_timeout();
void set_network_timeout_for_tests(std::chrono::milliseconds t);

struct TlsFailure {
  enum class Stage { Config, Connect, Handshake };
  Stage stage = Stage::Connect;
  std::string message;
};

class TlsConnection;

// An open TLS stream; owns the connection until handed to the mail library.
class TlsStream {
 public:
  TlsStream(TlsStream&&) noexcept;
  TlsStream& operator=(TlsStream&&) noexcept;
  ~TlsStream();

  // A libetpan stream reading and writing through this connection; the stream then owns it.
  // `guard_literals` refuses IMAP literals over 64 MiB.
  _mailstream* into_mailstream(bool guard_literals);
  // The last read or write failure of the connection behind a stream made by into_mailstream.
  static std::string last_error(_mailstream* s);
  // The last whole line the server sent outside literals (IMAP streams only).
  static std::string last_line(_mailstream* s);

 private:
  friend std::expected<TlsStream, TlsFailure> connect_tls(std::string_view host, std::uint16_t port);
  explicit TlsStream(std::unique_ptr<TlsConnection> c);
  std::unique_ptr<TlsConnection> conn_;
};

std::expected<TlsStream, TlsFailure> connect_tls(std::string_view host, std::uint16_t port);

}  // namespace vx::postel
