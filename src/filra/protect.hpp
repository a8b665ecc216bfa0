#pragma once
// The places the file manager never changes, whatever path names them.
//
//   - The application's own folders (the application-data folder, the current and the default
//     data folder): refused at, above and below. Deleting "valtrix.db", its journal or "auth/"
//     loses the account as surely as deleting the folder.
//   - The home folder: refused itself and above, never below (that is where the user's files are).
//   - Every mount point: refused itself only.
//
// Paths are judged by their real location: the parent resolved, the last component kept, so a
// link to the data folder can be removed but nothing can be reached through it. The operations
// judge the very folder they act in: `anchor_item` opens the folder that holds the item once and
// checks that descriptor, by its real path and by the identity (device, inode) of it and of each
// folder above it, so neither a link switched in after the check nor another name for the same
// folder (a letter case the file system ignores, a second mount of it) reaches a protected place.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "filra/fd.hpp"
#include "filra/frame.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

struct ProtectedPlaces {
  std::vector<std::string> mount_points;  // themselves only
  std::vector<std::string> kept;          // themselves and every ancestor
  std::vector<std::string> owned;         // themselves, every ancestor and everything below
  std::vector<FileId> owned_ids;          // the owned folders that exist
  std::vector<FileId> above_ids;          // the kept folders and every ancestor of a kept or owned one
  // The application's own files (the database and its journal, the key files, the pointer): a
  // second name of one of them (a hard link in a user's folder) is never read, copied or moved.
  std::vector<FileId> owned_file_ids;
};

// Whether the regular file `id` is one of the application's own files under another name.
bool is_owned_file(const ProtectedPlaces& places, const FileId& id);

// The home folder kept, the application's own folders owned (as given and, when it differs, as
// real paths), the mount points of the run; by identity, the application's folders of
// platform/own_folders.hpp (held ones under whatever name they have now), every folder above
// them or the home folder, and the files directly in them.
ProtectedPlaces protected_places(const StorageState& storage);

// PathNotAllowed "path not allowed: {path}" when the item is protected, judged by its path as
// given and by `real`, where it really lies (its folder resolved, its own name kept).
Result<void> check_not_protected(const std::string& path, const std::string& real, const ProtectedPlaces& places);

// PathNotAllowed "path not allowed: {path}" when a folder to list or watch is, or lies below, one
// of the application's own folders. `real` is the folder's real path.
Result<void> check_not_owned(const std::string& path, const std::string& real, const ProtectedPlaces& places);
// The same judgement of the folder or file open as `fd`, the one that will be listed or watched:
// by its real path, and by the identity of the folder it is (or lies in) and of each folder
// above, so another name of an application's folder (a second mount of it) is refused too.
Result<void> check_open_not_owned(int fd, const std::string& path, const ProtectedPlaces& places);

// PathNotAllowed "path not allowed: {path}" when a part of `path` that holds U+FFFD may stand for
// a name on disk that is not valid UTF-8. The index lists such a name with U+FFFD in place of its
// bytes, so a file whose own name holds U+FFFD would answer for it and be acted on instead of the
// one listed: the folder above each such part is read, and a name of it that is not UTF-8 and
// reads the same refuses the path. Costs nothing for a path without U+FFFD.
Result<void> check_listed_names(const std::string& path);

// The real path of an open descriptor, as the system names it; none when it cannot be read.
std::optional<std::string> real_path_of_fd(int fd);

// An item pinned by the folder that holds it: every act on the item is relative to `parent`,
// never a second lookup of its path.
struct Anchored {
  UniqueFd parent;          // O_PATH
  std::string parent_real;  // the real path of `parent`
  std::string name;         // the item's name in it
};

// Judges the item `name` of the open folder `parent` (`path` names the item in messages),
// existing or not: PathNotAllowed "path not allowed: {path}" when it is protected.
Result<Anchored> anchor_in(UniqueFd parent, const std::string& name, const std::string& path,
                           const ProtectedPlaces& places);
// Opens the folder that holds the item at `path` (a checked path, not "/") once, its own last
// component not followed, and judges the item there. A folder that is a link: PathNotAllowed; one
// that does not exist: PathNotFound {path}.
Result<Anchored> anchor_item(const std::string& path, const ProtectedPlaces& places);
// Whether another file system is mounted somewhere below the folder `name` of `parent_fd`.
// Judged by identity: the folders above each mount point, as the system reaches them, against the
// folder itself, so the folder reached through another name (a bind of its parent that does not
// carry the mount below) is the same folder.
Result<bool> holds_a_mount(int parent_fd, const std::string& name, const ProtectedPlaces& places);

// The same judgement of another name in an anchored folder (a rename's new name).
Result<void> check_anchored(const Anchored& at, const std::string& name, const std::string& path,
                            const ProtectedPlaces& places);

}  // namespace vx::filra
