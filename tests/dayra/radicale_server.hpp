#pragma once
// A Radicale CalDAV server of the test's own on a free loopback port, plain http (which the
// calendar reaches on loopback addresses only), one user with a password, its collections in a
// throw-away folder. stop() and start() again keep the folder and the port: a server that went
// away and came back. The second client of its tests is python3-caldav (caldav_peer.py); the
// contacts' tests bring their own CardDAV client (run_peer).

#include <string>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {

class RadicaleServer {
 public:
  static constexpr const char* kUser = "camille";
  static constexpr const char* kPassword = "mot de passe de test";

  RadicaleServer();
  ~RadicaleServer();
  void start();
  void stop();
  int port() const { return port_; }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // caldav_peer.py with these arguments; its standard output, or a failure of the test.
  std::string peer(const std::vector<std::string>& args) const;
  // Another client script of the server (`script` from the source folder), given the server's
  // address, the user and the password, then `args`.
  std::string run_peer(const std::string& script, const std::vector<std::string>& args) const;
  std::string log() const;
  // Where the server keeps the items of a calendar of kUser (to fill one without the network).
  std::string calendar_folder(const std::string& name) const {
    return dir_ / ("collections/collection-root/" + std::string(kUser) + "/" + name);
  }

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace vx::test
