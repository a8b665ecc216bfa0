#pragma once
// A real `valtrix --headless` in a private home folder, optionally logged in with a fresh account,
// for end-to-end tests of the writing modules' commands.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {

class ScriboSession {
 public:
  explicit ScriboSession(bool logged_in = true) : client_(home_.env(), {}, (home_.home / "stderr.log").string()) {
    if (!logged_in) return;
    auto r = client_.call(
        "cmd_auth_create_user",
        Json{{"email", "autrice@example.org"}, {"displayName", "Autrice"}, {"password", "un mot de passe assez long"}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }

  Reply call(const std::string& cmd, const Json& args = Json::object()) { return client_.call(cmd, args); }

  // The success value; a failure is reported and gives null.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    if (!r.ok) {
      ADD_FAILURE() << cmd << " failed: " << r.raw;
      return nullptr;
    }
    return r.value;
  }

  // The error value; a success is reported and gives null.
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    if (r.ok) {
      ADD_FAILURE() << cmd << " succeeded: " << r.raw.substr(0, 300);
      return nullptr;
    }
    return r.value;
  }

  Json create_document(const std::string& title, const std::string& content_json = R"({"type":"doc"})",
                       const Json& content_text = nullptr) {
    Json input{{"title", title}, {"content_json", content_json}};
    if (!content_text.is_null()) input["content_text"] = content_text;
    return ok("cmd_scribo_create_document", Json{{"input", input}});
  }

  HeadlessClient& client() { return client_; }

  // Waits (up to two seconds) for the child's console log to hold `text`.
  bool logged(const std::string& text) {
    for (int i = 0; i < 40; ++i) {
      if (read_file(home_.home / "stderr.log").find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  const std::filesystem::path& data_dir() const { return data_dir_; }

 private:
  PrivateHome home_;
  std::filesystem::path data_dir_ = home_.data_home / "tech.valtrix.desktop";
  HeadlessClient client_;
};

// One logged-in session for a whole test suite, started before its first test and ended after
// its last.
class SharedScriboSession : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { session_ = new ScriboSession(); }
  static void TearDownTestSuite() {
    delete session_;
    session_ = nullptr;
  }
  ScriboSession& s() { return *session_; }

 private:
  inline static ScriboSession* session_ = nullptr;
};

inline Json store_error(const char* kind, const std::string& message) {
  return Json{{"kind", kind}, {"message", message}};
}

}  // namespace vx::test
