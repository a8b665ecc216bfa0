// Colours, search and the file operations through the real executable: the session rule, the
// recycle bin in a private home, the explorer with a stand-in opener, and the search index across
// a backup and its restore.

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "filra_session.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// The restore at the end of this file passes this as its secret, so it has to match the password
// under which the backup was made.
const char* kPassword = "un mot de passe assez long";

TEST(FilraTrash, MovesToTheHomeTrashAndDropsTheRows) {
  FilraSession s;
  auto dir = s.work() / "corbeille";
  fs::create_directories(dir / "dossier");
  write_file(dir / "note.txt", "x");
  write_file(dir / "dossier/dedans.txt", "y");
  s.ok("cmd_filra_scan_folder", {{"path", dir.string()}});
  // The subfolder needs its own scan, because scanning the parent gives it no folder row. Without
  // this, the null id expected for it after the deletion would hold from the start.
  s.ok("cmd_filra_scan_folder", {{"path", (dir / "dossier").string()}});
  EXPECT_EQ(s.ok("cmd_filra_delete_to_trash", {{"canonicalPath", (dir / "note.txt").string()}}), nullptr);
  EXPECT_EQ(s.ok("cmd_filra_delete_to_trash", {{"canonicalPath", (dir / "dossier").string()}}), nullptr);
  const auto trash = s.home() / ".local/share/Trash";
  // The layout is that of the freedesktop trash: the item goes under "files" and a record with the
  // same name plus ".trashinfo" goes under "info".
  EXPECT_TRUE(fs::exists(trash / "files/note.txt"));
  EXPECT_TRUE(fs::exists(trash / "files/dossier/dedans.txt"));
  EXPECT_TRUE(fs::exists(trash / "info/note.txt.trashinfo"));
  EXPECT_TRUE(fs::exists(trash / "info/dossier.trashinfo"));
  EXPECT_FALSE(fs::exists(dir / "note.txt"));
  EXPECT_EQ(s.ok("cmd_filra_resolve_file_id", {{"canonicalPath", (dir / "note.txt").string()}}), nullptr);
  EXPECT_EQ(s.ok("cmd_filra_resolve_folder_id", {{"canonicalPath", (dir / "dossier").string()}}), nullptr);
  // Trashing the contents must leave the parent's own row alone.
  EXPECT_TRUE(s.ok("cmd_filra_resolve_folder_id", {{"canonicalPath", dir.string()}}).is_string());
  EXPECT_EQ(s.err("cmd_filra_delete_to_trash", {{"canonicalPath", (dir / "absent").string()}}),
            filra_error("PathNotFound", (dir / "absent").string()));
}

TEST(FilraTrash, AnUnusableTrashFailsAndTheItemStays) {
  FilraSession s;
  auto dir = s.work() / "reste";
  fs::create_directories(dir);
  write_file(dir / "garde.txt", "x");
  s.ok("cmd_filra_scan_folder", {{"path", dir.string()}});
  // The trash folder cannot be made: a plain file stands where it should be.
  fs::create_directories(s.home() / ".local/share");
  write_file(s.home() / ".local/share/Trash", "pas un dossier");
  auto e = s.err("cmd_filra_delete_to_trash", {{"canonicalPath", (dir / "garde.txt").string()}});
  // Only the kind is fixed here; the message need only be a string.
  EXPECT_EQ(e["kind"], "TrashFailed") << e;
  EXPECT_TRUE(e["message"].is_string());
  EXPECT_EQ(read_file(dir / "garde.txt"), "x");
  // The row must outlive a failed move, otherwise the index would lose a file that is still on
  // disk.
  EXPECT_TRUE(s.ok("cmd_filra_resolve_file_id", {{"canonicalPath", (dir / "garde.txt").string()}}).is_string());
}

// A stand-in for the desktop's opener that writes its argument to a file.
class ExplorerTest : public ::testing::Test {
 protected:
  // The private bin folder comes first in PATH so that its xdg-open is found before an installed
  // one. The fallback is needed because building a std::string from the null that getenv returns
  // for an unset variable is undefined.
  ExplorerTest()
      : bin_(tmp_.path() + "/bin"),
        log_(tmp_.path() + "/opened.txt"),
        session_(true, {"PATH=" + bin_ + ":" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin"),
                        // No file manager answers on this bus.
                        "DBUS_SESSION_BUS_ADDRESS=unix:path=" + tmp_.path() + "/no-bus"}) {}
  // The script is written after the session object is constructed, which works as long as the
  // opener is looked up when a path is opened.
  void SetUp() override {
    fs::create_directories(bin_);
    write_file(bin_ + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log_ + "'\n");
    fs::permissions(bin_ + "/xdg-open", fs::perms::owner_all);
  }
  // The opener may write after the command has answered, so this polls 100 times at 20 ms, about
  // two seconds, and returns an empty string if nothing came. Removing the log after reading makes
  // the next call see only the next opening.
  std::string opened() {
    for (int i = 0; i < 100; ++i) {
      auto t = read_file(log_);
      if (!t.empty()) {
        fs::remove(log_);
        return t;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return "";
  }
  // Members are initialised in this order and the session's environment is built from the two
  // strings, which are built from the temporary folder. Moving the session up would make it read
  // strings not yet constructed.
  TempDir tmp_;
  std::string bin_, log_;
  FilraSession session_;
};

TEST_F(ExplorerTest, AFileOpensItsFolderAndAFolderItself) {
  // The space, "#" and "%" each need escaping in a file URI, giving %20, %23 and %25. An unescaped
  // "#" would start a fragment and cut the path short.
  auto dir = session_.work() / "a b#c%d";
  fs::create_directories(dir);
  write_file(dir / "lance-moi.sh", "#!/bin/sh\ntouch /tmp/should-not-run\n");
  fs::permissions(dir / "lance-moi.sh", fs::perms::owner_all);
  const std::string dir_uri = "file://" + fs::canonical(session_.work()).string() + "/a%20b%23c%25d";
  EXPECT_EQ(session_.ok("cmd_filra_open_in_os_explorer", {{"path", (dir / "lance-moi.sh").string()}}), nullptr);
  // The opener receives the folder and not the executable script, so opening a file must never
  // launch it.
  EXPECT_EQ(opened(), dir_uri + "\n");
  EXPECT_EQ(session_.ok("cmd_filra_open_in_os_explorer", {{"path", dir.string()}}), nullptr);
  EXPECT_EQ(opened(), dir_uri + "\n");
  EXPECT_EQ(session_.err("cmd_filra_open_in_os_explorer", {{"path", ""}}), filra_error("InvalidInput", "empty path"));
  EXPECT_EQ(session_.err("cmd_filra_open_in_os_explorer", {{"path", (dir / "absent").string()}}),
            filra_error("PathNotFound", (dir / "absent").string()));
  EXPECT_EQ(session_.err("cmd_filra_open_in_os_explorer", {{"path", "relatif"}})["kind"], "PathNotAllowed");
}

// Collecting into a set drops order and duplicates, so the searches below are compared by which
// names they find, not by rank.
std::set<std::string> names(const Json& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h["name"]);
  return out;
}

TEST(FilraSearchAcrossBackup, TheRestoredIndexFindsTheRightRows) {
  FilraSession s;
  auto dir = s.work() / "Écoles";
  fs::create_directories(dir);
  write_file(dir / "École primaire.txt", "x");
  write_file(dir / "budget.ods", "x");
  s.ok("cmd_filra_scan_folder", {{"path", dir.string()}});
  const Json all{{"kind", "all_disks"}};
  // "ecole prim" has to match "École primaire.txt", so the search ignores accents and case and
  // accepts the beginning of a word.
  EXPECT_EQ(names(s.ok("cmd_filra_search", {{"query", "ecole prim"}, {"scope", all}})),
            (std::set<std::string>{"École primaire.txt"}));
  const std::string backup = s.work().string() + "/copie.valtrix-backup";
  ASSERT_TRUE(s.ok("cmd_backup_create", {{"destPath", backup}}).is_object());
  // After the copy: a file goes away and another comes.
  fs::remove(dir / "budget.ods");
  // From here the live index and the backup differ in both directions, so a restore that kept or
  // merged later rows would be noticed.
  write_file(dir / "tardif.txt", "x");
  s.ok("cmd_filra_scan_folder", {{"path", dir.string()}});
  EXPECT_EQ(names(s.ok("cmd_filra_search", {{"query", "budget"}, {"scope", all}})), std::set<std::string>{});

  // This second process starts without a session and no login follows, so the searches below also
  // rely on the restore leaving one open.
  FilraSession fresh(false);
  ASSERT_TRUE(
      fresh.ok("cmd_backup_restore", {{"path", backup}, {"secret", kPassword}, {"useRecovery", false}}).is_object());
  EXPECT_EQ(names(fresh.ok("cmd_filra_search", {{"query", "budget"}, {"scope", all}})),
            (std::set<std::string>{"budget.ods"}));
  EXPECT_EQ(names(fresh.ok("cmd_filra_search", {{"query", "tardif"}, {"scope", all}})), std::set<std::string>{});
  // The restored rows keep the paths recorded by the first session, so the scope is that session's
  // folder and not one under the new work folder.
  auto below = fresh.ok("cmd_filra_search",
                        {{"query", "primaire"}, {"scope", {{"kind", "folder_recursive"}, {"value", dir.string()}}}});
  EXPECT_EQ(names(below), (std::set<std::string>{"École primaire.txt"}));
}

}  // namespace
}  // namespace vx::test
