#pragma once
// A scripted IMAP server on a loopback port, for what a real server never sends: each client
// command is answered by the script line of its command word ("$T" stands for the client's tag),
// over TLS with the test CA's certificate or in plain text. An empty answer means silence: the
// connection stays open and mute until the server stops. A stream writes an answer piece by piece
// (one too large to hold, or one sent slowly) until it is done or the client has gone. With `smtp`
// the command word is the line's first word ("EHLO host"), for a scripted SMTP server; after a 354
// reply the lines of the message are taken without answer up to the line ".", which is answered
// by the script line "." (kClose there closes the connection instead).

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

// Sends one piece; false once the client has gone or the server stops.
using Send = std::function<bool(std::string_view)>;
// A streamed answer gets the client's tag (for its tagged line).
using Stream = std::function<void(const Send&, const std::string& tag)>;

inline constexpr const char* kClose = "$CLOSE";

struct FakeScript {
  std::map<std::string, std::string> replies;
  std::map<std::string, Stream> streams;  // tried before `replies`
  std::string greeting = "* OK fake IMAP ready\r\n";
  Stream greeting_stream;                 // in place of `greeting` when set
  bool tls = true;
  bool smtp = false;
};

class FakeImap {
 public:
  FakeImap(std::map<std::string, std::string> script, bool tls = true,
           std::string greeting = "* OK fake IMAP ready\r\n");
  explicit FakeImap(FakeScript script);
  ~FakeImap();
  int port() const { return port_; }
  // The command lines received so far.
  std::vector<std::string> received() const;

 private:
  void serve();

  FakeScript script_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace vx::test
