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

#include <string>

#include "filra/frame.hpp"

namespace vx::filra {

// Moves the entry `name` of the open folder `parent_fd`, whose real path is `parent_real`, to the
// trash, with its ".trashinfo" record (original path, deletion time). TrashFailed with the reason.
Result<void> trash_at(int parent_fd, const std::string& parent_real, const std::string& name);

}  // namespace vx::filra
