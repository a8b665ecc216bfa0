#pragma once
// The file-system scope: the user files the interface may reach through the shell's file access.
//
// Entries are canonical absolute paths of single files. A query is canonicalised when it is made,
// so a link that is retargeted after its file was allowed never reaches the new target, and a
// relative path means the same file whatever the current folder is.

#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace vx::platform {

namespace fs = std::filesystem;

class FsScope {
 public:
  // Adds one allowed file. `canonical` must be absolute (the caller resolved it) and hold no NUL;
  // a path that does not is refused with a text. Adding an entry twice is no error.
  Expected<void, std::string> allow_file(const fs::path& canonical);

  // Whether `path` names an allowed file, judged on its canonical form right now (never one
  // holding a NUL).
  bool is_allowed(const fs::path& path) const;

  std::vector<fs::path> allowed_files() const;

  // Keeps the entries in `file` from one run to the next: loads what it holds now (entries that are
  // not absolute are dropped) and rewrites it (mode 0600) after every change. A write failure only
  // costs the persistence; the entry stays allowed for this run.
  void persist_to(fs::path file);

  void clear();

 private:
  void save_locked() const;

  mutable std::mutex mu_;
  std::set<fs::path> files_;
  std::optional<fs::path> persist_file_;
};

// The scope of this process.
FsScope& process_fs_scope();

}  // namespace vx::platform
