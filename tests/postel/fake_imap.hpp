#pragma once
// A scripted IMAP server on a loopback port, for what a real server never sends: each client
// command is answered by the script line of its command word ("$T" stands for the client's tag),
// over TLS with the test CA's certificate or in plain text. An empty answer means silence: the
// connection stays open and mute until the server stops.

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vx::test {

class FakeImap {
 public:
  FakeImap(std::map<std::string, std::string> script, bool tls = true,
           std::string greeting = "* OK fake IMAP ready\r\n");
  ~FakeImap();
  int port() const { return port_; }
  // The command lines received so far.
  std::vector<std::string> received() const;

 private:
  void serve();

  std::map<std::string, std::string> script_;
  bool tls_;
  std::string greeting_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  mutable std::mutex mu_;
  std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace vx::test
