#pragma once
// Descriptors for the file operations: what the system says of one entry of an open folder, its
// last component never followed (the owned descriptor and the identity are the platform's).

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstdint>
#include <functional>

#include "platform/fd.hpp"

namespace vx::filra {

using platform::FileId;
using platform::UniqueFd;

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
