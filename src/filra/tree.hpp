#pragma once
// The recursive delete of a folder, relative to the open folder that holds it.
//
// It walks the tree without recursion and keeps one folder open at a time: the way down opens
// each subfolder relative to the one above it (never following a link), the way up opens ".."
// and checks that it is the very folder it came from. What it keeps is one name per level and
// the names of the subfolders still to remove, so memory grows with the depth, not with its
// square, and no depth ends the process or runs out of descriptors.
//
// A link at any depth is removed itself, never followed. Nothing on another mount is entered or
// removed: a subfolder (or a file) on another device, with another mount id, or that is the root
// of a mount (a bind mount of a folder of the same file system keeps the device) stops the walk
// with IoError "not removing {path}: another file system". What was removed before a failure
// stays removed.

#include <string>

#include "filra/fd.hpp"
#include "filra/frame.hpp"

namespace vx::filra {

// Removes the folder `name` of the open folder `parent_fd` and everything below it. `shown` is
// the folder's path for messages.
Result<void> remove_tree_at(int parent_fd, const std::string& name, const std::string& shown, const StatAt& stat_at);

}  // namespace vx::filra
