#pragma once
// An owned descriptor, the identity (device, inode) of what a descriptor or an entry names, and
// the walk from a folder up to the root by "..", which crosses mounts the way the system does.

#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace vx::platform {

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

// The identity of `name` in the folder `dirfd` (an empty name: `dirfd` itself), its last component
// never followed. None when it cannot be read (errno tells why).
std::optional<FileId> file_id_at(int dirfd, const char* name);

// What tells which mount an entry lies on: its device, its mount id (0 where the kernel does not
// tell it) and whether it is the root of a mount (false where the kernel does not tell).
struct MountMark {
  dev_t dev = 0;
  std::uint64_t mnt_id = 0;
  bool mount_root = false;
};

// statx of `name` in `dirfd` (an empty name: `dirfd` itself), its last component not followed and
// nothing automounted; none when it cannot be read (errno tells why).
std::optional<MountMark> mount_mark_at(int dirfd, const char* name);

// Whether `entry`, met below the folder `top`, starts another mount than the top's: another
// device, another mount id, or the root of a mount (a bind mount of a folder of the same file
// system keeps the device, so only the mount tells).
bool starts_other_mount(const MountMark& entry, const MountMark& top);

// Where the open descriptor `fd` really is, as the system names it (whatever its path was when it
// was opened); none when that cannot be told.
std::optional<std::filesystem::path> real_path_of_fd(int fd);

// The names in the open folder `dirfd` ("." and ".." aside), read through a descriptor of its
// own (an O_PATH one will do); the error number when it cannot be listed.
Expected<std::vector<std::string>, int> entry_names(int dirfd);

// Calls `f` with the identity of the folder open as `dirfd` and then of each folder above it, up
// to the root; `f` answers true to stop there. True when the walk stopped or reached the root;
// false when a folder on the way could not be opened or read (a folder removed meanwhile), or the
// walk went on longer than any real tree.
bool walk_up(int dirfd, const std::function<bool(const FileId&)>& f);

}  // namespace vx::platform
