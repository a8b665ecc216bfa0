// Copy and move through the commands, on real folders: within one file system and onto a tmpfs of
// its own, compared with `cp -a` and `diff -r` of the same tree; a folder into itself and anything
// onto the application's data refused; links copied as links; each answer to a name conflict; a
// disk that fills half-way and a cancel leaving the source whole and the destination as it was;
// the index following.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "fileops_fixture.hpp"
#include "filra/transfer.hpp"
#include "filra/transfer_seams.hpp"
#include "outside_documents.hpp"
#include "support/private_mounts.hpp"

namespace vx::filra::test {
namespace {

using vx::test::shell_word;

// Every entry below `root`: its kind and bytes (links by their text), mode and modification time.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    struct stat st{};
    ::lstat(it->path().c_str(), &st);
    std::string v = fmt::format("{:o} {}.{:09} ", st.st_mode, st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    if (it->is_symlink()) v += "link:" + fs::read_symlink(it->path()).string();
    else if (it->is_directory()) v += "dir";
    else v += "file:" + read_file(it->path());
    out[it->path().lexically_relative(root).string()] = v;
  }
  return out;
}

int sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

class TransferTest : public BindMountTest {
 protected:
  void SetUp() override {
    BindMountTest::SetUp();
    tree_ = work_ / "arbre";
    fs::create_directories(tree_ / "sous/profond");
    write_file(tree_ / "a.txt", "premier");
    write_file(tree_ / "sous/b.md", "# deuxième");
    write_file(tree_ / "sous/profond/c.bin", std::string(300'000, 'c'));
    ::chmod((tree_ / "sous/b.md").c_str(), 0640);
    fs::create_symlink("../a.txt", tree_ / "sous/vers-a");           // inside the tree
    fs::create_symlink(work_ / "cible", tree_ / "vers-dehors");      // out of the tree: copied as a link
    fs::create_symlink("nulle-part", tree_ / "cassé");                // leading nowhere
    dest_ = work_ / "destination";
    fs::create_directories(dest_);
  }

  Reply copy(const fs::path& src, const fs::path& to, const Json& answers = Json::array(), bool move = false) {
    return call(move ? "cmd_filra_move" : "cmd_filra_copy",
                {{"sources", Json::array({src.string()})}, {"destination", to.string()}, {"answers", answers}});
  }
  static Json answer(const fs::path& src, const char* choice) {
    return Json::array({Json{{"source", src.string()}, {"choice", choice}}});
  }
  // `cp -a` of `src` into `into`, the reference a copy is compared with.
  void reference_copy(const fs::path& src, const fs::path& into) {
    fs::create_directories(into);
    ASSERT_EQ(sh("cp -a " + shell_word(src.string()) + " " + shell_word(into.string())), 0);
  }
  static bool same_trees(const fs::path& a, const fs::path& b) {
    return sh("diff -r --no-dereference " + shell_word(a.string()) + " " + shell_word(b.string())) == 0;
  }

  fs::path tree_, dest_;
};

TEST_F(TransferTest, ACopyOnOneFileSystemIsWhatCpMakes) {
  reference_copy(tree_, work_ / "attendu");
  auto r = copy(tree_, dest_);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_EQ(r.value["done"], Json::array({Json{{"source", tree_.string()}, {"target", (dest_ / "arbre").string()}}}));
  EXPECT_EQ(r.value["skipped"], Json::array());
  EXPECT_TRUE(same_trees(work_ / "attendu/arbre", dest_ / "arbre"));
  // Modes, times and link texts as cp -a keeps them; the source as it was.
  EXPECT_EQ(snapshot(dest_ / "arbre"), snapshot(work_ / "attendu/arbre"));
  EXPECT_EQ(fs::read_symlink(dest_ / "arbre/vers-dehors"), work_ / "cible");
  EXPECT_EQ(read_file(work_ / "cible/dedans/garde.txt"), "à garder");
  EXPECT_EQ(snapshot(tree_), snapshot(work_ / "attendu/arbre"));
  // Nothing of the copy's own making is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dest_), fs::directory_iterator()), 1);
}

TEST_F(TransferTest, AMoveOnOneFileSystemIsARenameTheIndexFollows) {
  ASSERT_TRUE(scan(tree_));
  ASSERT_TRUE(scan(tree_ / "sous"));
  const auto folder_id = hex("SELECT id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                             {{"?2", (tree_ / "sous").string()}});
  const auto file_id = hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                           {{"?2", (tree_ / "sous/b.md").string()}});
  struct stat before{};
  ::stat((tree_ / "sous/b.md").c_str(), &before);
  auto r = copy(tree_, dest_, Json::array(), true);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  struct stat after{};
  ::stat((dest_ / "arbre/sous/b.md").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not a rename";
  EXPECT_EQ(hex("SELECT id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", (dest_ / "arbre/sous").string()}}),
            folder_id);
  EXPECT_EQ(hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", (dest_ / "arbre/sous/b.md").string()}}),
            file_id);
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND canonical_path LIKE ?2",
                  {{"?2", tree_.string() + "/%"}}),
            0);
}

TEST_F(TransferTest, AcrossFileSystemsACopyIsCheckedBeforeTheSourceGoes) {
  const fs::path other = work_ / "autre-disque";
  if (!mount_tmpfs(other, "16m")) GTEST_SKIP() << "mounting is not allowed here: " << why_;
  reference_copy(tree_, work_ / "attendu");
  ASSERT_TRUE(scan(tree_));
  auto r = copy(tree_, other);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_TRUE(same_trees(work_ / "attendu/arbre", other / "arbre"));
  EXPECT_EQ(snapshot(other / "arbre"), snapshot(work_ / "attendu/arbre"));
  // The copy is recorded beside the source's rows.
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                  {{"?2", (other / "arbre/a.txt").string()}}),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                  {{"?2", (tree_ / "a.txt").string()}}),
            1);

  // Moved: copied, checked, then the source removed; the index rows follow onto the other disk.
  fs::remove_all(other / "arbre");
  const auto id = hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                      {{"?2", (tree_ / "a.txt").string()}});
  r = copy(tree_, other, Json::array(), true);
  ASSERT_TRUE(r.ok) << r.raw;
  EXPECT_FALSE(fs::exists(fs::symlink_status(tree_)));
  EXPECT_TRUE(same_trees(work_ / "attendu/arbre", other / "arbre"));
  EXPECT_EQ(hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", (other / "arbre/a.txt").string()}}),
            id);
  EXPECT_EQ(std::distance(fs::directory_iterator(other), fs::directory_iterator()), 1);
}

TEST_F(TransferTest, ADiskThatFillsHalfWayLeavesTheSourceWholeAndTheDestinationAsItWas) {
  const fs::path small = work_ / "petit-disque";
  if (!mount_tmpfs(small, "1m")) GTEST_SKIP() << "mounting is not allowed here: " << why_;
  for (int i = 0; i < 6; ++i) write_file(tree_ / "sous" / fmt::format("gros{}.bin", i), std::string(300'000, 'x'));
  write_file(small / "déjà-là.txt", "reste");
  const auto source_before = snapshot(tree_);
  const auto small_before = snapshot(small);
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    auto r = copy(tree_, small, Json::array(), move);
    ASSERT_FALSE(r.ok) << r.raw;
    EXPECT_EQ(r.value["kind"], "IoError") << r.raw;
    EXPECT_EQ(r.value["message"], std::strerror(ENOSPC)) << r.raw;
    EXPECT_EQ(snapshot(tree_), source_before);
    EXPECT_EQ(snapshot(small), small_before);
  }
}

TEST_F(TransferTest, AFolderIntoItselfAndAnythingOntoTheApplicationsDataAreRefused) {
  const std::string inside = "cannot put a folder inside itself: " + tree_.string();
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    EXPECT_EQ(copy(tree_, tree_, Json::array(), move).value, filra_error("InvalidInput", inside));
    EXPECT_EQ(copy(tree_, tree_ / "sous/profond", Json::array(), move).value, filra_error("InvalidInput", inside));
    // Into the data folder, through its name or a link to it, or out of it.
    for (const fs::path& to : {storage().data_dir, work_ / "lien-donnees", storage().data_dir / "auth"}) {
      fs::create_directories(storage().data_dir / "auth");
      EXPECT_EQ(copy(work_ / "cible", to, Json::array(), move).value.value("kind", ""), "PathNotAllowed") << to;
    }
    EXPECT_EQ(copy(storage().data_dir / "valtrix.db", dest_, Json::array(), move).value.value("kind", ""),
              "PathNotAllowed");
    EXPECT_EQ(copy(storage().data_dir, dest_, Json::array(), move).value.value("kind", ""), "PathNotAllowed");
    // Over the data folder: a name conflict answered "replace" with the data folder as what goes.
    fs::create_directories(work_ / "donnees");
    EXPECT_EQ(copy(work_ / "donnees", storage().data_dir.parent_path(), answer(work_ / "donnees", "replace"), move)
                  .value.value("kind", ""),
              "PathNotAllowed");
  }
  EXPECT_EQ(read_file(storage().data_dir / "valtrix.db"), "données");
  EXPECT_TRUE(fs::exists(tree_ / "sous/profond/c.bin"));
  EXPECT_FALSE(fs::exists(storage().data_dir / "cible"));
}

// A folder of the user's holding second names (hard links) of the key file and of the database:
// neither is copied out, nor moved, alone or inside its folder, onto this disk or another.
TEST_F(TransferTest, SecondNamesOfTheApplicationsFilesAreNeitherCopiedNorMoved) {
  fs::create_directories(storage().data_dir / "auth");
  write_file(storage().data_dir / "auth/key_envelopes.json", "{\"enveloppe\":\"secrète\"}");
  const fs::path docs = work_ / "Docs";
  fs::create_directories(docs);
  write_file(docs / "à-moi.txt", "mine");
  fs::create_hard_link(storage().data_dir / "auth/key_envelopes.json", docs / "keys.txt");
  fs::create_hard_link(storage().data_dir / "valtrix.db", docs / "base.bin");
  const fs::path other = work_ / "autre-disque";
  const bool two_disks = mount_tmpfs(other, "4m");
  const auto before = snapshot(docs);
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    for (const char* name : {"keys.txt", "base.bin"}) {
      EXPECT_EQ(copy(docs / name, dest_, Json::array(), move).value,
                filra_error("PathNotAllowed", "path not allowed: " + (docs / name).string()));
    }
    // The folder: copied, or moved to another disk (a move within one disk is a rename, which
    // reads nothing).
    if (!move || two_disks) {
      auto r = copy(docs, move ? other : dest_, Json::array(), move);
      EXPECT_EQ(r.value.value("kind", ""), "PathNotAllowed") << r.raw;
      EXPECT_TRUE(r.value.value("message", "").starts_with("path not allowed: " + docs.string() + "/")) << r.raw;
    }
    EXPECT_EQ(snapshot(docs), before);
  }
  EXPECT_TRUE(fs::is_empty(dest_));
  if (two_disks) {
    EXPECT_TRUE(fs::is_empty(other));
  }
}

// The destination is a bind mount of one of the source's own folders: the copy would copy itself
// into itself, level after level. Refused before anything is written, as a folder into itself.
TEST_F(TransferTest, AFolderIntoItselfThroughABindOfItsSubfolderIsRefused) {
  const fs::path view = work_ / "vue";
  fs::create_directories(view);
  if (!bind(tree_ / "sous", view)) GTEST_SKIP() << "mounting is not allowed here: " << why_;
  const auto before = snapshot(tree_);
  for (const bool move : {false, true}) {
    SCOPED_TRACE(move ? "move" : "copy");
    EXPECT_EQ(copy(tree_, view, Json::array(), move).value,
              filra_error("InvalidInput", "cannot put a folder inside itself: " + tree_.string()));
    EXPECT_EQ(snapshot(tree_), before);
  }
}

TEST_F(TransferTest, EachAnswerToANameConflict) {
  write_file(dest_ / "a.txt", "celui de la destination");
  const fs::path src = tree_ / "a.txt";
  auto conflicts =
      ok("cmd_filra_transfer_conflicts", {{"sources", Json::array({src.string()})}, {"destination", dest_.string()}});
  EXPECT_EQ(conflicts, Json::array({Json{{"source", src.string()},
                                         {"target", (dest_ / "a.txt").string()},
                                         {"kind", "file"},
                                         {"target_kind", "file"}}}));
  struct Case {
    const char* what;
    Json answers;
    const char* skipped;  // the reason, or nullptr when done
    std::string there;    // what dest/a.txt holds afterwards
    bool numbered;        // "a (2).txt" made
  };
  const std::vector<Case> cases = {
      {"no answer", Json::array(), "conflict", "celui de la destination", false},
      {"skip", answer(src, "skip"), "skipped", "celui de la destination", false},
      {"keep both", answer(src, "keep_both"), nullptr, "celui de la destination", true},
      {"replace", answer(src, "replace"), nullptr, "premier", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(dest_ / "a (2).txt");
    auto r = copy(src, dest_, c.answers);
    ASSERT_TRUE(r.ok) << r.raw;
    if (c.skipped) {
      EXPECT_EQ(r.value["skipped"], Json::array({Json{{"source", src.string()}, {"reason", c.skipped}}}));
    }
    EXPECT_EQ(read_file(dest_ / "a.txt"), c.there);
    EXPECT_EQ(fs::exists(dest_ / "a (2).txt"), c.numbered);
    if (c.numbered) {
      EXPECT_EQ(read_file(dest_ / "a (2).txt"), "premier");
    }
  }
  // A folder replaced by a folder: the old one goes whole, nothing of it mixed in.
  fs::create_directories(dest_ / "arbre/vieux");
  write_file(dest_ / "arbre/vieux/ancien.txt", "ancien");
  ASSERT_TRUE(copy(tree_, dest_, answer(tree_, "replace")).ok);
  EXPECT_FALSE(fs::exists(dest_ / "arbre/vieux"));
  EXPECT_TRUE(same_trees(tree_, dest_ / "arbre"));
  // Kept both twice: the next free number. Copied onto itself: both too.
  ASSERT_TRUE(copy(tree_, dest_, answer(tree_, "keep_both")).ok);
  ASSERT_TRUE(copy(tree_, dest_, answer(tree_, "keep_both")).ok);
  EXPECT_TRUE(fs::is_directory(dest_ / "arbre (2)"));
  EXPECT_TRUE(fs::is_directory(dest_ / "arbre (3)"));
  ASSERT_TRUE(copy(src, tree_, answer(src, "keep_both")).ok);
  EXPECT_EQ(read_file(tree_ / "a (2).txt"), "premier");
  // Moved where it already is: left there.
  auto same = copy(src, tree_, Json::array(), true);
  ASSERT_TRUE(same.ok) << same.raw;
  EXPECT_EQ(same.value["skipped"], Json::array({Json{{"source", src.string()}, {"reason", "same_place"}}}));
  EXPECT_EQ(read_file(src), "premier");
  // Only items left over from the copies themselves: none.
  for (const auto& e : fs::directory_iterator(dest_)) EXPECT_NE(e.path().filename().string()[0], '.') << e.path();
}

TEST_F(TransferTest, ACancelledCopyLeavesNothingBehind) {
  write_file(tree_ / "sous/gros.bin", std::string(8 << 20, 'g'));
  TransferControl control;
  int reports = 0;
  // Cancelled at its first report, once the copy has begun under its own name.
  control.progress = [&](const TransferProgress&) {
    ++reports;
    control.cancel = true;
  };
  TransferRequest request{{tree_.string()}, dest_.string(), false, {}};
  auto out = transfer_on_disk(request, places_, control);
  EXPECT_FALSE(out.error) << out.error->message;
  EXPECT_TRUE(out.report.cancelled);
  EXPECT_TRUE(out.items.empty());
  EXPECT_GT(reports, 0);
  EXPECT_TRUE(fs::is_empty(dest_));
  EXPECT_EQ(read_file(tree_ / "a.txt"), "premier");
}

// Across file systems the copy is checked against the source before the source goes: a source
// written again between its copy and the check fails the move, and stays as it was written.
TEST_F(TransferTest, ASourceWrittenBeforeTheCheckFailsTheMoveAndStays) {
  vx::test::PrivateMounts mounts;
  const fs::path other = work_ / "autre-disque";
  if (!mounts.tmpfs(other, "16m")) GTEST_SKIP() << "mounting is refused here: " << mounts.why();
  const fs::path source = tree_ / "a.txt";
  const std::string rewritten = "réécrit entre la copie et sa vérification";
  set_before_move_check_for_tests([&] { write_file(source, rewritten); });
  TransferControl control;
  auto out = transfer_on_disk(TransferRequest{{source.string()}, other.string(), true, {}}, places_, control);
  set_before_move_check_for_tests({});
  ASSERT_TRUE(out.error);
  EXPECT_EQ(out.error->message, "the copy of " + source.string() + " differs from it (size)");
  EXPECT_TRUE(out.items.empty());
  EXPECT_EQ(read_file(source), rewritten);
  EXPECT_TRUE(fs::is_empty(other)) << "the copy is left behind";
}

TEST(TransferNames, NumberedNames) {
  EXPECT_EQ(numbered_name("rapport.pdf", 2, false), "rapport (2).pdf");
  EXPECT_EQ(numbered_name("archive.tar.gz", 3, false), "archive.tar (3).gz");
  EXPECT_EQ(numbered_name(".profil", 2, false), ".profil (2)");
  EXPECT_EQ(numbered_name("notes", 2, false), "notes (2)");
  EXPECT_EQ(numbered_name("v1.2", 2, true), "v1.2 (2)");
}

}  // namespace
}  // namespace vx::filra::test
