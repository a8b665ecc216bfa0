#pragma once
// A TCP connection in TLS, handed to the mail library as its stream: TLS from the first byte
// (connect_tls, ports 993 and 465), or clear text until the protocol's STARTTLS, then TLS on the
// same connection (connect_plain, then start_tls; ports 143 and 587). Nothing but the greeting,
// the capabilities and STARTTLS itself is ever exchanged in clear text: the clients refuse to go
// on when the upgrade is not offered or fails, and the connection is then closed.
//
// The connection is the first of the host's addresses to connect (dial.hpp): from the sockets
// the application handed over (hand_dialing) in the mail child, else dialed here. The server
// certificate must chain to the system's trust store (OpenSSL's default verify paths, so
// SSL_CERT_FILE is honoured) and name the host; the host name is sent (SNI) and TLS 1.2 is the
// lowest version accepted.
//
// One deadline of the network time limit bounds connecting with the handshake and the greeting,
// then each write of the client and the answer after it: it starts again with every write, so a
// server that trickles its answer a byte at a time still fails at the limit. What the server
// sends passes through the screen of screen.hpp before the mail library reads it.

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
class Dialing;

// The sockets the next connect_tls connects by, instead of dialing the host itself (once).
void hand_dialing(Dialing dialing);

// The TLS settings of this process's connections made now, the trust store read, rather than at
// each connection: for a process that opens no file afterwards (the mail child). A failure is the
// next connection's.
void prepare_tls();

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

  using Clock = std::chrono::steady_clock;
  // No step of the exchange on `s` goes past `until` (an SMTP send up to its message's final ".").
  static void set_end(_mailstream* s, Clock::time_point until);
  // The answer after each following write on `s` may take `t` instead of one step, and does not
  // end by set_end's time, which still bounds the writes (the reply to a message's final ".", the
  // reply to QUIT).
  static void set_answer_time(_mailstream* s, std::chrono::milliseconds t);
  // Whether, since set_answer_time, the writes on `s` reached the CRLF "." CRLF that ends a
  // message: from then on the server may hold it.
  static bool message_end_written(_mailstream* s);

  // TLS on the clear-text connection behind `s`, once the server has said yes to STARTTLS: the
  // handshake under one step of the time limit, the server checked as connect_tls checks it.
  // Refused when the server sent anything after its yes (it would be read as if it had come over
  // TLS). After a failure nothing more is read or written on the connection.
  static Expected<void, std::string> start_tls(_mailstream* s, std::string_view host);
  // Whether the connection behind `s` is in TLS.
  static bool encrypted(_mailstream* s);
  // Whether the connection behind `s` may still carry a command: not closed or reset by the
  // server, not refused by the screen. Looked at without waiting.
  static bool alive(_mailstream* s);

 private:
  friend Expected<TlsStream, TlsFailure> connect_tls(std::string_view host, std::uint16_t port,
                                                     Clock::time_point until);
  friend Expected<TlsStream, TlsFailure> connect_plain(std::string_view host, std::uint16_t port,
                                                       Clock::time_point until);
  explicit TlsStream(std::unique_ptr<TlsConnection> c);
  std::unique_ptr<TlsConnection> conn_;
  std::shared_ptr<std::string> failure_;
};

// Connected (handed sockets, else dialed), TLS set up, by one step of the network time limit
// and never past `until`.
Expected<TlsStream, TlsFailure> connect_tls(std::string_view host, std::uint16_t port,
                                            TlsStream::Clock::time_point until = TlsStream::Clock::time_point::max());
// Connected as connect_tls connects, still in clear text: for a protocol's STARTTLS (start_tls).
Expected<TlsStream, TlsFailure> connect_plain(std::string_view host, std::uint16_t port,
                                              TlsStream::Clock::time_point until = TlsStream::Clock::time_point::max());

}  // namespace vx::postel
