/*
 * Reads the type and identity of a folder entry, renames without replacing, and detects entries
 * that belong to another mount. stat_entry fills the records that is_other_mount compares, and
 * default_stat_at wraps it as a replaceable function.
 */
#include "filra/fd.hpp"

#include <linux/fs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>

#include <cerrno>
#include <cstdio>

namespace vx::filra {

int stat_entry(int dirfd, const char* name, EntryStat* out) {
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (name[0] == '\0' ? AT_EMPTY_PATH : 0);
  struct statx sx{};
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_INO | STATX_MNT_ID, &sx) == 0) {
    *out = EntryStat{};
    out->mode = sx.stx_mode;
    out->id = FileId{makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    // Without this bit the id stays 0, and is_other_mount then skips the id comparison.
    if (sx.stx_mask & STATX_MNT_ID) out->mnt_id = sx.stx_mnt_id;
    out->knows_mount_root = (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0;
    out->mount_root = out->knows_mount_root && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return 0;
  }
  if (errno != ENOSYS) return -1;
  struct stat st{};
  if (::fstatat(dirfd, name, &st, flags & ~AT_NO_AUTOMOUNT) != 0) return -1;
  *out = EntryStat{};
  // The mount fields keep their defaults here, so only the device number can reveal another mount.
  out->mode = st.st_mode;
  out->id = FileId{st.st_dev, st.st_ino};
  return 0;
}

int rename_no_replace(int from_dir, const char* from, int to_dir, const char* to) {
  if (::syscall(SYS_renameat2, from_dir, from, to_dir, to, RENAME_NOREPLACE) == 0) return 0;
  // Only these errors lead to the fallback; others, EEXIST included, go straight to the caller.
  if (errno != EINVAL && errno != ENOSYS) return -1;
  struct stat st{};
  if (::fstatat(to_dir, to, &st, AT_SYMLINK_NOFOLLOW) == 0) {
    errno = EEXIST;
    return -1;
  }
  // Only ENOENT shows that the name is free; after another error the target's state is unknown, so
  // nothing is renamed.
  if (errno != ENOENT) return -1;
  return ::renameat(from_dir, from, to_dir, to);
}

const StatAt& default_stat_at() {
  static const StatAt s = [](int dirfd, const char* name, EntryStat* out) { return stat_entry(dirfd, name, out); };
  return s;
}

bool is_other_mount(const EntryStat& child, const EntryStat& tree) {
  if (child.id.dev != tree.id.dev) return true;
  // A bind mount of a folder of the same file system keeps the device: only the mount tells.
  if (child.mnt_id != 0 && tree.mnt_id != 0 && child.mnt_id != tree.mnt_id) return true;
  return child.mount_root;
}

}  // namespace vx::filra
