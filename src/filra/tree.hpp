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
//
// Removing an entry that was checked earlier goes through `Aside`: the name alone may lead to
// something else by then.

#include <sys/stat.h>

#include <functional>
#include <string>
#include <string_view>

#include "filra/fd.hpp"
#include "filra/frame.hpp"

namespace vx::filra {

// Removes the folder `name` of the open folder `parent_fd` and everything below it. `shown` is
// the folder's path for messages.
Result<void> remove_tree_at(int parent_fd, const std::string& name, const std::string& shown, const StatAt& stat_at);

// Which entries of a tree a removal may take: asked with each entry's path inside the tree ("" for
// the top, "a/b" below it) and what it is now (its own link not followed). An entry it keeps is
// left, and so is every folder above it.
using RemoveFilter = std::function<bool(const std::string& rel, const struct stat& st)>;

// An entry taken out of its folder to be removed, by identity, never by its name alone.
//
// The entry is renamed, without replacing anything, into a private folder (mode 0700, a random
// hidden name) made for it in its own folder, so on the same mount; only there is it judged, and
// removed. Whatever another program swaps in under the name after the entry was checked is what
// the rename takes: it is recognised there by its identity and goes back under its name untouched.
class Aside {
 public:
  enum class Taken { Yes, Missing, Replaced };

  // Takes the entry `name` of the open folder `dir` when it is still `id`. Missing: nothing is
  // there any more; Replaced: another entry holds the name, and was put back. `shown` names the
  // entry in messages. A failure to make the private folder or to rename leaves everything as it
  // was.
  static Result<Aside> take(int dir, const std::string& name, const FileId& id, const std::string& shown);

  Aside(Aside&& o) noexcept;
  Aside& operator=(Aside&&) = delete;
  Aside(const Aside&) = delete;
  Aside& operator=(const Aside&) = delete;
  // An entry still held goes back under its name.
  ~Aside();

  Taken taken() const { return taken_; }

  // The entry back under its name, never over another entry: IoError naming where it is kept when
  // the name was taken meanwhile.
  Result<void> put_back();

  // Renames the entry out of the private folder to `to` in `dst_dir`, never over another entry:
  // 0, or the errno of the rename (EXDEV across file systems), the entry then still held.
  int move_out(int dst_dir, const std::string& to);

  // Removes the entry, whole or (with `filter`) as far as the filter allows. True when it is
  // gone; false when the filter kept part of it, which then went back under its name. What was
  // removed before a failure stays removed; what is left goes back under its name. `stat_at` reads
  // the entries of a folder removed whole (empty: stat_entry).
  Result<bool> remove(const RemoveFilter* filter = nullptr, const StatAt* stat_at = nullptr);

 private:
  Aside(UniqueFd dir, std::string name, std::string shown)
      : dir_(std::move(dir)), name_(std::move(name)), shown_(std::move(shown)) {}
  void drop_private();

  UniqueFd dir_;
  std::string name_, shown_;
  UniqueFd private_;
  std::string private_name_;
  Taken taken_ = Taken::Missing;
  bool holding_ = false;
};

// Removes the entry `name` of `dir` only while it is the entry `id` that was checked (Aside): true
// when it was removed; false when it was gone, had been replaced (put back), or `filter` kept part
// of it (put back).
Result<bool> remove_checked(int dir, const std::string& name, const FileId& id, const std::string& shown,
                            const RemoveFilter* filter = nullptr);

// A private folder of an operation that did not end (the process was killed while it held an
// entry aside): what it holds goes back under its names in `dir`, an entry whose name is taken again
// stays, and the folder goes once empty. Folders of operations still running in this process, or
// not made the way this system makes them, are left alone. True when the folder is gone.
bool is_private_folder_name(std::string_view name);
bool recover_private_folder(int dir, const std::string& name);

}  // namespace vx::filra
