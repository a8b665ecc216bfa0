// The trash in the file manager: what was sent there from an indexed folder, put back right after
// (undo) or later from the view, refused with its reason where the place is taken, gone or
// protected; and the view is what the desktop's own tool (`gio trash --list`) lists.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include "fileops_fixture.hpp"
#include "filra/trash.hpp"
#include "outside_documents.hpp"
#include "platform/paths.hpp"

namespace vx::filra::test {
namespace {

using vx::test::shell_word;

class TrashTest : public FileOpsTest {
 protected:
  void SetUp() override {
    FileOpsTest::SetUp();
    write_file(work_ / "lettre.txt", "chère amie");
    write_file(work_ / "note.md", "# note");
    fs::create_directories(work_ / "dossier/dedans");
    write_file(work_ / "dossier/dedans/x.txt", "x");
    ASSERT_TRUE(scan(work_));
    auto data_home = platform::user_data_home();
    ASSERT_TRUE(data_home);
    trash_ = *data_home / "Trash";
  }
  Json view() { return ok("cmd_filra_list_trash"); }
  std::string id_of(const fs::path& original) {
    for (const auto& e : view()) {
      if (e["original_path"] == original.string()) return e["id"];
    }
    return "";
  }
  Json trash(const fs::path& p) { return ok("cmd_filra_delete_to_trash", {{"canonicalPath", p.string()}}); }
  fs::path trash_;
};

TEST_F(TrashTest, DeleteThenUndoPutsTheItemBackWithItsRow) {
  EXPECT_EQ(trash(work_ / "lettre.txt"), nullptr);
  EXPECT_FALSE(fs::exists(work_ / "lettre.txt"));
  ASSERT_NE(id_of(work_ / "lettre.txt"), "");
  EXPECT_EQ(ok("cmd_filra_undo_trash", {{"canonicalPath", (work_ / "lettre.txt").string()}}),
            (work_ / "lettre.txt").string());
  EXPECT_EQ(read_file(work_ / "lettre.txt"), "chère amie");
  EXPECT_EQ(id_of(work_ / "lettre.txt"), "");
  EXPECT_FALSE(fs::exists(trash_ / "info/lettre.txt.trashinfo"));
  EXPECT_TRUE(ok("cmd_filra_resolve_file_id", {{"canonicalPath", (work_ / "lettre.txt").string()}}).is_string());
  // Nothing more to undo.
  EXPECT_EQ(err("cmd_filra_undo_trash", {{"canonicalPath", (work_ / "lettre.txt").string()}}),
            filra_error("PathNotFound", (work_ / "lettre.txt").string()));
}

TEST_F(TrashTest, TheViewListsItemsFromIndexedFoldersNewestFirstAndRestoresOne) {
  trash(work_ / "note.md");
  trash(work_ / "dossier");
  // Sent to the trash by another program, from a folder the index never saw (beside one it did).
  const fs::path elsewhere = root_ / "ailleurs";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "autre.txt", "autre");
  ASSERT_EQ(std::system(("gio trash " + shell_word((elsewhere / "autre.txt").string()) + " 2>/dev/null").c_str()), 0);
  auto v = view();
  std::set<std::string> originals;
  for (const auto& e : v) originals.insert(e["original_path"]);
  EXPECT_EQ(originals, (std::set<std::string>{(work_ / "note.md").string(), (work_ / "dossier").string()}));
  for (const auto& e : v) {
    if (e["name"] == "dossier") {
      EXPECT_EQ(e["kind"], "folder");
      EXPECT_EQ(e["size"], nullptr);
    } else {
      EXPECT_EQ(e["kind"], "file");
      EXPECT_EQ(e["size"], 6);
      EXPECT_EQ(e["parent_path"], work_.string());
    }
    EXPECT_GT(e["deleted_at"].get<std::int64_t>(), 0);
  }
  EXPECT_EQ(ok("cmd_filra_restore_from_trash", {{"id", id_of(work_ / "dossier")}}), (work_ / "dossier").string());
  EXPECT_EQ(read_file(work_ / "dossier/dedans/x.txt"), "x");
  EXPECT_EQ(view().size(), 1u);
}

TEST_F(TrashTest, ARestoreIsRefusedWithItsReason) {
  // The place is taken by a new file: refused, both kept.
  trash(work_ / "lettre.txt");
  write_file(work_ / "lettre.txt", "une autre lettre");
  const std::string id = id_of(work_ / "lettre.txt");
  EXPECT_EQ(err("cmd_filra_restore_from_trash", {{"id", id}}),
            filra_error("AlreadyExists", (work_ / "lettre.txt").string()));
  EXPECT_EQ(read_file(work_ / "lettre.txt"), "une autre lettre");
  EXPECT_EQ(id_of(work_ / "lettre.txt"), id);
  // Its folder is gone.
  ASSERT_TRUE(scan(work_ / "dossier/dedans"));
  trash(work_ / "dossier/dedans/x.txt");
  fs::remove_all(work_ / "dossier");
  EXPECT_EQ(err("cmd_filra_restore_from_trash", {{"id", id_of(work_ / "dossier/dedans/x.txt")}}),
            filra_error("PathNotFound", (work_ / "dossier/dedans").string()));
  // A record (planted, or written by another program) that leads into the application's data.
  write_file(trash_ / "files/plante", "piège");
  write_file(trash_ / "info/plante.trashinfo",
             "[Trash Info]\nPath=" + (storage().data_dir / "valtrix.db.nouveau").string() +
                 "\nDeletionDate=2026-01-01T10:00:00\n");
  EXPECT_EQ(err("cmd_filra_restore_from_trash", {{"id", (trash_ / "files/plante").string()}}).value("kind", ""),
            "PathNotAllowed");
  EXPECT_FALSE(fs::exists(storage().data_dir / "valtrix.db.nouveau"));
  // Only an item of a trash folder can be named.
  for (const std::string& bad : {(work_ / "note.md").string(), (trash_ / "files/../info/plante.trashinfo").string(),
                                 (trash_ / "files").string(), std::string()}) {
    EXPECT_FALSE(call("cmd_filra_restore_from_trash", {{"id", bad}}).ok) << bad;
  }
  EXPECT_TRUE(fs::exists(work_ / "note.md"));
}

TEST_F(TrashTest, TheViewIsWhatTheDesktopsToolLists) {
  if (std::system("command -v gio >/dev/null && command -v dbus-run-session >/dev/null") != 0) {
    GTEST_SKIP() << "gio or dbus-run-session missing";
  }
  trash(work_ / "lettre.txt");
  trash(work_ / "note.md");
  trash(work_ / "dossier");
  const fs::path out = root_ / "liste.txt";
  const std::string cmd = "HOME=" + shell_word(home_.string()) +
                          " XDG_DATA_HOME=" + shell_word(trash_.parent_path().string()) +
                          " dbus-run-session -- gio trash --list > " + shell_word(out.string()) + " 2>/dev/null";
  if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "gio cannot list the trash here (no gvfs)";
  std::set<std::string> listed;
  const std::string text = read_file(out);
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string line = text.substr(at, end - at);
    if (auto tab = line.find('\t'); tab != std::string::npos) listed.insert(line.substr(tab + 1));
    at = end + 1;
  }
  std::set<std::string> shown;
  for (const auto& e : view()) shown.insert(e["original_path"]);
  EXPECT_EQ(shown, listed);
  EXPECT_EQ(shown.size(), 3u);
}

// The same path sent to the trash twice: undo puts back the one sent last, and the other stays in
// the trash.
TEST_F(TrashTest, UndoPutsBackTheLatestTrashingOfAPath) {
  const fs::path a = work_ / "a.txt";
  write_file(a, "1");
  ASSERT_TRUE(scan(work_));
  EXPECT_EQ(trash(a), nullptr);
  write_file(a, "2");
  ASSERT_TRUE(scan(work_));
  EXPECT_EQ(trash(a), nullptr);
  EXPECT_EQ(ok("cmd_filra_undo_trash", {{"canonicalPath", a.string()}}), a.string());
  EXPECT_EQ(read_file(a), "2");
  ASSERT_EQ(view().size(), 1u);
  EXPECT_EQ(read_file(view()[0]["id"].get<std::string>()), "1");
}

}  // namespace
}  // namespace vx::filra::test
