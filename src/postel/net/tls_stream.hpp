#pragma once
// A TCP connection wrapped in TLS from the first byte, handed to the mail library as its stream.
//
// Each address the resolver gives is tried in turn. The server certificate must chain to the
// system's trust store (OpenSSL's default verify paths, so SSL_CERT_FILE is honoured) and name the
// host; the host name is sent (SNI) and TLS 1.2 is the lowest version accepted.
//
// One deadline of the network time limit bounds connecting with the handshake and the greeting,
// then each command: it starts again with every write of the client, so a server that trickles
// its answer a byte at a time still fails at the limit. What the server sends passes through the
// screen of screen.hpp before the mail library reads it.

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "base/expected.hpp"

struct _mailstream;

namespace vx::postel {

// 60 s unless set otherwise (the mail child takes the one its request names; tests shorten it).
std::chrono::milliseconds network_timeout();
void set_network_timeout(std::chrono::milliseconds t);

class ServerScreen;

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

  enum class Protocol { Imap, Smtp };
  // A libetpan stream reading and writing through this connection, screened for `protocol`; the
  // stream then owns the connection.
  _mailstream* into_mailstream(Protocol protocol);
  // The last read or write failure of the connection behind a stream made by into_mailstream.
  static std::string last_error(_mailstream* s);
  // The screen of that connection (never null for a stream made by into_mailstream).
  static ServerScreen* screen(_mailstream* s);
  // The last read or write failure of the connection handed on by into_mailstream, also once the
  // library has closed the stream.
  std::string failure() const;

 private:
  friend Expected<TlsStream, TlsFailure> connect_tls(std::string_view host, std::uint16_t port);
  explicit TlsStream(std::unique_ptr<TlsConnection> c);
  std::unique_ptr<TlsConnection> conn_;
  std::shared_ptr<std::string> failure_;
};

Expected<TlsStream, TlsFailure> connect_tls(std::string_view host, std::uint16_t port);

}  // namespace vx::postel
