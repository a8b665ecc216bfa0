// File operations on real temporary folders: the path guard against hostile input, renames that
// keep ids and colours and never overwrite, the recursive delete that follows no link and stays
// on one file system, and the index kept in step.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "fileops_fixture.hpp"
#include "filra/filra_watcher.hpp"
#include "filra/store/settings.hpp"
#include "filra/tree.hpp"
#include "filra/watch.hpp"
#include "support/tree_snapshot.hpp"

namespace vx::filra::test {
namespace {

using vx::test::tree_snapshot;

TEST_F(FileOpsTest, HostileInputIsRefusedOrRemovesOnlyTheLink) {
  const auto before_home = tree_snapshot(home_);
  const auto before_data = tree_snapshot(storage().data_dir);
  const auto before_target = tree_snapshot(work_ / "cible");
  const std::string w = work_.string();
  struct Case {
    std::string path;
    const char* kind;  // "" when the command succeeds
  };
  const std::vector<Case> cases = {
      {"travail/cible", "PathNotAllowed"},
      {w + "/cible/../cible", "PathNotAllowed"},
      {w + "/./cible", "PathNotAllowed"},
      {"//", "PathNotAllowed"},
      {w + "//cible", "PathNotAllowed"},
      {std::string("/\0", 2) + w, "InvalidInput"},
      {home_.string(), "PathNotAllowed"},
      {home_.string() + "/", "PathNotAllowed"},
      {root_.string(), "PathNotAllowed"},  // an ancestor of the home folder
      {storage().data_dir.string(), "PathNotAllowed"},
      {storage().app_data_dir.string(), "PathNotAllowed"},
      {w + "/lien-donnees/", ""},  // the link itself, never the data folder behind it
      {w + "/lien-dossier/", ""},
  };
  for (const auto& c : cases) {
    auto r = call("cmd_filra_delete_permanent", {{"canonicalPath", c.path}});
    if (*c.kind) {
      EXPECT_FALSE(r.ok) << c.path;
      EXPECT_EQ(r.value["kind"], c.kind) << c.path << ": " << r.raw;
    } else {
      EXPECT_TRUE(r.ok) << c.path << ": " << r.raw;
    }
  }
  for (const char* cmd : {"cmd_filra_delete_to_trash", "cmd_filra_rename"}) {
    for (const auto& p : {home_.string(), storage().data_dir.string(), root_.string(), std::string("/proc")}) {
      Json args{{"canonicalPath", p}};
      if (std::string(cmd) == "cmd_filra_rename") args["newName"] = "autre";
      EXPECT_EQ(err(cmd, args)["kind"], "PathNotAllowed") << cmd << " " << p;
    }
  }
  EXPECT_EQ(err("cmd_filra_rename", {{"canonicalPath", "/"}, {"newName", "x"}}),
            filra_error("InvalidInput", "cannot rename a disk root"));
  EXPECT_FALSE(fs::is_symlink(work_ / "lien-donnees"));
  EXPECT_FALSE(fs::is_symlink(work_ / "lien-dossier"));
  EXPECT_EQ(tree_snapshot(home_), before_home);
  EXPECT_EQ(tree_snapshot(storage().data_dir), before_data);
  EXPECT_EQ(tree_snapshot(work_ / "cible"), before_target);
  EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", "rel"}, {"name", "x"}})["kind"], "PathNotAllowed");
  EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", ""}, {"name", "x"}}),
            filra_error("InvalidInput", "empty parent_canonical_path"));
  for (const char* cmd : {"cmd_filra_rename", "cmd_filra_delete_to_trash", "cmd_filra_delete_permanent"}) {
    Json args{{"canonicalPath", ""}, {"newName", "x"}};
    EXPECT_EQ(err(cmd, args), filra_error("InvalidInput", "empty canonical_path")) << cmd;
  }
  EXPECT_EQ(fs_err("cmd_filra_delete_permanent", w + "/absent"), filra_error("PathNotFound", w + "/absent"));
}

// The application's own files by every path that reaches them: each operation refuses them before
// touching anything, while a sibling folder whose name merely begins the same stays the user's.
TEST_F(FileOpsTest, TheApplicationsOwnFilesAreRefusedByEveryOperation) {
  const fs::path data = storage().data_dir, app = storage().app_data_dir, def = storage().default_data_dir;
  fs::create_directories(data / "auth");
  fs::create_directories(app / "journaux");
  for (const char* f : {"valtrix.db-wal", "valtrix.db-shm", "auth/cle.json"}) write_file(data / f, "secret");
  write_file(app / "storage.json", "{}");
  write_file(app / "journaux/valtrix.log", "journal");
  write_file(def / "valtrix.db", "ancienne base");
  fs::create_directories(data.string() + "2");
  write_file(data.string() + "2/a-moi.txt", "x");
  const auto before_data = tree_snapshot(data), before_app = tree_snapshot(app), before_def = tree_snapshot(def);
  const std::vector<fs::path> own = {data,
                                     data / "valtrix.db",
                                     data / "valtrix.db-wal",
                                     data / "valtrix.db-shm",
                                     data / "auth",
                                     data / "auth/cle.json",
                                     app,
                                     app / "storage.json",
                                     app / "journaux",
                                     app / "journaux/valtrix.log",
                                     def,
                                     def / "valtrix.db",
                                     work_ / "lien-donnees/valtrix.db",
                                     work_ / "lien-donnees/auth"};
  for (const auto& p : own) {
    SCOPED_TRACE(p.string());
    const Json refused = filra_error("PathNotAllowed", "path not allowed: " + p.string());
    EXPECT_EQ(err("cmd_filra_delete_permanent", {{"canonicalPath", p.string()}}), refused);
    EXPECT_EQ(err("cmd_filra_delete_to_trash", {{"canonicalPath", p.string()}}), refused);
    EXPECT_EQ(err("cmd_filra_rename", {{"canonicalPath", p.string()}, {"newName", "autre"}}), refused);
    if (fs::is_regular_file(p)) {
      EXPECT_EQ(err("cmd_filra_extract_pdf_text", {{"canonicalPath", p.string()}}), refused);
      EXPECT_EQ(err("cmd_filra_read_pdf", {{"canonicalPath", p.string()}}), refused);
    }
    if (fs::is_directory(p)) {
      EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", p.string()}, {"name", "nouveau"}}),
                filra_error("PathNotAllowed", "path not allowed: " + (p / "nouveau").string()));
      EXPECT_EQ(err("cmd_filra_scan_folder", {{"path", p.string()}})["kind"], "PathNotAllowed");
    }
    FilraWatcher watcher;
    auto watched = watch_folder(watcher, p.string(), nullptr, places_);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error().kind, Kind::PathNotAllowed);
    EXPECT_FALSE(watcher.running);
  }
  // A name made from the data folder's own is no part of it.
  EXPECT_EQ(ok("cmd_filra_rename", {{"canonicalPath", data.string() + "2/a-moi.txt"}, {"newName", "b.txt"}})["name"],
            "b.txt");
  ok("cmd_filra_scan_folder", {{"path", data.string() + "2"}});
  EXPECT_EQ(ok("cmd_filra_delete_permanent", {{"canonicalPath", data.string() + "2"}}), nullptr);
  EXPECT_FALSE(fs::exists(data.string() + "2"));
  EXPECT_EQ(tree_snapshot(data), before_data);
  EXPECT_EQ(tree_snapshot(app), before_app);
  EXPECT_EQ(tree_snapshot(def), before_def);
}

TEST_F(FileOpsTest, CreateRecordsTheFolderUnderItsParent) {
  auto made = ok("cmd_filra_create_folder", {{"parentCanonicalPath", work_.string()}, {"name", "Plans"}});
  EXPECT_EQ(made["canonical_path"], (work_ / "Plans").string());
  EXPECT_EQ(made["kind"], "folder");
  EXPECT_EQ(made["size"], nullptr);
  EXPECT_TRUE(fs::is_directory(work_ / "Plans"));
  EXPECT_EQ(hex("SELECT parent_id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", (work_ / "Plans").string()}}),
            hex("SELECT id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2", {{"?2", work_.string()}}));
  EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", work_.string()}, {"name", "Plans"}}),
            filra_error("AlreadyExists", (work_ / "Plans").string()));
  EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", work_.string()}, {"name", "a<b"}}),
            filra_error("NameInvalid", "forbidden character: '<'"));
  write_file(work_ / "fichier", "x");
  EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", (work_ / "fichier").string()}, {"name", "x"}}),
            filra_error("PathNotAllowed", "parent is not a directory: " + (work_ / "fichier").string()));
  EXPECT_EQ(err("cmd_filra_create_folder", {{"parentCanonicalPath", (work_ / "absent").string()}, {"name", "x"}}),
            filra_error("PathNotFound", (work_ / "absent").string()));
}

TEST_F(FileOpsTest, RenameKeepsIdsAndColoursBelowAndNeverOverwrites) {
  fs::create_directories(work_ / "Été/sous");
  write_file(work_ / "Été/x.txt", "x");
  write_file(work_ / "Été/sous/y.txt", "y");
  fs::create_directories(work_ / "Été2");
  write_file(work_ / "Été2/z.txt", "z");
  ASSERT_TRUE(scan(work_ / "Été"));
  ASSERT_TRUE(scan(work_ / "Été/sous"));
  ASSERT_TRUE(scan(work_ / "Été2"));
  ok("cmd_filra_set_folder_color", {{"folderCanonicalPath", (work_ / "Été/sous").string()}, {"colorName", "teal"}});
  const auto sous_id = hex("SELECT id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                           {{"?2", (work_ / "Été/sous").string()}});
  const auto y_id = hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                        {{"?2", (work_ / "Été/sous/y.txt").string()}});
  // A stale row at the new path (its file is long gone) must not block the move.
  ASSERT_TRUE(resolve_or_index_folder(conn(), (work_ / "Summer").string(), roots_));
  auto r = ok("cmd_filra_rename", {{"canonicalPath", (work_ / "Été").string()}, {"newName", "Summer"}});
  EXPECT_EQ(r["canonical_path"], (work_ / "Summer").string());
  EXPECT_EQ(r["kind"], "folder");
  EXPECT_EQ(hex("SELECT id FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", (work_ / "Summer/sous").string()}}),
            sous_id);
  EXPECT_EQ(hex("SELECT id FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                {{"?2", (work_ / "Summer/sous/y.txt").string()}}),
            y_id);
  EXPECT_EQ(ok("cmd_filra_resolve_folder_color", {{"folderCanonicalPath", (work_ / "Summer/sous").string()}})["name"],
            "teal");
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                  {{"?2", (work_ / "Été2/z.txt").string()}}),
            1);
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1 AND canonical_path LIKE '%/Été%' "
                  "AND canonical_path NOT LIKE '%Été2%'"),
            0);

  // A file renamed onto another file: refused, both files keep their bytes.
  write_file(work_ / "a.TXT", "premier");
  write_file(work_ / "b.pdf", "second");
  EXPECT_EQ(err("cmd_filra_rename", {{"canonicalPath", (work_ / "a.TXT").string()}, {"newName", "b.pdf"}}),
            filra_error("AlreadyExists", (work_ / "b.pdf").string()));
  EXPECT_EQ(read_file(work_ / "a.TXT"), "premier");
  EXPECT_EQ(read_file(work_ / "b.pdf"), "second");
  ASSERT_TRUE(scan(work_));
  auto f = ok("cmd_filra_rename", {{"canonicalPath", (work_ / "a.TXT").string()}, {"newName", "B.PDF"}});
  EXPECT_EQ(f["ext"], "pdf");
  EXPECT_EQ(f["size"], 7);
  EXPECT_EQ(text("SELECT ext FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                 {{"?2", (work_ / "B.PDF").string()}}),
            "pdf");
  ok("cmd_filra_rename", {{"canonicalPath", (work_ / "B.PDF").string()}, {"newName", ".profile"}});
  EXPECT_EQ(count("SELECT ext IS NULL FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                  {{"?2", (work_ / ".profile").string()}}),
            1);
  // The same name is no change at all.
  EXPECT_EQ(ok("cmd_filra_rename", {{"canonicalPath", (work_ / ".profile").string()}, {"newName", ".profile"}})["name"],
            ".profile");
  fs::create_symlink(work_ / "b.pdf", work_ / "lien.pdf");
  EXPECT_EQ(err("cmd_filra_rename", {{"canonicalPath", (work_ / "lien.pdf").string()}, {"newName", "x"}}),
            filra_error("PathNotAllowed", "unsupported item type: " + (work_ / "lien.pdf").string()));
}

TEST_F(FileOpsTest, DeleteRemovesTheSubtreeAndOnlyItsRows) {
  fs::create_directories(work_ / "Docs/a");
  write_file(work_ / "Docs/a/f.txt", "x");
  fs::create_directories(work_ / "docs");
  write_file(work_ / "docs/g.txt", "x");
  ASSERT_TRUE(scan(work_ / "Docs/a"));
  ASSERT_TRUE(scan(work_ / "docs"));
  EXPECT_EQ(ok("cmd_filra_delete_permanent", {{"canonicalPath", (work_ / "Docs").string()}}), nullptr);
  EXPECT_FALSE(fs::exists(work_ / "Docs"));
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND canonical_path GLOB '*/Docs/*'"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM filra_folders WHERE tenant_id = ?1 AND canonical_path = ?2",
                  {{"?2", (work_ / "Docs").string()}}),
            0);
  EXPECT_EQ(count("SELECT count(*) FROM filra_files WHERE tenant_id = ?1 AND canonical_path = ?2",
                  {{"?2", (work_ / "docs/g.txt").string()}}),
            1);
}

TEST_F(FileOpsTest, TheRecursiveDeleteNeverEntersAnotherFileSystem) {
  fs::create_directories(work_ / "arbre/monte/profond");
  write_file(work_ / "arbre/monte/profond/f.txt", "x");
  write_file(work_ / "arbre/avant.txt", "x");
  FileOps ops = ops_;
  ops.stat_at = [](int dirfd, const char* name, EntryStat* st) {
    int r = stat_entry(dirfd, name, st);
    if (r == 0 && std::string(name) == "monte") st->id.dev += 1;  // as if another file system were mounted here
    return r;
  };
  auto r = delete_permanent(conn(), (work_ / "arbre").string(), ops);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, Kind::IoError);
  EXPECT_NE(r.error().message.find("another file system"), std::string::npos) << r.error().message;
  EXPECT_TRUE(fs::exists(work_ / "arbre/monte/profond/f.txt"));
}

// Another program swaps a folder of its own in under the name once the deletion has checked it: the
// deletion takes what it checked, and the other folder stays with what it holds.
TEST_F(FileOpsTest, ADeletionNeverRemovesWhatWasSwappedInUnderTheName) {
  fs::create_directories(work_ / "Docs");
  write_file(work_ / "Docs/ancien.txt", "à jeter");
  bool swapped = false;
  FileOps ops = ops_;
  ops.stat_at = [&](int dirfd, const char* name, EntryStat* st) {
    if (!swapped && std::string(name) == "Docs") {
      swapped = true;
      std::error_code ec;
      fs::rename(work_ / "Docs", work_ / "Docs-vu", ec);  // fails once the checked folder is aside
      fs::create_directories(work_ / "Docs");
      write_file(work_ / "Docs/precieux.txt", "à garder");
    }
    return stat_entry(dirfd, name, st);
  };
  ASSERT_TRUE(delete_permanent(conn(), (work_ / "Docs").string(), ops));
  ASSERT_TRUE(swapped);
  EXPECT_EQ(read_file(work_ / "Docs/precieux.txt"), "à garder");
  EXPECT_FALSE(fs::exists(work_ / "Docs/ancien.txt"));
  EXPECT_FALSE(fs::exists(work_ / "Docs-vu/ancien.txt"));
  for (const auto& e : fs::directory_iterator(work_)) {
    EXPECT_EQ(e.path().filename().string().rfind(".valtrix-", 0), std::string::npos) << e.path();
  }
}

// A private folder left by an operation that was killed while it held an entry aside: listing its
// folder gives back what it holds, and never shows the folder itself.
TEST_F(FileOpsTest, WhatAnInterruptedOperationHeldAsideComesBackWhenItsFolderIsListed) {
  struct Row {
    const char* name;
    const char* folder;
    ::mode_t mode;
    bool name_taken;    // the held entry's name is in use again
    bool comes_back;    // the held entry is back under its name
    bool folder_stays;  // the private folder is still there
    bool listed;        // the folder shows in the listing, as any folder of the user's
  };
  const Row rows[] = {
      {"a file held aside", ".valtrix-retrait-0123456789abcdef", 0700, false, true, false, false},
      {"its name taken again meanwhile", ".valtrix-retrait-0123456789abcdef", 0700, true, false, true, false},
      {"a folder not made by this system", ".valtrix-retrait-0123456789abcdef", 0755, false, false, true, false},
      {"a name that only looks like one", ".valtrix-retrait-notours", 0700, false, false, true, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const fs::path dir = work_ / "dossier";
    fs::remove_all(dir);
    fs::create_directories(dir / row.folder);
    ASSERT_EQ(::chmod((dir / row.folder).c_str(), row.mode), 0);
    write_file(dir / row.folder / "lettre.txt", "la lettre");
    if (row.name_taken) write_file(dir / "lettre.txt", "une autre");
    auto listing = scan(dir);
    ASSERT_TRUE(listing);
    std::vector<std::string> names;
    for (const auto& item : listing->items) names.push_back(item.name);
    EXPECT_EQ(std::ranges::find(names, std::string(row.folder)) != names.end(), row.listed);
    if (row.comes_back) {
      EXPECT_EQ(names, std::vector<std::string>{"lettre.txt"});
      EXPECT_EQ(read_file(dir / "lettre.txt"), "la lettre");
    }
    if (row.name_taken) {
      EXPECT_EQ(read_file(dir / "lettre.txt"), "une autre");
    }
    EXPECT_EQ(fs::exists(dir / row.folder), row.folder_stays);
    if (row.folder_stays) {
      EXPECT_EQ(read_file(dir / row.folder / "lettre.txt"), "la lettre");
    }
  }

  // One held by an operation still running is left to it.
  const fs::path dir = work_ / "en-cours";
  fs::create_directories(dir);
  write_file(dir / "lettre.txt", "la lettre");
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  {
    struct stat st{};
    ASSERT_EQ(::stat((dir / "lettre.txt").c_str(), &st), 0);
    auto held = Aside::take(fd, "lettre.txt", FileId{st.st_dev, st.st_ino}, "lettre.txt");
    ASSERT_TRUE(held);
    ASSERT_EQ(held->taken(), Aside::Taken::Yes);
    auto listing = scan(dir);
    ASSERT_TRUE(listing);
    EXPECT_TRUE(listing->items.empty());
    EXPECT_FALSE(fs::exists(dir / "lettre.txt"));
  }
  ::close(fd);
  EXPECT_EQ(read_file(dir / "lettre.txt"), "la lettre");  // given back by the operation itself
}

// A chain of `depth` folders "d" below `top` with a file at the bottom, built one descriptor at a
// time: no path that long could be named.
void make_chain(const fs::path& top, int depth) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0) << i;
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0) << i;
    fd = next;
  }
  const int f = ::openat(fd, "fond.txt", O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(f, 0);
  ::close(f);
  ::close(fd);
}

TEST_F(FileOpsTest, ADeepChainOfFoldersIsRemovedWhole) {
  // Far deeper than a recursive walk survives on a worker's stack.
  make_chain(work_ / "profond", 40'000);
  write_file(work_ / "voisin.txt", "reste");
  EXPECT_EQ(ok("cmd_filra_delete_permanent", {{"canonicalPath", (work_ / "profond").string()}}), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "profond")));
  EXPECT_EQ(read_file(work_ / "voisin.txt"), "reste");
}

// Links at every depth of a deleted folder go, and nothing they lead to is touched.
TEST_F(FileOpsTest, LinksInsideADeletedFolderAreRemovedNotFollowed) {
  const fs::path other = work_ / "ailleurs";
  fs::create_directories(other / "sous");
  write_file(other / "garde.txt", "à garder");
  write_file(other / "sous/aussi.txt", "aussi");
  fs::create_directories(work_ / "jeter/niveau/plus-bas");
  fs::create_directory_symlink(other, work_ / "jeter/vers-dossier");
  fs::create_directory_symlink(other, work_ / "jeter/niveau/plus-bas/vers-dossier");
  fs::create_symlink(other / "garde.txt", work_ / "jeter/niveau/vers-fichier");
  fs::create_symlink(work_ / "nulle-part", work_ / "jeter/niveau/cassé");
  const auto before = tree_snapshot(other);
  EXPECT_EQ(ok("cmd_filra_delete_permanent", {{"canonicalPath", (work_ / "jeter").string()}}), nullptr);
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_ / "jeter")));
  EXPECT_EQ(tree_snapshot(other), before);
  EXPECT_EQ(read_file(other / "garde.txt"), "à garder");
}

TEST_F(BindMountTest, NeitherTheRecursiveDeleteNorTheTrashTakesABindMountInsideATree) {
  const fs::path other = work_ / "autre-dossier";
  fs::create_directories(other / "sous");
  write_file(other / "precieux.txt", "précieux");
  write_file(other / "sous/aussi.txt", "aussi");
  write_file(work_ / "seul.txt", "seul");
  fs::create_directories(work_ / "arbre/a/monte");
  fs::create_directories(work_ / "fichier-monte");
  write_file(work_ / "arbre/z.txt", "z");
  write_file(work_ / "fichier-monte/vu.txt", "");
  if (!bind(other, work_ / "arbre/a/monte")) GTEST_SKIP() << "bind mounts are not allowed here: " << why_;
  const auto before = tree_snapshot(other);
  // Nor is the tree moved to the trash with the mount inside, where emptying the trash would walk
  // into it.
  EXPECT_EQ(err("cmd_filra_delete_to_trash", {{"canonicalPath", (work_ / "arbre").string()}}),
            filra_error("TrashFailed", "Unable to trash file " + (work_ / "arbre").string() +
                                           ": another file system is mounted inside it"));
  EXPECT_TRUE(fs::exists(work_ / "arbre/z.txt"));
  auto r = call("cmd_filra_delete_permanent", {{"canonicalPath", (work_ / "arbre").string()}});
  EXPECT_EQ(r.value,
            filra_error("IoError", "not removing " + (work_ / "arbre/a/monte").string() + ": another file system"));
  EXPECT_EQ(tree_snapshot(other), before);
  EXPECT_TRUE(fs::exists(work_ / "arbre/a/monte/precieux.txt"));

  // A file mounted over a file of the tree: the same answer, the file it shows unchanged.
  ASSERT_TRUE(bind(work_ / "seul.txt", work_ / "fichier-monte/vu.txt"));
  r = call("cmd_filra_delete_permanent", {{"canonicalPath", (work_ / "fichier-monte").string()}});
  EXPECT_EQ(r.value, filra_error("IoError", "not removing " + (work_ / "fichier-monte/vu.txt").string() +
                                                ": another file system"));
  EXPECT_EQ(read_file(work_ / "seul.txt"), "seul");
}

// A second mount of the data folder is another name for it: listing, watching or changing
// anything through that name is refused as through its own.
TEST_F(BindMountTest, ASecondMountOfTheDataFolderLeadsNoOperationIntoIt) {
  const fs::path data = storage().data_dir, view = work_ / "vue-donnees";
  fs::create_directories(data / "auth");
  write_file(data / "auth/cle.json", "secret");
  fs::create_directories(view);
  if (!bind(data, view)) GTEST_SKIP() << "bind mounts are not allowed here: " << why_;
  const auto before = tree_snapshot(data);
  for (const fs::path& p : {view, view / "auth", view / "valtrix.db", view / "auth/cle.json"}) {
    SCOPED_TRACE(p.string());
    const Json refused = filra_error("PathNotAllowed", "path not allowed: " + p.string());
    if (fs::is_directory(p)) {
      EXPECT_EQ(err("cmd_filra_scan_folder", {{"path", p.string()}}), refused);
    }
    FilraWatcher watcher;
    auto watched = watch_folder(watcher, p.string(), nullptr, places_);
    ASSERT_FALSE(watched);
    EXPECT_EQ(watched.error().kind, Kind::PathNotAllowed) << watched.error().message;
    EXPECT_FALSE(watcher.running);
    if (p == view) continue;  // the mount point itself: refused as a mount point
    EXPECT_EQ(err("cmd_filra_delete_permanent", {{"canonicalPath", p.string()}}), refused);
    EXPECT_EQ(err("cmd_filra_delete_to_trash", {{"canonicalPath", p.string()}}), refused);
    EXPECT_EQ(err("cmd_filra_rename", {{"canonicalPath", p.string()}, {"newName", "autre"}}), refused);
  }
  EXPECT_EQ(tree_snapshot(data), before);
}

// A second mount of the home's own file system: a rename cannot leave it for the home trash, so
// its items go to the trash at its top.
TEST_F(BindMountTest, AnItemOnAnotherMountOfTheHomesFileSystemGoesToThatMountsTrash) {
  const fs::path source = work_ / "source", view = work_ / "vue";
  fs::create_directories(source / "dossier");
  fs::create_directories(view);
  write_file(source / "dossier/doc.txt", "contenu");
  if (!bind(source, view)) GTEST_SKIP() << "bind mounts are not allowed here: " << why_;
  EXPECT_EQ(ok("cmd_filra_delete_to_trash", {{"canonicalPath", (view / "dossier/doc.txt").string()}}), nullptr);
  const fs::path own = view / (".Trash-" + std::to_string(::getuid()));
  EXPECT_EQ(read_file(own / "files/doc.txt"), "contenu");
  EXPECT_TRUE(read_file(own / "info/doc.txt.trashinfo").starts_with("[Trash Info]\nPath=dossier/doc.txt\n"));
  EXPECT_FALSE(fs::exists(source / "dossier/doc.txt"));
}

// A folder and a link to a protected place trade names without pause while the operations run
// on a path through that name: each either acts inside the real folder or is refused, and neither
// the data folder nor the home folder is ever reached, however the swaps fall.
TEST_F(FileOpsTest, AFolderSwappedForALinkNeverLeadsAnOperationElsewhere) {
  const fs::path data = storage().data_dir;
  struct Target {
    fs::path link_to;     // where the link leads
    std::string name;     // the entry asked for, present there and in the real folder
    bool folder;
  };
  const std::vector<Target> targets = {{data, "valtrix.db", false}, {root_, "maison", true}};
  const auto data_before = tree_snapshot(data);
  const auto home_before = tree_snapshot(home_ / "Documents");
  for (const auto& t : targets) {
    SCOPED_TRACE(t.name);
    const fs::path real = work_ / ("vrai-" + t.name), alt = work_ / ("alt-" + t.name), x = work_ / ("x-" + t.name);
    fs::create_directories(real);
    UniqueFd real_fd(::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(real_fd);
    fs::rename(real, x);
    fs::create_directory_symlink(t.link_to, alt);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) ::syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
    });
    const std::string item = (x / t.name).string();
    int acted = 0;
    for (int round = 0; round < 300; ++round) {
      // The real folder's own entry of that name, made again through its descriptor.
      if (t.folder) {
        ::mkdirat(real_fd.get(), t.name.c_str(), 0700);
      } else {
        UniqueFd f(::openat(real_fd.get(), t.name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      }
      const std::vector<Result<void>> results = {
          delete_permanent(conn(), item, ops_),
          [&]() -> Result<void> {
            auto r = rename_item(conn(), item, "renomme-" + std::to_string(round), ops_);
            if (!r) return std::unexpected(r.error());
            return {};
          }(),
          delete_to_trash(conn(), item, ops_),
      };
      for (const auto& r : results) {
        if (r) {
          ++acted;
        } else {
          EXPECT_TRUE(r.error().kind == Kind::PathNotAllowed || r.error().kind == Kind::PathNotFound)
              << r.error().message;
        }
      }
    }
    stop = true;
    swapper.join();
    EXPECT_GT(acted, 0);  // the real folder was reached too: the swaps did fall both ways
    EXPECT_EQ(tree_snapshot(data), data_before);
    ASSERT_TRUE(fs::exists(home_ / "Documents/cv.txt"));
    EXPECT_EQ(tree_snapshot(home_ / "Documents"), home_before);
  }
}

// The trash record of each item, a second item of the same name beside the first, and the trash
// at the top of another mount, which is never a link planted there.
TEST_F(FileOpsTest, TheTrashKeepsARecordAndUsesTheTrashOfTheItemsOwnMount) {
  const fs::path trash = home_ / ".local/share/Trash";
  write_file(work_ / "a b.txt", "un");
  EXPECT_EQ(ok("cmd_filra_delete_to_trash", {{"canonicalPath", (work_ / "a b.txt").string()}}), nullptr);
  write_file(work_ / "a b.txt", "deux");
  EXPECT_EQ(ok("cmd_filra_delete_to_trash", {{"canonicalPath", (work_ / "a b.txt").string()}}), nullptr);
  EXPECT_EQ(read_file(trash / "files/a b.txt"), "un");
  EXPECT_EQ(read_file(trash / "files/a b.txt.2"), "deux");
  const std::string record = read_file(trash / "info/a b.txt.2.trashinfo");
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + work_.string() + "/a%20b.txt\nDeletionDate=")) << record;
  EXPECT_FALSE(fs::exists(work_ / "a b.txt"));
  // A name as long as a folder entry allows: the trash keeps the item under a name cut short
  // enough for its record's name to fit, and the record keeps the whole path.
  const std::string long_name = std::string(250, 'n') + ".txt";
  write_file(work_ / long_name, "long");
  EXPECT_EQ(ok("cmd_filra_delete_to_trash", {{"canonicalPath", (work_ / long_name).string()}}), nullptr);
  EXPECT_EQ(read_file(trash / "files" / std::string(245, 'n')), "long");
  EXPECT_TRUE(read_file(trash / "info" / (std::string(245, 'n') + ".trashinfo"))
                  .starts_with("[Trash Info]\nPath=" + (work_ / long_name).string() + "\n"));

  const fs::path key = work_ / "cle";
  fs::create_directories(key);
  if (::mount("tmpfs", key.c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "mounting is not allowed here: " << std::strerror(errno);
  }
  struct Unmount {
    fs::path p;
    ~Unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } unmount{key};
  const std::string own = ".Trash-" + std::to_string(::getuid());
  fs::create_directories(key / "dossier");
  write_file(key / "dossier/doc.txt", "sur la clé");
  EXPECT_EQ(ok("cmd_filra_delete_to_trash", {{"canonicalPath", (key / "dossier/doc.txt").string()}}), nullptr);
  EXPECT_EQ(read_file(key / own / "files/doc.txt"), "sur la clé");
  EXPECT_TRUE(read_file(key / own / "info/doc.txt.trashinfo").starts_with("[Trash Info]\nPath=dossier/doc.txt\n"));

  // A trash folder someone planted as a link is never used: the item stays.
  fs::remove_all(key / own);
  fs::create_directory_symlink(storage().data_dir, key / own);
  write_file(key / "reste.txt", "reste");
  EXPECT_EQ(err("cmd_filra_delete_to_trash", {{"canonicalPath", (key / "reste.txt").string()}})["kind"], "TrashFailed");
  EXPECT_EQ(read_file(key / "reste.txt"), "reste");
  EXPECT_FALSE(fs::exists(storage().data_dir / "files"));
}

// The index lists a name that is not UTF-8 with U+FFFD in place of its bytes. Beside a file whose
// own name holds U+FFFD, the listed path reads the same as that other file's: every operation
// refuses it rather than act on a file other than the one listed. A U+FFFD name with no such
// neighbour is an ordinary name.
TEST_F(FileOpsTest, ANameThatIsNotUtf8IsNeverTakenForAnotherFile) {
  const std::string fffd = "\xEF\xBF\xBD";
  const fs::path pair = work_ / "paire", folders = work_ / "dossiers";
  fs::create_directories(pair);
  write_file(pair / "a\xff.txt", "illisible");
  write_file(pair / ("a" + fffd + ".txt"), "autre");
  fs::create_directories(folders / "d\xff");
  fs::create_directories(folders / ("d" + fffd));
  write_file(folders / "d\xff/x.txt", "sous l'illisible");
  write_file(folders / ("d" + fffd) / "x.txt", "sous l'autre");
  write_file(pair / "b.pdf", "pas un PDF");
  ASSERT_TRUE(scan(pair));
  const auto pair_before = tree_snapshot(pair), folders_before = tree_snapshot(folders);
  for (const fs::path& listed :
       {pair / ("a" + fffd + ".txt"), folders / ("d" + fffd) / "x.txt", folders / ("d" + fffd)}) {
    SCOPED_TRACE(listed.string());
    const Json refused = filra_error("PathNotAllowed", "path not allowed: " + listed.string());
    EXPECT_EQ(err("cmd_filra_delete_permanent", {{"canonicalPath", listed.string()}}), refused);
    EXPECT_EQ(err("cmd_filra_delete_to_trash", {{"canonicalPath", listed.string()}}), refused);
    EXPECT_EQ(err("cmd_filra_rename", {{"canonicalPath", listed.string()}, {"newName", "b.txt"}}), refused);
    EXPECT_EQ(err("cmd_filra_extract_pdf_text", {{"canonicalPath", listed.string()}}), refused);
  }
  // Nor may a new name make a file read as the listed one.
  EXPECT_EQ(
      err("cmd_filra_rename", {{"canonicalPath", (pair / "b.pdf").string()}, {"newName", "a" + fffd + ".txt"}})["kind"],
      "PathNotAllowed");
  EXPECT_EQ(
      err("cmd_filra_create_folder", {{"parentCanonicalPath", pair.string()}, {"name", "a" + fffd + ".txt"}})["kind"],
      "PathNotAllowed");
  EXPECT_EQ(tree_snapshot(pair), pair_before);
  EXPECT_EQ(tree_snapshot(folders), folders_before);

  const fs::path alone = work_ / ("seul" + fffd + ".txt");
  write_file(alone, "seul");
  ASSERT_TRUE(scan(work_));
  EXPECT_EQ(ok("cmd_filra_rename", {{"canonicalPath", alone.string()}, {"newName", "seul" + fffd + "2.txt"}})["name"],
            "seul" + fffd + "2.txt");
  EXPECT_EQ(ok("cmd_filra_delete_permanent", {{"canonicalPath", (work_ / ("seul" + fffd + "2.txt")).string()}}),
            nullptr);
}

}  // namespace
}  // namespace vx::filra::test
