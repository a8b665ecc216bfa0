// The dashboards' engine child as the application's sessions start and end it, through the real
// executable: started as a login begins, ended when the login is refused or the session ends,
// and serving the session's first statement.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;

// The engine children of process `parent` (their command name, cut to 15 bytes by the system).
std::set<int> engine_children(int parent) {
  std::set<int> out;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const auto open = stat.find('('), close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close + 4 >= stat.size()) continue;
    if (stat.substr(open + 1, close - open - 1) != "valtrix-analyti") continue;
    // After the name: " S <ppid> ...", the state first.
    if (std::stoi(stat.substr(close + 4)) == parent) out.insert(std::stoi(name));
  }
  return out;
}

// The children once they are `wanted`, or as they are after a few seconds.
std::set<int> children_become(int parent, const std::function<bool(const std::set<int>&)>& wanted) {
  std::set<int> now = engine_children(parent);
  for (int i = 0; i < 250 && !wanted(now); ++i) {
    std::this_thread::sleep_for(20ms);
    now = engine_children(parent);
  }
  return now;
}

// A login sent, and the engine children seen while it derives the key, until it answers.
std::set<int> children_during(HeadlessClient& app, const std::string& password, bool& ok) {
  const long id = app.send("cmd_auth_login", {{"email", "moteur@example.org"}, {"password", password}});
  std::set<int> seen = children_become(app.pid(), [](const std::set<int>& c) { return !c.empty(); });
  ok = app.wait(id).ok;
  return seen;
}

TEST(EngineAtLogin, StartsWithTheLoginAndEndsWithARefusalOrTheSession) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the engine child cannot start instrumented under its limits";
#endif
  PrivateHome home;
  HeadlessClient app{home.env()};
  const std::string password = "un mot de passe assez long";
  ASSERT_TRUE(app.call("cmd_auth_create_user",
                       {{"email", "moteur@example.org"}, {"displayName", "Moteur"}, {"password", password}})
                  .ok);
  ASSERT_TRUE(app.call("cmd_auth_logout").ok);
  EXPECT_TRUE(children_become(app.pid(), [](const std::set<int>& c) { return c.empty(); }).empty());

  bool ok = true;
  const std::set<int> refused = children_during(app, "pas le bon mot de passe", ok);
  EXPECT_FALSE(ok);
  EXPECT_EQ(refused.size(), 1u) << "a child starts as the login begins";
  EXPECT_TRUE(children_become(app.pid(), [](const std::set<int>& c) { return c.empty(); }).empty())
      << "the refused login's child is still there";

  const std::set<int> at_login = children_during(app, password, ok);
  ASSERT_TRUE(ok);
  ASSERT_EQ(at_login.size(), 1u);
  const int child = *at_login.begin();
  auto r = app.call("cmd_bi_query", {{"input", {{"sql", "SELECT 42 AS n"}}}});
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value["rows"], Json::parse("[[42]]"));
  // Had the statement gone to another child, the login's would have ended, not being the
  // session's: it is kept for the next statement, beside the next session's spare.
  const std::set<int> after = children_become(app.pid(), [](const std::set<int>& c) { return c.size() == 2; });
  EXPECT_EQ(after.count(child), 1u) << "the first statement did not go to the child started at the login";
  EXPECT_EQ(after.size(), 2u);

  ASSERT_TRUE(app.call("cmd_auth_logout").ok);
  EXPECT_TRUE(children_become(app.pid(), [](const std::set<int>& c) { return c.empty(); }).empty());
  app.finish();
}

}  // namespace
}  // namespace vx::test
