// Storage information, the pointer commands' operations, the residual clean-up and the Store
// take-over.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "app/data_dir.hpp"
#include "app/setup.hpp"
#include "app/storage_info.hpp"
#include "app/storage_ops.hpp"
#include "app/store_takeover.hpp"
#include "app_test_support.hpp"

namespace vx::app {
namespace {

using test::read_file;
using test::TempDir;
using test::write_text;

// The member order matters: tmp is declared first, so it exists before root is computed from it
// and is destroyed last. root is canonical, so the paths built here match resolved ones even when
// the temporary directory is reached through a link. The other members are only path values; each
// test creates the folders it wants to exist.
struct Folders {
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path app_data = root / "appdata";
  fs::path def = root / "default";
  fs::path custom = root / "custom";

  // Fills the state by hand instead of going through resolve_data_dir, so a test can pair
  // is_custom with any folder, including pairs such as custom plus the default folder. Nothing is
  // read from or written to disk.
  StorageState state(bool is_custom, fs::path data) const {
    StorageState s;
    s.app_data_dir = app_data;
    s.data_dir = std::move(data);
    s.default_data_dir = def;
    s.is_custom = is_custom;
    return s;
  }
};

// The sizes are part of the contract: the diagnostics test expects 8192 and 4096 back. Passing wal
// as false leaves the log's name free, for tests that put something else there or need a source
// without one.
void make_data_folder(const fs::path& dir, bool wal = true) {
  write_text(dir / "valtrix.db", std::string(8192, 'd'));
  if (wal) write_text(dir / "valtrix.db-wal", std::string(4096, 'w'));
  write_text(dir / "auth" / "key_envelopes.json", "{}");
}

TEST(StorageInfo, NotCustomNeverTouchesTheDisk) {
  Folders f;
  auto info = storage_info(f.state(false, f.def));  // the default folder does not even exist
  // The whole string is compared, so key names and their order are fixed too. With is_custom
  // false, the folder is reported available and free of residuals although it was never created.
  EXPECT_EQ(serialize_storage_info(info), R"({"currentDataDir":")" + f.def.string() + R"(","defaultDataDir":")" +
                                              f.def.string() + R"(","isCustom":false,"configFilePath":")" +
                                              (f.app_data / "storage.json").string() +
                                              R"(","hasResidualsAtDefault":false,"dataDirAvailable":true})");
}

TEST(StorageInfo, CustomResidualsAndAvailability) {
  Folders f;
  fs::create_directories(f.def / "auth");
  auto info = storage_info(f.state(true, f.custom));
  EXPECT_TRUE(info.has_residuals_at_default);  // only "auth" left
  EXPECT_FALSE(info.data_dir_available);       // the custom folder is not there
  EXPECT_EQ(info.current_data_dir, f.custom.string());

  // The opposite situation: the default folder is gone and the custom one exists but is empty.
  // Availability therefore depends on the folder alone, not on a database inside it.
  fs::remove_all(f.def);
  fs::create_directories(f.custom);
  info = storage_info(f.state(true, f.custom));
  EXPECT_FALSE(info.has_residuals_at_default);
  EXPECT_TRUE(info.data_dir_available);

  // A pointer naming the default folder: residuals as soon as the database is there.
  write_text(f.def / "valtrix.db", "x");
  EXPECT_TRUE(storage_info(f.state(true, f.def)).has_residuals_at_default);
}

TEST(StorageDiagnostics, SizesAndKeyFolder) {
  Folders f;
  // The folder does not exist yet, and the answer is zero sizes and no key folder rather than an
  // error.
  auto empty = storage_diagnostics(f.state(false, f.def));
  EXPECT_EQ(empty.db_total_bytes, 0u);
  EXPECT_FALSE(empty.auth_dir_exists);
  make_data_folder(f.def);
  auto d = storage_diagnostics(f.state(false, f.def));
  // The total is database plus log plus shared memory: 8192 + 4096 + 0 = 12288. The shared-memory
  // file was never written and counts as 0.
  EXPECT_EQ(
      write_json(Encoder<StorageDiagnostics>::encode(d)),
      R"({"dataDir":")" + f.def.string() +
          R"(","dbSizeBytes":8192,"dbWalSizeBytes":4096,"dbShmSizeBytes":0,"dbTotalBytes":12288,"authDirExists":true})");
}

TEST(SetPointer, RefusalsAndSuccess) {
  Folders f;
  write_text(f.root / "a-file", "x");
  struct Case {
    std::string path;
    std::string message;
  };
  // Four inputs but two reasons: an empty path is refused as not absolute, and a regular file gets
  // the same answer as a missing folder.
  const std::vector<Case> refused = {
      {"", "Le chemin doit être absolu"},
      {"relative/dir", "Le chemin doit être absolu"},
      {(f.root / "a-file").string(),
       "Le dossier " + (f.root / "a-file").string() +
           " n'existe pas (ou n'est pas un dossier). Branchez le volume ou vérifiez le chemin."},
      {(f.root / "absent").string(),
       "Le dossier " + (f.root / "absent").string() +
           " n'existe pas (ou n'est pas un dossier). Branchez le volume ou vérifiez le chemin."},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    auto r = set_storage_pointer(f.state(false, f.def), c.path);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::invalid_input(c.message));
    EXPECT_FALSE(fs::exists(f.app_data / "storage.json"));
  }
  // The folder is left empty, so a pointer is accepted without a database at its destination.
  fs::create_directories(f.custom);
  test::LogCapture cap;
  ASSERT_TRUE(set_storage_pointer(f.state(false, f.def), f.custom.string()));
  // The default folder is passed as the fallback, so a pointer that was not written would give
  // f.def here and fail the comparison.
  EXPECT_EQ(resolve_data_dir(f.app_data, f.def).data_dir, f.custom);
  EXPECT_NE(cap.text().find("Pointeur storage.json corrigé vers " + f.custom.string() +
                            " — fermeture de l'application (relance manuelle)"),
            std::string::npos);
}

TEST(ResetPointer, RefusedWhenNotCustomElseDeletes) {
  Folders f;
  auto r = reset_storage_pointer(f.state(false, f.def));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::invalid_input("Déjà sur le dossier par défaut — rien à réinitialiser"));

  ASSERT_TRUE(write_storage_config(f.app_data, f.custom));
  // The custom folder was never created: dropping the pointer does not need the folder it names to
  // be reachable. The refusal above follows is_custom, while a missing pointer file is tolerated,
  // as the last call shows.
  ASSERT_TRUE(reset_storage_pointer(f.state(true, f.custom)));
  EXPECT_FALSE(fs::exists(f.app_data / "storage.json"));
  // Already deleted by hand: still a success.
  EXPECT_TRUE(reset_storage_pointer(f.state(true, f.custom)));
}

TEST(ResidualCleanup, RefusalsIncludingLinkedSpellingsOfTheLiveFolder) {
  Folders f;
  make_data_folder(f.def);
  fs::create_symlink(f.def, f.root / "link-to-default");
  const std::string invariant = "default_dir == current_dir, impossible : appartient à l'invariant is_custom";
  struct Case {
    const char* name;
    StorageState state;
    std::string message;
  };
  // Each custom state here names the live folder as the default folder or something inside it, in
  // a different spelling: "default/../default", for example, is still the default folder. The last
  // case matters because the clean-up removes "auth" whole, and live data kept below it would go
  // too.
  const std::vector<Case> cases = {
      {"not custom", f.state(false, f.def), "Pas de résidus à nettoyer : vous êtes sur le dossier par défaut"},
      {"same path", f.state(true, f.def), invariant},
      {"through a link", f.state(true, f.root / "link-to-default"), invariant},
      {"with dot-dot", f.state(true, f.def / ".." / "default"), invariant},
      {"trailing separator", f.state(true, f.def.string() + "/"), invariant},
      {"inside the default's auth", f.state(true, f.def / "auth"), invariant},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = check_residual_cleanup(c.state);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::invalid_input(c.message));
  }
  EXPECT_TRUE(fs::exists(f.def / "valtrix.db"));
  // A genuinely separate folder passes, even though f.custom does not exist on disk.
  EXPECT_TRUE(check_residual_cleanup(f.state(true, f.custom)).has_value());
}

TEST(ResidualCleanup, RemovesWhatIsThereAndCountsIt) {
  Folders f;
  make_data_folder(f.def);  // db, wal, auth
  write_text(f.def / "other.txt", "kept");
  // The count is of top-level items found: database, log and "auth" make 3, with the folder
  // counted once whatever it holds and the absent valtrix.db-shm not counted. A second run finds
  // nothing and returns 0, not an error.
  EXPECT_EQ(remove_residuals(f.def), 3u);
  EXPECT_EQ(remove_residuals(f.def), 0u);
  EXPECT_TRUE(fs::exists(f.def / "other.txt"));
}

TEST(ResetSwitch, OnlyTheExactValueDeletes) {
  // The value is compared as it stands, without trimming or numeric reading, so "01" and "1 " do
  // not count as "1". Such a value is not an error either: the call succeeds and deletes nothing.
  for (const char* value : {"true", "01", "1 ", "", " 1"}) {
    SCOPED_TRACE(value);
    TempDir tmp;
    make_data_folder(tmp.path());
    ASSERT_TRUE(apply_reset_switch(tmp.path(), value));
    EXPECT_TRUE(fs::exists(fs::path(tmp.path()) / "valtrix.db"));
    EXPECT_TRUE(fs::exists(fs::path(tmp.path()) / "auth"));
  }
  TempDir tmp;
  fs::path d = tmp.path();
  make_data_folder(d);
  write_text(d / "valtrix.db-shm", "s");
  write_text(d / "valtrix.db.avant-maj-v3-v41-1", "safety copy");
  write_text(d / "storage.json", "{}");
  test::LogCapture cap;
  ASSERT_TRUE(apply_reset_switch(d, "1"));
  for (const char* gone : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm", "auth"})
    EXPECT_FALSE(fs::exists(d / gone)) << gone;
  EXPECT_TRUE(fs::exists(d / "valtrix.db.avant-maj-v3-v41-1"));
  EXPECT_TRUE(fs::exists(d / "storage.json"));
  // The searched text stops after one letter of the next word, so it counts the warnings whatever
  // they go on to name. Four items are removed, but exactly two such lines are expected.
  EXPECT_EQ(test::count_of(cap.text(), "WARN valtrix_desktop_lib: VALTRIX_RESET_DB=1 — suppression d"), 2u)
      << cap.text();
}

TEST(ResetSwitch, ALogThatCannotBeRemovedRefusesTheReset) {
  TempDir tmp;
  fs::path d = tmp.path();
  make_data_folder(d, false);
  fs::create_directories(d / "valtrix.db-wal" / "x");  // unlink cannot remove a folder
  auto r = apply_reset_switch(d, "1");
  ASSERT_FALSE(r);
  // The message names the item that blocked the reset, followed by the system's text. "Is a
  // directory" is what Linux reports when unlink is called on a folder.
  EXPECT_EQ(r.error(), "failed to remove db file valtrix.db-wal: Is a directory");
}

// The log goes only together with a database, whereas "auth" is removed whether or not a database
// is present.
TEST(ResetSwitch, WalWithoutDatabaseStays) {
  TempDir tmp;
  fs::path d = tmp.path();
  write_text(d / "valtrix.db-wal", "w");
  fs::create_directories(d / "auth");
  ASSERT_TRUE(apply_reset_switch(d, "1"));
  EXPECT_TRUE(fs::exists(d / "valtrix.db-wal"));
  EXPECT_FALSE(fs::exists(d / "auth"));
}

// ---- Store take-over -----------------------------------------------------------------------

struct StoreFolders {
  // Neither folder exists at first, and store lies two levels down, so the take-over has to create
  // "home" as well.
  TempDir tmp;
  fs::path source = fs::path(tmp.path()) / "appdata";
  fs::path store = fs::path(tmp.path()) / "home" / "VALTRIX";
};

TEST(StoreTakeOver, MovesEveryItemAndWritesTheReadme) {
  StoreFolders f;
  make_data_folder(f.source);
  write_text(f.source / "valtrix.db-shm", "s");
  test::LogCapture cap;
  ASSERT_TRUE(prepare_store_data_dir(f.store, f.source));
  for (const char* item : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm", "auth/key_envelopes.json"}) {
    EXPECT_TRUE(fs::exists(f.store / item)) << item;
    EXPECT_TRUE(fs::exists(f.source / item)) << item;  // the source is left alone
  }
  EXPECT_FALSE(fs::exists(f.store / ".reprise"));
  // The fixed byte count catches an accidental change to kReadmeText, which the comparison on the
  // next line alone would follow without failing.
  EXPECT_EQ(read_file(f.store / "A-LIRE.txt").size(), 253u);
  EXPECT_EQ(read_file(f.store / "A-LIRE.txt"), kReadmeText);
  EXPECT_EQ(test::count_of(cap.text(), "données de la version du site reprises dans " + f.store.string()), 1u);
}

TEST(StoreTakeOver, NothingToTakeOver) {
  {
    StoreFolders f;  // the Store folder already has a database: kept, even if older
    write_text(f.store / "valtrix.db", "store");
    make_data_folder(f.source);
    ASSERT_TRUE(prepare_store_data_dir(f.store, f.source));
    EXPECT_EQ(read_file(f.store / "valtrix.db"), "store");
    // The existing database decides for the whole set: "auth" is not added beside it, since those
    // keys belong to the other database. The readme is still written.
    EXPECT_FALSE(fs::exists(f.store / "auth"));
    EXPECT_TRUE(fs::exists(f.store / "A-LIRE.txt"));
  }
  {
    // Without a database in the source there is nothing to take over, so its key folder is not
    // copied by itself.
    StoreFolders f;  // only "auth" in the source
    fs::create_directories(f.source / "auth");
    ASSERT_TRUE(prepare_store_data_dir(f.store, f.source));
    EXPECT_FALSE(fs::exists(f.store / "auth"));
  }
}

TEST(StoreTakeOver, LeftoversOfAnInterruptedRunAreReplaced) {
  StoreFolders f;
  // The Store folder has no valtrix.db, so the earlier run counts as unfinished and the take-over
  // starts again. The source has no log on purpose: SQLite treats a "-wal" file beside a database
  // as belonging to it, so the stale one must be deleted, not merely overwritten when a new one
  // arrives.
  make_data_folder(f.source, /*wal=*/false);
  write_text(f.store / ".reprise" / "valtrix.db", "half");
  write_text(f.store / "auth" / "old-only.json", "old");
  write_text(f.store / "valtrix.db-wal", "stale frames of another database");
  write_text(f.store / "valtrix.db-shm", "stale index");
  write_text(f.store / "A-LIRE.txt", "changed by the user");
  ASSERT_TRUE(prepare_store_data_dir(f.store, f.source));
  // "auth" is replaced as a whole, not merged, so a file known only to the old folder disappears.
  EXPECT_FALSE(fs::exists(f.store / "auth" / "old-only.json"));
  EXPECT_TRUE(fs::exists(f.store / "auth" / "key_envelopes.json"));
  EXPECT_FALSE(fs::exists(f.store / "valtrix.db-wal"));
  EXPECT_FALSE(fs::exists(f.store / "valtrix.db-shm"));
  EXPECT_EQ(read_file(f.store / "valtrix.db"), std::string(8192, 'd'));
  // The readme is written only when absent; the user's own version survives.
  EXPECT_EQ(read_file(f.store / "A-LIRE.txt"), "changed by the user");
}

TEST(StoreTakeOver, UnreachableStoreDatabaseIsNotOverwritten) {
  StoreFolders f;
  make_data_folder(f.source);
  fs::create_directories(f.store);
  fs::create_symlink("valtrix.db", f.store / "valtrix.db");  // a loop: cannot be examined
  auto r = prepare_store_data_dir(f.store, f.source);
  // Following the link fails with an error other than "not found", and that must not be read as
  // "no database here". is_symlink looks at the link itself, so the next check shows it was not
  // replaced.
  EXPECT_FALSE(r.has_value());
  EXPECT_TRUE(fs::is_symlink(f.store / "valtrix.db"));
}

TEST(StoreTakeOver, DatabaseOpenElsewhereStopsBeforeAnythingIsWritten) {
  StoreFolders f;
  make_data_folder(f.source);
  // Another process holds a shared lock in SQLite's lock range, as an open connection does.
  int ready[2];
  // The pipe tells the parent when the child has tried to take its lock. A separate process is
  // needed because these fcntl locks never conflict within the process that owns them.
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    int fd = ::open((f.source / "valtrix.db").c_str(), O_RDWR);
    struct flock fl{};
    fl.l_type = F_RDLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0x40000002;
    // The range runs from 0x40000002 for 510 bytes, up to 0x400001FF. It lies far beyond the 8192
    // bytes of the file, which fcntl allows.
    fl.l_len = 510;
    ::fcntl(fd, F_SETLK, &fl);
    (void)!::write(ready[1], "r", 1);
    ::pause();
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  // The child has to be alive during this call, since the kernel drops its locks when it exits.
  auto r = prepare_store_data_dir(f.store, f.source);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The checks wait until the child is killed and reaped, because a failing ASSERT returns from
  // the test at once and would leave it paused.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "base de données ouverte par un autre processus");
  EXPECT_FALSE(fs::exists(f.store / ".reprise"));
  EXPECT_FALSE(fs::exists(f.store / "valtrix.db"));
}

}  // namespace
}  // namespace vx::app
