#pragma once
// One headless start of the application for the mail tests, logged in unless asked otherwise,
// trusting the test CA; the accounts saved point at servers on 127.0.0.1.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "mail_servers.hpp"
#include "support/headless_client.hpp"

namespace vx::test {

inline const char* kLogin = "un mot de passe assez long";

inline std::string shell_out(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[512];
  while (std::fgets(buf, sizeof buf, p) != nullptr) out += buf;
  ::pclose(p);
  return out;
}

inline std::string keyring_secret(const std::string& id) {
  return shell_out("secret-tool lookup service valtrix-postel user " + id + " 2>/dev/null");
}

inline std::vector<std::string> with_ca(std::vector<std::string> env) {
  env.insert(env.begin(), "SSL_CERT_FILE=" + MailCa::get().ca_file);
  return env;
}

class Session {
 public:
  explicit Session(bool logged_in = true, std::vector<std::string> env = {})
      : client_(home_.env(with_ca(std::move(env))), {}, home_.tmp / "stderr.log") {
    if (!logged_in) return;
    auto r = client_.call("cmd_auth_create_user",
                          Json{{"email", "mail@example.org"}, {"displayName", "Mail"}, {"password", kLogin}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }
  Reply call(const std::string& cmd, const Json& args = Json::object()) { return client_.call(cmd, args); }
  Reply call(const std::string& cmd, const Json& args, std::chrono::milliseconds timeout) {
    return client_.call(cmd, args, "", timeout);
  }
  long send(const std::string& cmd, const Json& args) { return client_.send(cmd, args); }
  // The events the application sent so far.
  std::vector<Json> events() const { return client_.events(); }
  Reply wait(long id, std::chrono::milliseconds timeout) { return client_.wait(id, timeout); }
  // A field of the process's /proc status in kB ("VmHWM": its peak resident memory); -1 if absent.
  long status_kb(const std::string& field) const {
    std::ifstream f("/proc/" + std::to_string(client_.pid()) + "/status");
    for (std::string line; std::getline(f, line);) {
      if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    }
    return -1;
  }
  // Starts the peak of the process's resident memory (VmHWM) again from what it holds now; false
  // when the kernel does not allow it.
  bool reset_peak() const {
    std::ofstream f("/proc/" + std::to_string(client_.pid()) + "/clear_refs");
    f << "5";
    f.close();
    return static_cast<bool>(f);
  }
  // The application's child processes still there (not yet reaped included).
  std::vector<int> children() const {
    std::vector<int> out;
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream f(e.path() / "stat");
      std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
      const auto close = stat.rfind(')');
      if (close == std::string::npos) continue;
      std::istringstream rest(stat.substr(close + 2));
      std::string state;
      int ppid = 0;
      rest >> state >> ppid;
      if (ppid == client_.pid()) out.push_back(std::stoi(name));
    }
    return out;
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw.substr(0, 400);
    return r.ok ? r.value : Json(nullptr);
  }
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " succeeded: " << r.raw.substr(0, 400);
    return r.ok ? Json(nullptr) : r.value;
  }
  // The process's memory map (which libraries it has loaded so far).
  std::string maps() const {
    std::ifstream f("/proc/" + std::to_string(client_.pid()) + "/maps");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string stderr_text() const {
    std::ifstream f(home_.tmp / "stderr.log");
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
  }
  std::string save(int imap_port, int smtp_port, const std::string& password, const std::string& name = "Compte") {
    Json input{
        {"email", DovecotServer::kUser}, {"displayName", name},   {"imapHost", "127.0.0.1"}, {"imapPort", imap_port},
        {"smtpHost", "127.0.0.1"},       {"smtpPort", smtp_port}, {"useTls", false}};
    Json a = ok("cmd_postel_save_account", {{"input", input}, {"password", password}});
    return a.is_object() ? a["id"].get<std::string>() : std::string();
  }

 private:
  PrivateHome home_;
  HeadlessClient client_;
};

}  // namespace vx::test
