// Backups, lineage and database commands end to end, through real `valtrix --headless` processes.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>

#include "db/pool.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {
namespace fs = std::filesystem;
using test::HeadlessClient;
using test::TempDir;

// Each name gets its own home and data folder under one temporary folder, so "a" and "b" act as
// two separate machines while a backup file placed beside them stays within reach of both.
std::vector<std::string> env_for(const TempDir& dir, const std::string& name) {
  fs::create_directories(dir / (name + "/home"));
  fs::create_directories(dir / (name + "/xdg"));
  return {"HOME=" + (dir / (name + "/home")), "XDG_DATA_HOME=" + (dir / (name + "/xdg"))};
}

// Builds the whole expected error, so comparing with it checks the kind and the exact message
// together.
Json invalid_input(const std::string& m) { return {{"kind", "InvalidInput"}, {"message", m}}; }

// The unsigned char parameter matters: toupper is undefined for negative values, which a plain
// char can hold.
std::string upper(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return s;
}

TEST(StoreEndToEnd, LineageAndDatabaseCommands) {
  TempDir dir;
  HeadlessClient app(env_for(dir, "a"));
  // Before login the tenant commands and the health check refuse with the same kind but different
  // messages, so both texts are pinned.
  const Json no_tenant = {{"kind", "PermissionDenied"}, {"message", "no active tenant context (login required)"}};
  EXPECT_EQ(app.call("cmd_lineage_list", {{"kind", "scribo"}}).value, no_tenant);
  EXPECT_EQ(app.call("cmd_db_get_user", {{"id", "x"}}).value, no_tenant);
  EXPECT_EQ(app.call("cmd_db_health_check").value,
            Json({{"kind", "PermissionDenied"}, {"message", "Session requise — utilisateur non authentifié"}}));

  auto created = app.call("cmd_auth_create_user", {{"email", "a@b.fr"}, {"displayName", "A"}, {"password", "pw"}});
  ASSERT_TRUE(created.ok) << created.raw;
  const std::string user_id = created.value["profile"]["user_id"];

  // The expected version comes from the program's own constant, so a new migration does not break
  // this test. A new database must already be at that version.
  EXPECT_EQ(app.call("cmd_db_health_check").value, Json({{"schema_version", LATEST_SCHEMA_VERSION},
                                                         {"latest_schema_version", LATEST_SCHEMA_VERSION},
                                                         {"ok", true}}));

  const Json record = {{"id", user_id}, {"display_name", "A"}, {"email", "a@b.fr"}};
  std::string simple = std::regex_replace(user_id, std::regex("-"), "");
  // Five spellings of one UUID: hyphenated, upper case, 32 bare digits, in braces and as a URN.
  // They must find the same user, and the record carries the id in its usual lower-case form
  // whichever was sent.
  for (const std::string& form : {user_id, upper(user_id), simple, "{" + user_id + "}", "urn:uuid:" + user_id}) {
    auto r = app.call("cmd_db_get_user", {{"id", form}});
    ASSERT_TRUE(r.ok) << form << ": " << r.raw;
    EXPECT_EQ(r.value, record) << form;
  }
  // A well-formed id that matches nobody answers null, not an error.
  EXPECT_TRUE(app.call("cmd_db_get_user", {{"id", "01890a5d-ac96-774b-bcce-b302099a8057"}}).value.is_null());
  // Dropping the first digit leaves 35 characters, which is no accepted form, so this one is an
  // error.
  auto bad = app.call("cmd_db_get_user", {{"id", user_id.substr(1)}});
  ASSERT_FALSE(bad.ok);
  EXPECT_EQ(bad.value["kind"], "InvalidInput");
  // Searching backwards from position 0 can only match at the start, so this is a prefix test; the
  // detail after the prefix is left free.
  EXPECT_EQ(bad.value["message"].get<std::string>().rfind("invalid uuid: ", 0), 0u);

  auto rec = [&](const std::string& kind, const std::string& doc, const std::string& origin, const std::string& aud) {
    return app.call("cmd_lineage_record",
                    {{"kind", kind}, {"documentId", doc}, {"originId", origin}, {"audience", aud}});
  };
  std::string accented200, accented201;
  // Each é takes two bytes in UTF-8, so 200 of them are 400 bytes. This text is accepted further
  // down and the one with 201 refused, which shows the limit counts characters and not bytes.
  for (int i = 0; i < 200; ++i) accented200 += "é";
  accented201 = accented200 + "é";
  // Ends inside the opening quote; each case adds the rejected kind and the closing quote.
  const std::string kinds = R"(lineage kind must be one of ["scribo", "celva", "deck"], got ')";
  struct Case {
    std::string kind, doc, origin, audience;
    Json want;
  };
  // Kinds must match exactly, including case and spaces. The "nope" row also names the same
  // document twice and still gets the kind message, so the kind is checked first. An empty origin
  // gets the same message as an empty document.
  const Case refusals[] = {
      {"Scribo", "d2", "d1", "board", invalid_input(kinds + "Scribo'")},
      {" scribo", "d2", "d1", "board", invalid_input(kinds + " scribo'")},
      {"nope", "d1", "d1", "board", invalid_input(kinds + "nope'")},
      {"scribo", "", "d1", "board", invalid_input("empty document id")},
      {"scribo", "d1", "", "board", invalid_input("empty document id")},
      {"scribo", "d1", "d1", "board", invalid_input("a document cannot be derived from itself")},
      {"scribo", "d2", "d1", "  ", invalid_input("audience is empty or too long")},
      {"scribo", "d2", "d1", accented201, invalid_input("audience is empty or too long")},
  };
  for (const auto& c : refusals) {
    auto r = rec(c.kind, c.doc, c.origin, c.audience);
    ASSERT_FALSE(r.ok) << c.kind << "/" << c.doc;
    EXPECT_EQ(r.value, c.want) << c.kind << "/" << c.doc;
  }
  // The next call records the same kind and document with another origin and replaces this row,
  // which is why the list below has one entry, from d3. The deck record for d2 stays apart, so a
  // row is identified by its kind and document together.
  ASSERT_TRUE(rec("scribo", "d2", "d1", "board").ok);
  ASSERT_TRUE(rec("scribo", "d2", "d3", "  comité ").ok);
  ASSERT_TRUE(rec("deck", "d2", "d1", accented200).ok);
  auto scribo = app.call("cmd_lineage_list", {{"kind", "scribo"}});
  ASSERT_TRUE(scribo.ok) << scribo.raw;
  ASSERT_EQ(scribo.value.size(), 1u);
  EXPECT_EQ(scribo.value[0]["origin_id"], "d3");
  // The spaces around the audience are removed before it is stored.
  EXPECT_EQ(scribo.value[0]["audience"], "comité");
  // Field order is part of the reply: sorted by name, audience would come first.
  auto first_key = scribo.value[0].items().begin();
  EXPECT_EQ(first_key.key(), "document_id");
  EXPECT_EQ(app.call("cmd_lineage_list", {{"kind", "deck"}}).value.size(), 1u);
  // A known kind without records gives an empty list, while an unknown one below gives an error.
  EXPECT_EQ(app.call("cmd_lineage_list", {{"kind", "celva"}}).value, Json::array());
  EXPECT_EQ(app.call("cmd_lineage_list", {{"kind", "Deck"}}).value, invalid_input(kinds + "Deck'"));
}

TEST(StoreEndToEnd, BackupCreateInspectRestore) {
  TempDir dir;
  // Nothing in the test creates this subfolder, so making the backup has to.
  const std::string backup = dir / "sauvegardes/mon.valtrix-backup";
  std::string user_id;
  {
    HeadlessClient app(env_for(dir, "a"));
    auto created = app.call("cmd_auth_create_user", {{"email", "a@b.fr"}, {"displayName", "A"}, {"password", "pw"}});
    ASSERT_TRUE(created.ok) << created.raw;
    user_id = created.value["profile"]["user_id"];
    ASSERT_TRUE(app.call("cmd_lineage_record",
                         {{"kind", "celva"}, {"documentId", "s2"}, {"originId", "s1"}, {"audience", "direction"}})
                    .ok);
    auto made = app.call("cmd_backup_create", {{"destPath", backup}});
    ASSERT_TRUE(made.ok) << made.raw;
    EXPECT_EQ(made.value["path"], backup);
    EXPECT_EQ(made.value["fileSize"], fs::file_size(backup));
    // Only the path is passed: the creation time and the format version are read without giving a
    // password.
    auto inspected = app.call("cmd_backup_inspect", {{"path", backup}});
    ASSERT_TRUE(inspected.ok) << inspected.raw;
    EXPECT_EQ(inspected.value["createdAt"], made.value["createdAt"]);
    EXPECT_EQ(inspected.value["formatVersion"], 1);
    auto keys = inspected.value.items().begin();
    EXPECT_EQ(keys.key(), "createdAt");
    auto autob = app.call("cmd_backup_auto", {{"dir", dir / "sauvegardes"}, {"keep", 3}});
    ASSERT_TRUE(autob.ok) << autob.raw;
    EXPECT_EQ(autob.value["removed"], 0);
    EXPECT_TRUE(fs::exists(backup));  // a manual backup is never pruned
    EXPECT_EQ(app.finish(), 0);
  }
  // A machine without any database: the backup rebuilds the installation and logs the user in.
  HeadlessClient fresh(env_for(dir, "b"));
  // The trailing space makes the password wrong. As a restore is refused once a database exists,
  // the success that follows also shows that this failed attempt left none behind.
  auto wrong = fresh.call("cmd_backup_restore", {{"path", backup}, {"secret", "pw "}, {"useRecovery", false}});
  EXPECT_EQ(wrong.value, invalid_input("Mot de passe incorrect pour cette sauvegarde"));
  auto restored = fresh.call("cmd_backup_restore", {{"path", backup}, {"secret", "pw"}, {"useRecovery", false}});
  ASSERT_TRUE(restored.ok) << restored.raw;
  EXPECT_EQ(restored.value["user_id"], user_id);
  // Works without a login call, since the restore itself opened the session, and the row shows
  // that the data came along with the account.
  auto rows = fresh.call("cmd_lineage_list", {{"kind", "celva"}});
  ASSERT_TRUE(rows.ok) << rows.raw;
  ASSERT_EQ(rows.value.size(), 1u);
  EXPECT_EQ(rows.value[0]["origin_id"], "s1");
  EXPECT_TRUE(fresh.call("cmd_db_health_check").value["ok"].get<bool>());
  EXPECT_EQ(fresh.call("cmd_auth_is_first_launch").value, false);
  // A second restore must not overwrite the installation, even with the right password.
  auto again = fresh.call("cmd_backup_restore", {{"path", backup}, {"secret", "pw"}, {"useRecovery", false}});
  ASSERT_FALSE(again.ok);
  EXPECT_EQ(again.value["message"].get<std::string>().rfind("Une base VALTRIX existe déjà", 0), 0u);
  ASSERT_TRUE(fresh.call("cmd_auth_logout").ok);
  // The original password works for an ordinary login too, so the restored keys do not depend on
  // the session that the restore opened.
  EXPECT_TRUE(fresh.call("cmd_auth_login", {{"email", "a@b.fr"}, {"password", "pw"}}).ok);
}

}  // namespace
}  // namespace vx
