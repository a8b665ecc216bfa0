#pragma once
// A WebDAV server of the test's own: `rclone serve webdav` on 127.0.0.1, plain http (which the DAV
// room reaches on loopback addresses only), one user with a password, serving a throw-away folder.
// The port is the one rclone took (it is asked for port 0 and its log says which); stop() and
// start() again keep the folder and the port: a server that went away and came back.

#include <filesystem>
#include <string>

#include "support/headless_client.hpp"

namespace vx::test {

class RcloneServer {
 public:
  static constexpr const char* kUser = "dominique";
  static constexpr const char* kPassword = "mot de passe du serveur";

  RcloneServer();
  ~RcloneServer();
  RcloneServer(const RcloneServer&) = delete;
  RcloneServer& operator=(const RcloneServer&) = delete;
  void start();
  void stop();
  int port() const { return port_; }
  // "http://127.0.0.1:<port>/"
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  // The folder served, as the server's disk holds it.
  std::filesystem::path served() const { return std::filesystem::path(dir_.path()) / "servi"; }
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
};

}  // namespace vx::test
