// The guards of the file operations, each shown by the smallest fixture it stops: the folder that
// holds an item opened without following a link, a mount point refused whatever the mount table
// said, the application's folders and those above them known by identity under another name (and
// after they moved), the trash refusing a tree that holds a mount however the tree is reached, and
// the recursive delete stopping at another mount or at a folder moved or swapped while it works.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fileops_fixture.hpp"
#include "platform/own_folders.hpp"
#include "support/tree_snapshot.hpp"

namespace vx::filra::test {
namespace {

using vx::test::tree_snapshot;

std::string outcome(const Result<void>& r) { return r ? std::string("ok") : r.error().message; }

// Deleting, renaming and trashing `path` with `ops`: each answer's kind, or "ok".
std::vector<std::string> kinds_of_every_operation(TenantScopedConn& conn, const std::string& path, const FileOps& ops) {
  auto kind = [](const auto& r) { return r ? std::string("ok") : std::string(r.error().kind_name()); };
  return {kind(delete_permanent(conn, path, ops)), kind(rename_item(conn, path, "renomme", ops)),
          kind(delete_to_trash(conn, path, ops))};
}

const std::vector<std::string> kAllRefused = {"PathNotAllowed", "PathNotAllowed", "PathNotAllowed"};

// The folder that holds the item is opened without following its own name: through a link it is
// not where the item lies, and the item behind the link is never reached.
TEST_F(FileOpsTest, AnItemNamedThroughALinkAsItsFolderIsNeverReached) {
  write_file(work_ / "cible/lettre.txt", "à garder");
  const auto before = tree_snapshot(work_ / "cible");
  for (const fs::path& path : {work_ / "lien-dossier/dedans", work_ / "lien-dossier/lettre.txt"}) {
    SCOPED_TRACE(path.string());
    EXPECT_EQ(kinds_of_every_operation(conn(), path.string(), ops_), kAllRefused);
  }
  EXPECT_EQ(tree_snapshot(work_ / "cible"), before);
}

// A folder mounted after the mount table was read (or under a name the table does not show) is
// still refused as a mount point: the operations judge the entry itself.
TEST_F(BindMountTest, AMountPointIsRefusedByTheEntryNotByTheMountTable) {
  const fs::path key = work_ / "cle";
  if (!mount_tmpfs(key)) GTEST_SKIP() << "mounting is not allowed here: " << why_;
  write_file(key / "sur-la-cle.txt", "à garder");
  FileOps ops = ops_;
  ops.places.mount_points.clear();  // as read before the mount
  EXPECT_EQ(kinds_of_every_operation(conn(), key.string(), ops), kAllRefused);
  EXPECT_EQ(read_file(key / "sur-la-cle.txt"), "à garder");
}

// The application's folders and the folders above them, reached through a second mount of a
// folder above them: not one of their paths, only their identity tells what they are.
TEST_F(BindMountTest, TheApplicationsFoldersAndThoseAboveAreKnownUnderAnotherName) {
  StorageState deep;
  deep.data_dir = root_ / "haut/milieu/donnees";
  deep.app_data_dir = root_ / "haut/application";
  fs::create_directories(deep.data_dir / "auth");
  fs::create_directories(deep.app_data_dir);
  write_file(deep.data_dir / "valtrix.db", "base");
  write_file(deep.data_dir / "auth/key_envelopes.json", "clés");
  const fs::path view = work_ / "vue";
  fs::create_directories(view);
  if (!bind(root_ / "haut", view)) GTEST_SKIP() << "bind mounts are not allowed here: " << why_;
  FileOps ops = ops_;
  ops.places = protected_places(deep);
  const auto before = tree_snapshot(root_ / "haut");
  for (const fs::path& p :
       {view / "milieu/donnees", view / "milieu", view / "application", view / "milieu/donnees/valtrix.db",
        view / "milieu/donnees/auth", view / "milieu/donnees/auth/key_envelopes.json"}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(kinds_of_every_operation(conn(), p.string(), ops), kAllRefused);
  }
  EXPECT_EQ(tree_snapshot(root_ / "haut"), before);
}

// The data folder moved by another program while the application runs (its parent renamed): the
// folder known since it was first seen stays the application's under its new name.
TEST_F(FileOpsTest, TheDataFolderMovedWhileRunningStaysProtected) {
  StorageState moving;
  moving.data_dir = root_ / "local/donnees";
  moving.app_data_dir = root_ / "local/application";
  fs::create_directories(moving.data_dir / "auth");
  fs::create_directories(moving.app_data_dir);
  write_file(moving.data_dir / "valtrix.db", "base");
  write_file(moving.data_dir / "auth/key_envelopes.json", "clés");
  platform::hold_own_folder(moving.data_dir);
  platform::hold_own_folder(moving.data_dir / "auth");
  fs::rename(root_ / "local", root_ / "local-deplace");
  const fs::path moved = root_ / "local-deplace/donnees";
  const auto before = tree_snapshot(moved);
  FileOps ops = ops_;
  ops.places = protected_places(moving);
  for (const fs::path& p : {moved, moved / "valtrix.db", moved / "auth", moved / "auth/key_envelopes.json"}) {
    SCOPED_TRACE(p.string());
    EXPECT_EQ(kinds_of_every_operation(conn(), p.string(), ops), kAllRefused);
  }
  EXPECT_EQ(tree_snapshot(moved), before);
}

// Through a bind of the tree's parent that does not carry the mount below the tree, the tree is
// the same folder and still holds the mount: it stays out of the trash.
TEST_F(BindMountTest, ATreeHoldingAMountStaysOutOfTheTrashThroughABindOfItsParent) {
  fs::create_directories(work_ / "arbre/a");
  write_file(work_ / "arbre/z.txt", "z");
  if (!mount_tmpfs(work_ / "arbre/a/monte")) GTEST_SKIP() << "mounting is not allowed here: " << why_;
  write_file(work_ / "arbre/a/monte/precieux.txt", "précieux");
  const fs::path view = root_ / "vue-travail";
  fs::create_directories(view);
  ASSERT_TRUE(bind(work_, view)) << why_;
  ASSERT_FALSE(fs::exists(view / "arbre/a/monte/precieux.txt"));  // the bind does not show the mount
  const auto r = call("cmd_filra_delete_to_trash", {{"canonicalPath", (view / "arbre").string()}});
  EXPECT_EQ(r.value, filra_error("TrashFailed", "Unable to trash file " + (view / "arbre").string() +
                                                    ": another file system is mounted inside it"));
  EXPECT_TRUE(fs::exists(work_ / "arbre/z.txt"));
  EXPECT_EQ(read_file(work_ / "arbre/a/monte/precieux.txt"), "précieux");
}

// The recursive delete reads each entry through a seam; each row changes what one reading shows,
// or changes the tree at that moment, the way another program (or a mount) would.
TEST_F(BindMountTest, TheRecursiveDeleteStopsAtAnotherMountAndAtAFolderMovedUnderIt) {
  struct Row {
    std::string name;
    std::string entry;  // the entry whose reading the row acts on
    int reading;        // which reading of it (1: while its folder is read, 2: before entering it)
    std::function<bool(EntryStat*)> act;  // false: mounting not allowed
    std::string stopped_at;  // relative to the tree
    const char* why;
  };
  const fs::path tree = work_ / "arbre", elsewhere = work_ / "ailleurs";
  // Where the tree is while it is removed: the deletion takes it aside into a private folder beside
  // its name first, and another program can find it there.
  auto now = [&] {
    fs::path at = tree;
    if (fs::exists(at)) return at;
    for (const auto& e : fs::directory_iterator(work_)) {
      if (e.path().filename().string().rfind(".valtrix-", 0) == 0) at = e.path() / "arbre";
    }
    return at;
  };
  auto other_device = [](EntryStat* st) {
    st->id.dev += 1;
    return true;
  };
  const std::vector<Row> rows = {
      {"a folder on another device when read", "monte", 1, other_device, "/monte", "another file system"},
      {"a file on another device when read", "monte.txt", 1, other_device, "/monte.txt", "another file system"},
      {"a folder on another device when entered", "monte", 2, other_device, "/monte", "another file system"},
      {"a file system mounted between the reading and the entering", "monte", 2,
       [&](EntryStat*) {
         if (!mount_tmpfs(now() / "monte")) return false;
         write_file(now() / "monte/sur-le-montage.txt", "à garder");
         return true;
       },
       "/monte", "another file system"},
      {"the folder being read moved out of the tree", "dans-b.txt", 1,
       [&](EntryStat*) {
         fs::rename(now() / "a/b", elsewhere / "b");
         return true;
       },
       "/a/b", "it was moved during the removal"},
      {"the folder to enter swapped for one outside the tree", "b", 2,
       [&](EntryStat*) {
         return ::syscall(SYS_renameat2, AT_FDCWD, (now() / "a/b").c_str(), AT_FDCWD, (elsewhere / "dehors").c_str(),
                          RENAME_EXCHANGE) == 0;
       },
       "/a/b", "it was moved during the removal"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    fs::remove_all(tree);
    fs::remove_all(elsewhere);
    fs::create_directories(tree / "monte");
    fs::create_directories(tree / "a/b");
    write_file(tree / "monte/f.txt", "sur l'autre système");
    write_file(tree / "monte.txt", "fichier monté");
    write_file(tree / "a/b/dans-b.txt", "dans b");
    fs::create_directories(elsewhere / "dehors");
    write_file(elsewhere / "garde.txt", "à garder");
    write_file(elsewhere / "dehors/garde.txt", "à garder aussi");
    write_file(work_ / "voisin.txt", "à garder");
    std::map<std::string, int> readings;
    bool allowed = true;
    FileOps ops = ops_;
    ops.stat_at = [&](int dirfd, const char* name, EntryStat* st) {
      const int r = stat_entry(dirfd, name, st);
      if (r == 0 && name == row.entry && ++readings[name] == row.reading) allowed = row.act(st);
      return r;
    };
    const auto r = delete_permanent(conn(), tree.string(), ops);
    if (!allowed) GTEST_SKIP() << "mounting is not allowed here: " << why_;
    EXPECT_EQ(outcome(r), "not removing " + tree.string() + row.stopped_at + ": " + row.why);
    EXPECT_EQ(read_file(work_ / "voisin.txt"), "à garder");
    if (row.why == std::string("another file system")) {
      EXPECT_TRUE(fs::exists(tree / row.entry));
      if (fs::exists(tree / "monte/sur-le-montage.txt")) {
        EXPECT_EQ(read_file(tree / "monte/sur-le-montage.txt"), "à garder");
      }
    } else {
      // The folder that came from outside keeps its files wherever it is now.
      EXPECT_EQ(read_file(elsewhere / "garde.txt"), "à garder");
      const fs::path dehors = fs::exists(elsewhere / "dehors/garde.txt") ? elsewhere / "dehors" : tree / "a/b";
      EXPECT_EQ(read_file(dehors / "garde.txt"), "à garder aussi");
    }
    // A mount made while the tree was aside came back with it under its name.
    if (!mounted_.empty()) ::umount2((tree / "monte").c_str(), MNT_DETACH);
    for (auto it = mounted_.rbegin(); it != mounted_.rend(); ++it) ::umount2(it->c_str(), MNT_DETACH);
    mounted_.clear();
  }
}

}  // namespace
}  // namespace vx::filra::test
