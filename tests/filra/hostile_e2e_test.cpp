// The file manager under hostile file-system input, through the real executable: each attack is
// refused or confined to its own target, and afterwards the process still answers, the database
// is whole and a canary tree beside the targets is byte for byte what it was.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "filra_session.hpp"
#include "support/tree_snapshot.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// A chain of `depth` folders "d" below `top`, built one descriptor at a time.
void make_chain(const fs::path& top, int depth) {
  fs::create_directories(top);
  int fd = ::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  for (int i = 0; i < depth; ++i) {
    ASSERT_EQ(::mkdirat(fd, "d", 0700), 0);
    const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ::close(fd);
    ASSERT_GE(next, 0);
    fd = next;
  }
  ::close(fd);
}

TEST(FilraHostile, TheProcessItsDatabaseAndACanaryTreeOutliveEveryAttack) {
  FilraSession s;
  const fs::path w = fs::canonical(s.work());
  const fs::path data = s.ok("cmd_storage_get_info")["currentDataDir"].get<std::string>();
  ASSERT_TRUE(fs::exists(data / "valtrix.db"));

  // The canary: files, a nested folder, a link out of it, a name that is not UTF-8.
  const fs::path canary = w / "temoin";
  fs::create_directories(canary / "sous/plus-bas");
  write_file(canary / "lettre.txt", "Madame, Monsieur,");
  write_file(canary / "sous/plus-bas/notes.md", std::string(10'000, 'n'));
  fs::create_symlink(data, canary / "vers-donnees");
  write_file(canary / "nom-\xff.txt", "octets");
  const auto canary_before = tree_snapshot(canary);
  const auto data_before = tree_snapshot(data / "auth");
  const auto db_size = fs::file_size(data / "valtrix.db");

  auto refused = [&](const Json& answer, const char* kind) {
    EXPECT_EQ(answer.is_object() ? answer.value("kind", "") : "", kind) << answer;
  };

  // 1. A chain deeper than any recursion survives.
  make_chain(w / "profond", 20'000);
  EXPECT_EQ(s.ok("cmd_filra_delete_permanent", {{"canonicalPath", (w / "profond").string()}}), nullptr);

  // 2. The application's own files, directly and through a link.
  for (const fs::path& p :
       {data / "valtrix.db", data / "valtrix.db-wal", data / "auth", data, canary / "vers-donnees/valtrix.db"}) {
    refused(s.err("cmd_filra_delete_permanent", {{"canonicalPath", p.string()}}), "PathNotAllowed");
    refused(s.err("cmd_filra_delete_to_trash", {{"canonicalPath", p.string()}}), "PathNotAllowed");
    refused(s.err("cmd_filra_rename", {{"canonicalPath", p.string()}, {"newName", "x"}}), "PathNotAllowed");
  }
  refused(s.err("cmd_filra_scan_folder", {{"path", data.string()}}), "PathNotAllowed");
  refused(s.err("cmd_filra_watch_folder", {{"path", (data / "auth").string()}}), "PathNotAllowed");

  // 3. A folder and a link to the data folder trading names while the operations run through it.
  {
    const fs::path x = w / "bascule", alt = w / "bascule-alt";
    fs::create_directories(x);
    const int real_fd = ::open(x.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    fs::create_directory_symlink(data, alt);
    std::atomic<bool> stop{false};
    std::thread swapper([&] {
      while (!stop) ::syscall(SYS_renameat2, AT_FDCWD, x.c_str(), AT_FDCWD, alt.c_str(), RENAME_EXCHANGE);
    });
    for (int round = 0; round < 100; ++round) {
      ::close(::openat(real_fd, "valtrix.db", O_CREAT | O_WRONLY | O_CLOEXEC, 0600));
      const std::string item = (x / "valtrix.db").string();
      (void)s.call("cmd_filra_delete_permanent", {{"canonicalPath", item}});
      (void)s.call("cmd_filra_rename", {{"canonicalPath", item}, {"newName", "deplace.db"}});
      (void)s.call("cmd_filra_delete_to_trash", {{"canonicalPath", item}});
    }
    stop = true;
    swapper.join();
    ::close(real_fd);
  }

  // 4. A bind mount inside a deleted tree is neither entered nor emptied.
  const fs::path other = w / "autre";
  fs::create_directories(other);
  write_file(other / "precieux.txt", "précieux");
  fs::create_directories(w / "arbre/monte");
  bool mounted = ::mount(other.c_str(), (w / "arbre/monte").c_str(), nullptr, MS_BIND, nullptr) == 0;
  if (mounted) {
    refused(s.err("cmd_filra_delete_permanent", {{"canonicalPath", (w / "arbre").string()}}), "IoError");
    EXPECT_EQ(read_file(other / "precieux.txt"), "précieux");
    ::umount2((w / "arbre/monte").c_str(), MNT_DETACH);
  } else {
    std::fprintf(stderr, "bind mounts are not allowed here (%s): that attack is left out\n", std::strerror(errno));
  }

  // 5. Paths the system would cut at a NUL.
  const std::string cut = (canary / "lettre.txt").string() + std::string("\0.pdf", 5);
  for (const auto& [cmd, key] :
       std::vector<std::pair<const char*, const char*>>{{"cmd_filra_extract_pdf_text", "canonicalPath"},
                                                        {"cmd_filra_watch_folder", "path"},
                                                        {"cmd_filra_delete_permanent", "canonicalPath"}}) {
    EXPECT_EQ(s.err(cmd, {{key, cut}}), filra_error("InvalidInput", "path contains NUL")) << cmd;
  }

  // 6. A query of two hundred thousand words answers.
  std::string words;
  for (int i = 0; i < 200'000; ++i) words += "mot" + std::to_string(i) + " ";
  EXPECT_TRUE(s.ok("cmd_filra_search", {{"query", words}, {"scope", {{"kind", "all_disks"}}}}).is_array());

  // 7. A FIFO is not a file to grant.
  ASSERT_EQ(::mkfifo((w / "tube").c_str(), 0600), 0);
  EXPECT_EQ(s.err("cmd_fs_grant", {{"path", (w / "tube").string()}}),
            Json({{"kind", "InvalidInput"}, {"message", "un fichier est attendu"}}));

  // 8. A name that is not UTF-8 beside one holding U+FFFD: the listed name is refused.
  const fs::path pair = w / "paire";
  fs::create_directories(pair);
  write_file(pair / "a\xff.txt", "illisible");
  write_file(pair / "a\xEF\xBF\xBD.txt", "autre");
  s.ok("cmd_filra_scan_folder", {{"path", pair.string()}});
  refused(s.err("cmd_filra_delete_permanent", {{"canonicalPath", (pair / "a\xEF\xBF\xBD.txt").string()}}),
          "PathNotAllowed");
  EXPECT_EQ(read_file(pair / "a\xEF\xBF\xBD.txt"), "autre");
  EXPECT_EQ(read_file(pair / "a\xff.txt"), "illisible");

  // Afterwards: the same process answers, its database is whole, nothing beside the targets moved.
  EXPECT_EQ(s.ok("cmd_db_health_check")["ok"], true);
  EXPECT_EQ(tree_snapshot(canary), canary_before);
  EXPECT_EQ(tree_snapshot(data / "auth"), data_before);
  EXPECT_TRUE(fs::exists(data / "valtrix.db"));
  EXPECT_GE(fs::file_size(data / "valtrix.db"), db_size);
}

}  // namespace
}  // namespace vx::test
