/*
 * Identifies files and mounts, lists folders and climbs to the root, working from open
 * descriptors. Identities are device and inode pairs, which walk_up() passes to its callback and
 * also uses to recognise the root. Mount marks come from statx and are compared by
 * starts_other_mount().
 */
#include "platform/fd.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <string>

namespace vx::platform {
namespace {

// More folders above one than any real tree has: the walk gives up there.
constexpr int kMaxAncestors = 8192;

}  // namespace

std::optional<FileId> file_id_at(int dirfd, const char* name) {
  struct stat st{};
  const int flags = AT_SYMLINK_NOFOLLOW | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  if (::fstatat(dirfd, name, &st, flags) != 0) return std::nullopt;
  return FileId{st.st_dev, st.st_ino};
}

std::optional<MountMark> mount_mark_at(int dirfd, const char* name) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx{};
  if (::statx(dirfd, name, flags, STATX_INO | STATX_MNT_ID, &sx) == 0) {
    MountMark m;
    m.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    if (sx.stx_mask & STATX_MNT_ID) m.mnt_id = sx.stx_mnt_id;
    // The mask says whether the kernel reports this attribute at all; without it a clear bit
    // proves nothing.
    m.mount_root =
        (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0 && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return m;
  }
  // Only a kernel lacking statx gets the fallback, which knows just the device.
  if (errno != ENOSYS) return std::nullopt;
  struct stat st{};
  if (::fstatat(dirfd, name, &st, flags & ~AT_NO_AUTOMOUNT) != 0) return std::nullopt;
  return MountMark{st.st_dev, 0, false};
}

bool starts_other_mount(const MountMark& entry, const MountMark& top) {
  if (entry.dev != top.dev) return true;
  // A bind mount can share device 8 yet have mount id 41 against 30, which counts as another
  // mount. An id of 0 means unknown and is not compared.
  if (entry.mnt_id != 0 && top.mnt_id != 0 && entry.mnt_id != top.mnt_id) return true;
  return entry.mount_root;
}

std::optional<std::filesystem::path> real_path_of_fd(int fd) {
  std::error_code ec;
  auto p = std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec);
  if (ec || !p.is_absolute()) return std::nullopt;
  return p;
}

Expected<std::vector<std::string>, int> entry_names(int dirfd) {
  UniqueFd listing(::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  DIR* d = listing ? ::fdopendir(listing.get()) : nullptr;
  if (!d) return std::unexpected(errno);
  // Without the release both closedir and UniqueFd would close the descriptor.
  static_cast<void>(listing.release());  // the stream owns it now
  std::vector<std::string> names;
  // readdir returns null at the end and on error alike; a cleared errno tells them apart.
  errno = 0;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  // Saved now because closedir may change errno.
  const int err = errno;
  ::closedir(d);
  if (err != 0) return std::unexpected(err);
  return names;
}

bool walk_up(int dirfd, const std::function<bool(const FileId&)>& f) {
  UniqueFd cur(::openat(dirfd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return false;
  auto here = file_id_at(cur.get(), "");
  for (int i = 0; here && i < kMaxAncestors; ++i) {
    if (f(*here)) return true;
    UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return false;
    auto above = file_id_at(up.get(), "");
    if (!above) return false;
    if (*above == *here) return true;  // the root is its own parent
    cur = std::move(up);
    here = above;
  }
  return false;
}

}  // namespace vx::platform
