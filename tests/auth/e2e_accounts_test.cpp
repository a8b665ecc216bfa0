// The account commands end to end, through a real `valtrix --headless` process.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {
namespace fs = std::filesystem;
using test::HeadlessClient;
using test::read_file;
using test::TempDir;

// Points both variables into the temporary folder, so the process keeps its data away from the
// real home of whoever runs the tests. Two processes started with the same folder get the same
// paths and so see the same installation.
std::vector<std::string> env_for(const TempDir& dir) {
  fs::create_directories(dir / "home");
  fs::create_directories(dir / "xdg");
  return {"HOME=" + (dir / "home"), "XDG_DATA_HOME=" + (dir / "xdg")};
}

// The data folder the process chose: the one folder holding "valtrix.db" under the temp dir.
fs::path find_data_dir(const TempDir& dir) {
  // Searches the whole tree, so the tests need not know which subfolder the program picks under
  // its data home.
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (e.path().filename() == "valtrix.db") return e.path().parent_path();
  }
  // An empty path means no database was found; callers assert on that before building paths from
  // it.
  return {};
}

TEST(AccountsEndToEnd, FullAccountLifecycle) {
  TempDir dir;
  HeadlessClient app(env_for(dir), {}, dir / "stderr.log");

  auto first = app.call("cmd_auth_is_first_launch");
  ASSERT_TRUE(first.ok) << first.raw;
  EXPECT_EQ(first.value, true);

  // The address carries outer spaces and a capital on purpose: the profile must come back trimmed
  // and in lower case. The requestId is what marks the later calls as the same submission.
  Json create_args = {
      {"email", " Alice@Exemple.fr "}, {"displayName", "Alice"}, {"password", "pw-1"}, {"requestId", "create-1"}};
  auto created = app.call("cmd_auth_create_user", create_args);
  ASSERT_TRUE(created.ok) << created.raw;
  ASSERT_TRUE(created.value.is_object());
  auto keys = created.value.items().begin();
  EXPECT_EQ(keys.key(), "profile");
  const Json profile = created.value["profile"];
  const std::string phrase = created.value["recovery_phrase"];
  EXPECT_TRUE(std::regex_match(phrase, std::regex("([a-z]+ ){23}[a-z]+"))) << phrase;
  EXPECT_EQ(profile["email"], "alice@exemple.fr");
  // The third group has to start with 7, the mark of a version 7 UUID.
  EXPECT_TRUE(std::regex_match(profile["user_id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[0-9a-f]{4}-[0-9a-f]{12}")));

  // The same submission again answers the first result.
  auto repeated = app.call("cmd_auth_create_user", create_args);
  ASSERT_TRUE(repeated.ok) << repeated.raw;
  // Equality covers the user id and the recovery phrase, so the repeat can neither make a second
  // account nor issue a new phrase.
  EXPECT_EQ(repeated.value, created.value);
  EXPECT_EQ(app.call("cmd_auth_is_first_launch").value, false);

  fs::path data = find_data_dir(dir);
  ASSERT_FALSE(data.empty());
  // Taken before the failed login, to prove below that a refusal leaves the key file byte for byte
  // the same.
  std::string envelopes_before = read_file(data / "auth" / "key_envelopes.json");

  // The password differs only by a trailing space: unlike the address, it is not trimmed.
  auto wrong = app.call("cmd_auth_login", {{"email", "alice@exemple.fr"}, {"password", "pw-1 "}});
  ASSERT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value, Json::parse(R"({"kind":"InvalidCredentials"})"));
  EXPECT_EQ(read_file(data / "auth" / "key_envelopes.json"), envelopes_before);
  // Creating the account opened a session, and a failed login does not close it.
  EXPECT_EQ(app.call("cmd_auth_is_authenticated").value, true);

  auto logged = app.call("cmd_auth_login", {{"email", "ALICE@exemple.fr"}, {"password", "pw-1"}});
  ASSERT_TRUE(logged.ok) << logged.raw;
  EXPECT_EQ(logged.value, profile);
  auto got = app.call("cmd_auth_get_profile");
  ASSERT_TRUE(got.ok) << got.raw;
  EXPECT_EQ(got.value, profile);

  auto changed = app.call("cmd_auth_change_password", {{"oldPassword", "pw-1"}, {"newPassword", "pw-2"}});
  ASSERT_TRUE(changed.ok) << changed.raw;
  EXPECT_TRUE(changed.value.is_null());

  auto out = app.call("cmd_auth_logout");
  ASSERT_TRUE(out.ok) << out.raw;
  EXPECT_EQ(app.call("cmd_auth_is_authenticated").value, false);
  auto no_session = app.call("cmd_auth_get_profile");
  EXPECT_EQ(no_session.value, Json::parse(R"({"kind":"SessionRequired"})"));
  // Logging out with no session open succeeds as well.
  EXPECT_TRUE(app.call("cmd_auth_logout").ok);

  // After the change the old password must stop working, not merely be joined by the new one.
  EXPECT_FALSE(app.call("cmd_auth_login", {{"email", "alice@exemple.fr"}, {"password", "pw-1"}}).ok);
  auto relogged = app.call("cmd_auth_login", {{"email", "alice@exemple.fr"}, {"password", "pw-2"}});
  ASSERT_TRUE(relogged.ok) << relogged.raw;

  // Each space becomes a newline, a tab and a space, as in a phrase pasted from a wrapped note. It
  // is the phrase from creation, so it also has to survive the password change.
  std::string typed = "  " + std::regex_replace(phrase, std::regex(" "), "\n\t ") + "\n";
  auto restored = app.call("cmd_auth_restore_with_recovery", {{"recoveryPhrase", typed}, {"newPassword", "pw-3"}});
  ASSERT_TRUE(restored.ok) << restored.raw;
  EXPECT_EQ(restored.value, profile);
  ASSERT_TRUE(app.call("cmd_auth_logout").ok);
  // Restoring replaces the password: pw-2 is refused and only pw-3 opens the account.
  EXPECT_FALSE(app.call("cmd_auth_login", {{"email", "alice@exemple.fr"}, {"password", "pw-2"}}).ok);
  auto third = app.call("cmd_auth_login", {{"email", "alice@exemple.fr"}, {"password", "pw-3"}});
  ASSERT_TRUE(third.ok) << third.raw;

  // A repeat after a logout still answers the first result, without opening a session.
  ASSERT_TRUE(app.call("cmd_auth_logout").ok);
  // The arguments still hold pw-1 although the password is now pw-3, so the answer cannot depend
  // on the old password still being valid.
  auto late_repeat = app.call("cmd_auth_create_user", create_args);
  ASSERT_TRUE(late_repeat.ok) << late_repeat.raw;
  EXPECT_EQ(late_repeat.value, created.value);
  EXPECT_EQ(app.call("cmd_auth_is_authenticated").value, false);

  // Both fields are null, so there is nothing to update, yet the missing session is still
  // reported.
  auto upd = app.call("cmd_auth_update_profile", {{"displayName", nullptr}, {"email", nullptr}});
  EXPECT_EQ(upd.value, Json::parse(R"({"kind":"SessionRequired"})"));
  // The process has to end first, so that the log read next is complete.
  EXPECT_EQ(app.finish(), 0);
  EXPECT_EQ(read_file(dir / "stderr.log").find(phrase), std::string::npos) << "the phrase must never be logged";
}

// The refusals before any account exists are replies written down in tests/cases/auth.json.
TEST(AccountsEndToEnd, ADatabaseWithoutKeyFiles) {
  TempDir dir;
  {
    HeadlessClient app(env_for(dir));
    // Create once to learn where the data folder is, then take the key files away.
    ASSERT_TRUE(app.call("cmd_auth_create_user", {{"email", "a@b.c"}, {"displayName", "A"}, {"password", "x"}}).ok);
    // The first process must be gone before its files are touched, and before a second one opens
    // the same folder.
    EXPECT_EQ(app.finish(), 0);
  }
  fs::path data = find_data_dir(dir);
  ASSERT_FALSE(data.empty());
  // Only the key file goes; the database stays and can no longer be matched with any keys.
  fs::remove(data / "auth" / "key_envelopes.json");

  HeadlessClient app(env_for(dir));
  // First launch is reported although a database exists, so the answer follows the key file.
  EXPECT_EQ(app.call("cmd_auth_is_first_launch").value, true);
  auto created = app.call("cmd_auth_create_user", {{"email", "b@c.d"}, {"displayName", "B"}, {"password", "y"}});
  ASSERT_TRUE(created.ok) << created.raw;
  int orphans = 0;
  for (const auto& e : fs::directory_iterator(data)) {
    // Matches the old database moved aside under a numbered name, along with its -wal and -shm
    // companions.
    if (std::regex_match(e.path().filename().string(), std::regex(R"(valtrix\.db\.orphelin-\d+(-wal|-shm)?)")))
      ++orphans;
  }
  // A lower bound, because the companion files may or may not have existed at the time of the
  // move.
  EXPECT_GE(orphans, 1);
  EXPECT_TRUE(fs::exists(data / "valtrix.db"));
  EXPECT_TRUE(app.call("cmd_auth_login", {{"email", "b@c.d"}, {"password", "y"}}).ok);
}

}  // namespace
}  // namespace vx
