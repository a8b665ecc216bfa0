#pragma once
// A real `valtrix --headless` in a private home folder, optionally logged in with a fresh account,
// for end-to-end tests of the file manager's commands on real temporary folders.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {

class FilraSession {
 public:
  explicit FilraSession(bool logged_in = true, std::vector<std::string> env = {})
      : client_(home_.env(with_defaults(std::move(env))), {}, (home_.home / "stderr.log").string()) {
    std::filesystem::create_directories(work_);
    if (!logged_in) return;
    auto r = client_.call("cmd_auth_create_user", Json{{"email", "fichiers@example.org"},
                                                       {"displayName", "Fichiers"},
                                                       {"password", "un mot de passe assez long"}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }

  Reply call(const std::string& cmd, const Json& args = Json::object()) { return client_.call(cmd, args); }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    if (!r.ok) {
      ADD_FAILURE() << cmd << " failed: " << r.raw;
      return nullptr;
    }
    return r.value;
  }
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    if (r.ok) {
      ADD_FAILURE() << cmd << " succeeded: " << r.raw.substr(0, 300);
      return nullptr;
    }
    return r.value;
  }

  HeadlessClient& client() { return client_; }
  const std::filesystem::path& home() const { return home_.home; }
  // A folder for the test's files, outside the application's data.
  const std::filesystem::path& work() const { return work_; }
  std::string stderr_text() const { return read_file(home_.home / "stderr.log"); }

 private:
  static std::vector<std::string> with_defaults(std::vector<std::string> env) {
    // No cloud folder of the machine's own environment leaks in.
    env.insert(env.begin(), {"OneDrive", "OneDriveConsumer", "OneDriveCommercial"});
    return env;
  }

  PrivateHome home_;
  std::filesystem::path work_ = home_.home / "travail";
  HeadlessClient client_;
};

inline Json filra_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::test
