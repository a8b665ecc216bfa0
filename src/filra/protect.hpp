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
// link to the data folder can be removed but nothing can be reached through it.

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

#include "filra/frame.hpp"
#include "platform/storage_state.hpp"

namespace vx::filra {

struct ProtectedPlaces {
  std::vector<std::string> mount_points;  // themselves only
  std::vector<std::string> kept;          // themselves and every ancestor
  std::vector<std::string> owned;         // themselves, every ancestor and everything below
};

// `kept` and `owned` as given and, when it differs, as real paths; the mount points of the run.
ProtectedPlaces protected_places(const std::vector<std::string>& kept, const std::vector<std::string>& owned);
// The home folder kept, the application's own folders owned.
ProtectedPlaces protected_places(const StorageState& storage);

// PathNotAllowed "path not allowed: {path}" when the item (its parent resolved) is protected.
Result<void> check_not_protected(const std::string& path, const ProtectedPlaces& places);

// PathNotAllowed "path not allowed: {path}" when a folder to list or watch is, or lies below, one
// of the application's own folders. `real` is the folder's real path.
Result<void> check_not_owned(const std::string& path, const std::string& real, const ProtectedPlaces& places);

// The real path of an open descriptor, as the system names it; none when it cannot be read.
std::optional<std::string> real_path_of_fd(int fd);

}  // namespace vx::filra
