#pragma once
// The desktop's trash (the freedesktop.org layout that file managers share), worked relative to
// the folder that holds the item: the item is moved by renameat2 from that descriptor, never
// looked up again by its path, so the folder checked is the folder it leaves.
//
// An item on the mount of the home trash ($XDG_DATA_HOME/Trash, else
// ~/.local/share/Trash) goes there; any other goes to the trash at the top of its own mount:
// "$top/.Trash/$uid" when "$top/.Trash" is a real folder with the sticky bit, else
// "$top/.Trash-$uid", made on first use. A trash folder that is a link, or that belongs to
// someone else, is never used. Nothing is ever copied: an item that cannot be moved stays where
// it is, and the command fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filra/frame.hpp"
#include "filra/protect.hpp"

namespace vx::filra {

// Moves the entry `name` of the open folder `parent_fd`, whose real path is `parent_real`, to the
// trash, with its ".trashinfo" record (original path, deletion time). TrashFailed with the reason.
// Gives where the item now is in the trash (and remembers it for last_trashed).
Result<std::string> trash_at(int parent_fd, const std::string& parent_real, const std::string& name);

// One item of a trash folder with its record.
struct TrashedItem {
  std::string item;      // where it lies in the trash folder ("…/Trash/files/name")
  std::string original;  // the absolute path it had
  std::int64_t deleted_at = 0;  // epoch ms, 0 when the record gives none
  bool folder = false;
  std::optional<std::uint64_t> size;  // a regular file's
};

// The items of the home trash and of the trashes at the top of `tops` (mount points), as the
// desktop's file managers share them; nothing is made. Records without their item, items without
// their record and records that do not read are left out.
std::vector<TrashedItem> list_trashed(const std::vector<std::string>& tops);

// Puts the item at `item` (one of list_trashed's) back where it was and removes its record; gives
// the path it has again. Refused: PathNotFound when it is no item of a trash (or its folder is
// gone: the folder's path), PathNotAllowed when the place is protected, AlreadyExists (the
// original path) when something is there now.
Result<std::string> restore_trashed(const std::string& item, const std::vector<std::string>& tops,
                                    const ProtectedPlaces& places);

// Where this process last sent the item that was at `original`, if it did.
std::optional<std::string> last_trashed(const std::string& original);

}  // namespace vx::filra
