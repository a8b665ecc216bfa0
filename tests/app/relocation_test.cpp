// Moving the data folder: the refusals, the copy with its rollback, the pointer, the removal of the
// old items.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/data_dir.hpp"
#include "app/relocation.hpp"
#include "app_test_support.hpp"
#include "support/private_mounts.hpp"
#include "support/tree_snapshot.hpp"

namespace vx::app {
namespace {

using test::read_file;
using test::TempDir;
using test::write_text;

struct Move {
  TempDir tmp;
  fs::path root = fs::canonical(tmp.path());
  fs::path app_data = root / "appdata";
  fs::path current = root / "Data";
  fs::path pointer = app_data / "storage.json";

  Move() {
    write_text(current / "valtrix.db", "database");
    write_text(current / "valtrix.db-wal", "log");
    write_text(current / "valtrix.db-shm", "index");
    write_text(current / "auth" / "key_envelopes.json", "keys");
    write_text(current / "valtrix.db.avant-maj-v3-v41-1", "safety copy");
  }
  bool old_intact() const {
    return read_file(current / "valtrix.db") == "database" && read_file(current / "valtrix.db-wal") == "log" &&
           read_file(current / "valtrix.db-shm") == "index" &&
           read_file(current / "auth" / "key_envelopes.json") == "keys";
  }
};

TEST(Relocation, Refusals) {
  Move m;
  write_text(m.root / "a-file", "x");
  write_text(m.root / "Occupied" / "valtrix.db", "someone else's");
  fs::create_directory_symlink(m.current, m.root / "link-to-data");
  struct Case {
    std::string target;
    AppError error;
  };
  const std::vector<Case> cases = {
      {"", AppError::invalid_input("Le nouveau chemin est vide")},
      {"relative", AppError::invalid_input("Le nouveau chemin doit être absolu")},
      {m.current.string(), AppError::invalid_input("Le nouveau chemin est identique au chemin actuel")},
      {m.current.string() + "/", AppError::invalid_input("Le nouveau chemin est identique au chemin actuel")},
      {(m.root / "link-to-data").string(), AppError::invalid_input("Le nouveau chemin est identique au chemin actuel")},
      {(m.current / "Sub").string(),
       AppError::invalid_input("Le nouveau chemin ne peut pas être à l'intérieur du chemin actuel")},
      {m.root.string(), AppError::invalid_input("Le chemin actuel ne peut pas être à l'intérieur du nouveau chemin")},
      {(m.root / "a-file").string(), AppError::invalid_input("Impossible de créer le dossier cible : Not a directory")},
      {"/proc/self", AppError::invalid_input("Impossible d'écrire dans le dossier cible : No such file or directory")},
      {(m.root / "Occupied").string(),
       AppError::invalid_input("Le dossier cible contient déjà une base VALTRIX. Choisissez un dossier vide.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    auto r = relocate_data_dir(m.current, c.target, m.app_data);
    ASSERT_FALSE(r.has_value());
    if (c.target == "/proc/self") {
      // The exact system text differs between kernels; the refusal is what matters.
      EXPECT_EQ(r.error().kind, AppError::Kind::InvalidInput);
      EXPECT_TRUE(r.error().message.starts_with("Impossible d'écrire dans le dossier cible : ")) << r.error().message;
    } else {
      EXPECT_EQ(r.error(), c.error);
    }
    EXPECT_TRUE(m.old_intact());
    EXPECT_FALSE(fs::exists(m.pointer));
  }
  // Data2 beside Data is not inside it.
  EXPECT_TRUE(relocate_data_dir(m.current, (m.root / "Data2").string(), m.app_data).has_value());
}

TEST(Relocation, MovesTheFourItemsOnlyAndKeepsTheTargetsOtherFiles) {
  Move m;
  fs::path target = m.root / "Nouveau";
  write_text(target / "notes-perso.txt", "mine");
  test::LogCapture cap;
  ASSERT_TRUE(relocate_data_dir(m.current, target.string(), m.app_data));
  EXPECT_EQ(read_file(target / "valtrix.db"), "database");
  EXPECT_EQ(read_file(target / "valtrix.db-wal"), "log");
  EXPECT_EQ(read_file(target / "auth" / "key_envelopes.json"), "keys");
  EXPECT_EQ(read_file(target / "notes-perso.txt"), "mine");
  EXPECT_FALSE(fs::exists(target / ".valtrix_write_test"));
  EXPECT_FALSE(fs::exists(target / "valtrix.db.avant-maj-v3-v41-1"));
  for (const char* gone : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm", "auth"})
    EXPECT_FALSE(fs::exists(m.current / gone));
  EXPECT_TRUE(fs::exists(m.current / "valtrix.db.avant-maj-v3-v41-1"));
  auto resolved = resolve_data_dir(m.app_data, m.current);
  EXPECT_TRUE(resolved.is_custom);
  EXPECT_EQ(resolved.data_dir, target);
  EXPECT_NE(cap.text().find("Relocate terminé : " + m.current.string() + " -> " + target.string()), std::string::npos);
}

TEST(Relocation, WithoutLogFilesOnlyTwoItemsMove) {
  Move m;
  fs::remove(m.current / "valtrix.db-wal");
  fs::remove(m.current / "valtrix.db-shm");
  fs::path target = m.root / "T";
  ASSERT_TRUE(relocate_data_dir(m.current, target.string(), m.app_data));
  EXPECT_TRUE(fs::exists(target / "valtrix.db"));
  EXPECT_TRUE(fs::exists(target / "auth" / "key_envelopes.json"));
  EXPECT_FALSE(fs::exists(target / "valtrix.db-wal"));
  EXPECT_FALSE(fs::exists(target / "valtrix.db-shm"));
}

// A target that already holds something under a name the data folder needs: the user's own folder
// "auth" with their files, a file "auth", another program's database or its log, a pointer file.
// Each is refused before anything is written there, naming what is in the way, and the target is
// byte for byte what it was; a file that only bears the write probe's name stays as it was too.
TEST(Relocation, NothingTheTargetHoldsIsReplacedOrDeleted) {
  auto in_the_way = [](const char* name) {
    return AppError::invalid_input(fmt::format(
        "Le dossier cible contient déjà « {} », que le déplacement remplacerait. Choisissez un dossier vide.", name));
  };
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;  // relative path, bytes
    std::optional<AppError> refusal;                          // none: the move goes through
  };
  const std::vector<Case> cases = {
      {"the user's folder auth",
       {{"auth/mes-identifiants.txt", "identifiant : moi"}, {"auth/photos/p1.jpg", "\xff\xd8 photo"}},
       in_the_way("auth")},
      {"a file named auth", {{"auth", "une liste de courses"}}, in_the_way("auth")},
      {"another program's database",
       {{"valtrix.db", "SQLite format 3 d'un autre programme"}},
       AppError::invalid_input("Le dossier cible contient déjà une base VALTRIX. Choisissez un dossier vide.")},
      {"a log without its database", {{"valtrix.db-wal", "journal"}}, in_the_way("valtrix.db-wal")},
      {"a shared-memory file", {{"valtrix.db-shm", "index"}}, in_the_way("valtrix.db-shm")},
      {"a pointer file", {{"storage.json", "{}"}}, in_the_way("storage.json")},
      {"a file named like the write probe", {{".valtrix_write_test", "à moi"}}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Move m;
    const fs::path target = m.root / "Cible";
    for (const auto& [rel, bytes] : c.files) write_text(target / rel, bytes);
    write_text(target / "à-côté.txt", "voisin");
    const auto before = test::tree_snapshot(target);
    auto r = relocate_data_dir(m.current, target.string(), m.app_data);
    if (c.refusal) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), *c.refusal);
      EXPECT_EQ(test::tree_snapshot(target), before);
      EXPECT_TRUE(m.old_intact());
      EXPECT_FALSE(fs::exists(m.pointer));
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message;
      for (const auto& [rel, bytes] : c.files) EXPECT_EQ(read_file(target / rel), bytes) << rel;
      EXPECT_EQ(read_file(target / "auth" / "key_envelopes.json"), "keys");
    }
  }
}

TEST(Relocation, InterruptedCopyLeavesTheOldFolderInUse) {
  Move m;
  fs::path target = m.root / "T";
  RelocateFaults faults;
  faults.before_copy = [](std::string_view item) {
    return item == "auth" ? std::make_error_code(std::errc::no_space_on_device) : std::error_code{};
  };
  test::LogCapture cap;
  auto r = relocate_data_dir(m.current, target.string(), m.app_data, &faults);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::internal("Échec lors de la copie de auth : No space left on device"));
  for (const char* item : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm", "auth"})
    EXPECT_FALSE(fs::exists(target / item)) << item;
  EXPECT_TRUE(m.old_intact());
  EXPECT_FALSE(fs::exists(m.pointer));
  EXPECT_EQ(resolve_data_dir(m.app_data, m.current).data_dir, m.current);
  EXPECT_NE(
      cap.text().find("ERROR valtrix_desktop_lib::storage: Échec copie " + (m.current / "auth").string() + " -> "),
      std::string::npos);
}

TEST(Relocation, RealCopyFailureRemovesThePartialItemToo) {
  Move m;
  ASSERT_EQ(::mkfifo((m.current / "auth" / "pipe").c_str(), 0600), 0);  // cannot be copied as a file
  fs::path target = m.root / "T";
  auto r = relocate_data_dir(m.current, target.string(), m.app_data);
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().message.starts_with("Échec lors de la copie de auth : ")) << r.error().message;
  EXPECT_FALSE(fs::exists(target / "auth"));
  EXPECT_FALSE(fs::exists(target / "valtrix.db"));
  EXPECT_TRUE(m.old_intact());
}

TEST(Relocation, PointerFailureRollsEveryCopyBack) {
  Move m;
  fs::path target = m.root / "T";
  write_storage_config(m.app_data, m.current).value();
  RelocateFaults faults;
  faults.before_pointer = []() -> std::expected<void, AppError> {
    return std::unexpected(AppError::internal("disque plein"));
  };
  auto r = relocate_data_dir(m.current, target.string(), m.app_data, &faults);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::internal("disque plein"));
  for (const char* item : {"valtrix.db", "valtrix.db-wal", "valtrix.db-shm", "auth"})
    EXPECT_FALSE(fs::exists(target / item)) << item;
  EXPECT_TRUE(m.old_intact());
  EXPECT_EQ(resolve_data_dir(m.app_data, m.root / "default").data_dir, m.current);
}

TEST(Relocation, UnreachableSourceOrTargetIsNeverTreatedAsAbsent) {
  {
    Move m;  // a target database that cannot be examined may be one: refuse
    fs::path target = m.root / "T";
    fs::create_directories(target);
    fs::create_symlink("valtrix.db", target / "valtrix.db");
    auto r = relocate_data_dir(m.current, target.string(), m.app_data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AppError::Kind::Internal);
    EXPECT_TRUE(fs::is_symlink(target / "valtrix.db"));
  }
  {
    Move m;  // the current folder is gone (an unplugged drive): nothing to move, nothing pointed
    fs::path gone = m.root / "Unplugged";
    auto r = relocate_data_dir(gone, (m.root / "T").string(), m.app_data);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AppError::invalid_input("Le dossier de données actuel est introuvable : " + gone.string()));
    EXPECT_FALSE(fs::exists(m.pointer));
  }
}

// Links planted in the target the moment the database copy appears there, the log sent to a file
// outside and the key folder to a folder outside: however the rounds fall, nothing is written
// through them, and a move either completes with real copies or leaves the old folder in use.
TEST(Relocation, LinksPlantedDuringTheCopyAreNeverFollowed) {
  TempDir outside_tmp;
  const fs::path outside = fs::canonical(outside_tmp.path());
  const fs::path outside_file = outside / "dehors.txt", outside_dir = outside / "dehors";
  write_text(outside_file, "à garder");
  fs::create_directories(outside_dir);
  int moved = 0, refused = 0;
  for (int round = 0; round < 200; ++round) {
    SCOPED_TRACE(round);
    Move m;
    const fs::path target = m.root / "T";
    fs::create_directories(target);
    std::atomic<bool> stop{false};
    std::thread planter([&] {
      const fs::path db = target / "valtrix.db";
      struct stat st{};
      while (!stop && ::lstat(db.c_str(), &st) != 0) sched_yield();
      if (stop) return;
      (void)::symlink(outside_file.c_str(), (target / "valtrix.db-wal").c_str());  // fails once the name is taken
      (void)::symlink(outside_dir.c_str(), (target / "auth").c_str());
    });
    auto r = relocate_data_dir(m.current, target.string(), m.app_data);
    stop = true;
    planter.join();
    ASSERT_EQ(read_file(outside_file), "à garder");
    ASSERT_TRUE(fs::is_empty(outside_dir));
    if (r) {
      ++moved;
      EXPECT_FALSE(fs::is_symlink(target / "valtrix.db-wal"));
      EXPECT_FALSE(fs::is_symlink(target / "auth"));
      EXPECT_EQ(read_file(target / "valtrix.db-wal"), "log");
      EXPECT_EQ(read_file(target / "auth" / "key_envelopes.json"), "keys");
      EXPECT_EQ(resolve_data_dir(m.app_data, m.current).data_dir, target);
    } else {
      ++refused;
      EXPECT_TRUE(m.old_intact()) << r.error().message;
      EXPECT_FALSE(fs::exists(m.pointer));
      EXPECT_FALSE(fs::exists(target / "valtrix.db")) << r.error().message;
    }
  }
  EXPECT_EQ(moved + refused, 200);
  std::printf("relocation rounds with links planted: %d moved, %d refused\n", moved, refused);
}

// The current folder shown again under another name by a bind mount (which keeps its identity): a
// target below that name lies inside the current folder, whatever its path says.
TEST(Relocation, ATargetBelowAnotherMountOfTheCurrentFolderIsInsideIt) {
  Move m;
  test::PrivateMounts mounts;
  if (!mounts.bind(m.current, m.root / "view")) GTEST_SKIP() << "bind mounts are refused here: " << mounts.why();
  auto r = relocate_data_dir(m.current, (m.root / "view" / "Sous").string(), m.app_data);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AppError::invalid_input("Le nouveau chemin ne peut pas être à l'intérieur du chemin actuel"));
  EXPECT_TRUE(m.old_intact());
  EXPECT_FALSE(fs::exists(m.pointer));
}

// A link planted under the write probe's name, to a file outside: the probe is made beside it,
// never written through it, and the link, being the target folder's own, is left as it was.
TEST(Relocation, TheWriteProbeNeverWritesThroughALinkPlantedUnderItsName) {
  Move m;
  const fs::path outside = m.root / "dehors.txt", target = m.root / "T";
  write_text(outside, "à garder");
  fs::create_directories(target);
  fs::create_symlink(outside, target / std::string(kWriteProbeName));
  ASSERT_TRUE(relocate_data_dir(m.current, target.string(), m.app_data));
  EXPECT_EQ(read_file(outside), "à garder");
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target / std::string(kWriteProbeName))));
  EXPECT_EQ(fs::read_symlink(target / std::string(kWriteProbeName)), outside);
  EXPECT_EQ(read_file(target / "valtrix.db"), "database");
}

}  // namespace
}  // namespace vx::app
