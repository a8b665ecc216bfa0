#pragma once
// Descriptors for the file operations: an owned descriptor, the identity of a file, and what the
// system says of one entry of an open folder, its last component never followed.

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <utility>

namespace vx::filra {

class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(std::exchange(o.fd_, -1));
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  explicit operator bool() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

struct FileId {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const FileId&) const = default;
};

// One entry as statx(2) sees it. `mnt_id` is 0 where the kernel does not tell it, and
// `knows_mount_root` false where it does not tell whether the entry is the root of a mount.
struct EntryStat {
  mode_t mode = 0;
  FileId id;
  std::uint64_t mnt_id = 0;
  bool knows_mount_root = false;
  bool mount_root = false;
};

// statx of `name` in `dirfd` (an empty name: the descriptor itself), the last component not
// followed and nothing automounted; fstatat where statx is missing. 0, or -1 with errno.
int stat_entry(int dirfd, const char* name, EntryStat* out);

// Renames `from` in `from_dir` to `to` in `to_dir`, never over an existing entry: renameat2 with
// RENAME_NOREPLACE, or, where the file system or the kernel cannot do that, a test for the target
// then a plain rename. 0, or -1 with errno (EEXIST when the target exists).
int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to);

// How the recursive delete reads an entry; replaceable by tests.
using StatAt = std::function<int(int dirfd, const char* name, EntryStat* out)>;
const StatAt& default_stat_at();

// Whether `child` (an entry of a folder of the tree) starts another mount than the tree's own,
// which `tree` describes: another device, another mount id, or the root of a mount.
bool is_other_mount(const EntryStat& child, const EntryStat& tree);

}  // namespace vx::filra
