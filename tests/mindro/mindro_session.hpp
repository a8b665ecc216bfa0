#pragma once
// A real `valtrix --headless` in a private home, logged in with a fresh account, for the
// assistant's end-to-end tests; plus a reader of the session keyring's entries.

#include <gtest/gtest.h>

#include <signal.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {

class MindroSession {
 public:
  explicit MindroSession(bool logged_in = true, std::vector<std::string> extra_env = {},
                         const std::string& email = "assistant@example.org")
      : env_(home_.env(with_defaults(std::move(extra_env)))), email_(email) {
    start();
    if (!logged_in) return;
    auto r = client_->call("cmd_auth_create_user",
                           Json{{"email", email}, {"displayName", "Assistant"}, {"password", kSessionPassword}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }

  // Ends the process and starts another on the same home, logged in again: what the store and the
  // credential store keep is found again.
  void restart() {
    if (client_->finish(std::chrono::seconds(20)) != 0) ADD_FAILURE() << "the process did not end cleanly";
    client_.reset();
    start();
    auto r = client_->call("cmd_auth_login", Json{{"email", email_}, {"password", kSessionPassword}});
    if (!r.ok) ADD_FAILURE() << "login after the restart failed: " << r.raw;
  }

  // Kills the process at once (as a crash or a power cut would end it), then starts another and
  // logs in again.
  void kill_and_restart() {
    ::kill(client_->pid(), SIGKILL);
    (void)client_->finish(std::chrono::seconds(20));
    client_.reset();
    start();
    auto r = client_->call("cmd_auth_login", Json{{"email", email_}, {"password", kSessionPassword}});
    if (!r.ok) ADD_FAILURE() << "login after the kill failed: " << r.raw;
  }

  Reply call(const std::string& cmd, const Json& args = Json::object()) { return client_->call(cmd, args); }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_->call(cmd, args);
    if (!r.ok) {
      ADD_FAILURE() << cmd << " failed: " << r.raw.substr(0, 400);
      return nullptr;
    }
    return r.value;
  }
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_->call(cmd, args);
    if (r.ok) {
      ADD_FAILURE() << cmd << " succeeded: " << r.raw.substr(0, 400);
      return nullptr;
    }
    return r.value;
  }
  HeadlessClient& client() { return *client_; }

  // Every file of the private home (logs, console output) concatenated, for secret scans.
  std::string all_files() const {
    std::string out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(home_.home)) {
      if (e.is_regular_file()) out += read_file(e.path());
    }
    return out;
  }

 private:
  static std::vector<std::string> with_defaults(std::vector<std::string> extra) {
    // Loopback fakes are reached directly, whatever proxy the machine has. The MCP server's first
    // port is the system's choice: test processes running side by side do not queue for one port.
    extra.insert(extra.begin(), {"NO_PROXY=127.0.0.1,localhost", "no_proxy=127.0.0.1,localhost", "SPDLOG_LEVEL=debug",
                                 "VALTRIX_TEST_MCP_PORT=0"});
    return extra;
  }

  void start() { client_ = std::make_unique<HeadlessClient>(env_, std::vector<std::string>{}, stderr_path()); }
  std::string stderr_path() const { return (home_.home / "stderr.log").string(); }

  static constexpr const char* kSessionPassword = "un mot de passe assez long";
  PrivateHome home_;
  std::vector<std::string> env_;
  std::string email_;
  std::unique_ptr<HeadlessClient> client_;
};

inline Json mindro_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

// The entries of the session keyring under a service: user name -> secret.
inline std::map<std::string, std::string> keyring_entries(const std::string& service) {
  std::map<std::string, std::string> out;
  std::string cmd = "secret-tool search --all service '" + service + "' 2>&1";
  // Other test processes share the session keyring: an item deleted while the search walks the
  // list fails that search, so it is asked again.
  std::string text;
  for (int attempt = 0; attempt < 10; ++attempt) {
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    text.clear();
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, p)) text.append(buf, n);
    if (::pclose(p) == 0) break;
  }
  std::string user, secret;
  auto flush = [&] {
    if (!user.empty()) out[user] = secret;
    user.clear();
    secret.clear();
  };
  std::size_t pos = 0;
  while (pos < text.size()) {
    auto end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    if (line.starts_with("[")) flush();
    if (line.starts_with("secret = ")) secret = line.substr(9);
    if (line.starts_with("attribute.user = ")) user = line.substr(17);
  }
  flush();
  return out;
}

}  // namespace vx::test
