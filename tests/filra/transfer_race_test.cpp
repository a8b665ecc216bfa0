// A copy or a move racing another program that swaps something else in under the name it checked:
// a thread exchanges two names (renameat2 with RENAME_EXCHANGE) over and over from the moment the
// item's work begins, through each path that removes something (the source of a move to another
// disk, a file and a folder; the item in the way of a "replace", on a copy and on a move within
// one disk). However the rounds fall, the victim swapped in is never removed, no bytes are lost,
// and nothing of the operation's own is left behind.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "fileops_fixture.hpp"
#include "filra/transfer.hpp"

namespace vx::filra::test {
namespace {

constexpr int kRounds = 200;

int exchange(const fs::path& a, const fs::path& b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Exchanges `a` and `b` again and again once `go` is set, until it is destroyed.
class Swapper {
 public:
  Swapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)), thread_([this] { run(); }) {}
  ~Swapper() {
    stop_ = true;
    thread_.join();
  }
  // With `now`, the first exchange is made here, before the work goes on.
  void go(bool now) {
    if (now && !go_) (void)exchange(a_, b_);
    go_ = true;
  }

 private:
  void run() {
    while (!stop_) {
      if (go_) (void)exchange(a_, b_);
      sched_yield();
    }
  }
  fs::path a_, b_;
  std::atomic<bool> go_{false}, stop_{false};
  std::thread thread_;
};

// How many files below `root` hold exactly `bytes`; and whether an entry of the operation's own
// (a hidden ".valtrix-" name) is left there.
int holding(const fs::path& root, const std::string& bytes) {
  int n = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->symlink_status().type() == fs::file_type::regular && read_file(it->path()) == bytes) ++n;
  }
  return n;
}
bool leftovers(const fs::path& root) {
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path().filename().string().starts_with(".valtrix-")) return true;
  }
  return false;
}

// A file holding `bytes`, or a folder holding it (and a second file in a subfolder).
void make_item(const fs::path& at, bool folder, const std::string& bytes) {
  if (!folder) {
    write_file(at, bytes);
    return;
  }
  fs::create_directories(at / "sous");
  write_file(at / "contenu.txt", bytes);
  write_file(at / "sous/autre.txt", bytes + " (sous-dossier)");
}

class TransferRace : public BindMountTest {};

TEST_F(TransferRace, WhatIsSwappedInUnderACheckedNameIsNeverRemoved) {
  const fs::path other = work_ / "autre-disque";
  const bool two_disks = mount_tmpfs(other, "64m");
  if (!two_disks)
    std::fprintf(stderr, "mounting is not allowed here (%s): the moves to another disk are left out\n", why_.c_str());
  struct Case {
    const char* what;
    bool folder;
    bool move;
    bool other_disk;
    bool replace;  // an item in the way at the destination, answered "replace"; the victim is swapped in there
  };
  const std::vector<Case> cases = {
      {"a file moved to another disk", false, true, true, false},
      {"a folder moved to another disk", true, true, true, false},
      {"a file copied over the one in the way", false, false, false, true},
      {"a folder copied over the one in the way", true, false, false, true},
      {"a file moved on one disk over the one in the way", false, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.other_disk && !two_disks) continue;
    int done = 0, refused = 0;
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(round);
      const fs::path src = work_ / fmt::format("source-{}", round);
      const fs::path dst = (c.other_disk ? other : work_) / fmt::format("destination-{}", round);
      fs::create_directories(src);
      fs::create_directories(dst);
      const std::string mine = fmt::format("source {}", round), victim = fmt::format("victime {}", round),
                        old = fmt::format("ancien {}", round);
      make_item(src / "objet", c.folder, mine);
      const fs::path swapped = c.replace ? dst / "objet" : src / "objet";
      const fs::path victim_at = swapped.parent_path() / "victime";
      if (c.replace) make_item(dst / "objet", c.folder, old);
      make_item(victim_at, c.folder, victim);

      TransferOutcome out;
      {
        Swapper swapper(swapped, victim_at);
        TransferControl control;
        // The item in the way is swapped at once: the victim holds the name the replace checked.
        control.progress = [&](const TransferProgress&) { swapper.go(c.replace); };
        TransferRequest request{{(src / "objet").string()}, dst.string(), c.move, {}};
        if (c.replace) request.answers.push_back({(src / "objet").string(), ConflictChoice::Replace});
        out = transfer_on_disk(request, places_, control);
      }
      (out.error ? refused : done) += 1;
      const fs::path victims_side = c.replace ? dst : src;
      ASSERT_EQ(holding(victims_side, victim), 1)
          << "the victim was removed; " << (out.error ? out.error->message : "the transfer answered ok");
      ASSERT_GE(holding(src, mine) + holding(dst, mine), 1) << "the source's bytes are lost";
      ASSERT_FALSE(leftovers(src) || leftovers(dst));
      fs::remove_all(src);
      fs::remove_all(dst);
    }
    std::printf("%s: %d done, %d refused\n", c.what, done, refused);
  }
}

}  // namespace
}  // namespace vx::filra::test
