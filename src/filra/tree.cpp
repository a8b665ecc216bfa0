#include "filra/tree.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace vx::filra {
namespace {

// Entries that keep appearing while a folder is emptied (someone writing into it) end the walk
// after this many new readings of the folder.
constexpr int kMaxRereads = 3;

std::unexpected<FilraError> errno_failure(int err) {
  return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
}

struct Level {
  std::string name;  // within the level above; the top's within the folder that holds the tree
  FileId id;
  std::vector<std::string> pending;  // subfolders still to remove
  int rereads = 0;
};

class Walk {
 public:
  Walk(const std::string& shown, const StatAt& stat_at, const EntryStat& tree)
      : shown_(shown), stat_at_(stat_at), tree_(tree) {}

  std::vector<Level> stack;

  // The path of an entry of the deepest level, for messages only: built when one is needed, so
  // the walk itself holds no path per level.
  std::string path_of(const std::string& entry) const {
    std::string p = shown_;
    for (std::size_t i = 1; i < stack.size(); ++i) p += "/" + stack[i].name;
    if (!entry.empty()) p += "/" + entry;
    return p;
  }
  std::unexpected<FilraError> other_mount(const std::string& entry) const {
    return fail(Kind::IoError, fmt::format("not removing {}: another file system", path_of(entry)));
  }
  std::unexpected<FilraError> moved(const std::string& entry) const {
    return fail(Kind::IoError, fmt::format("not removing {}: it was moved during the removal", path_of(entry)));
  }

  const EntryStat& tree() const { return tree_; }
  int stat(int dir, const std::string& name, EntryStat* out) const { return stat_at_(dir, name.c_str(), out); }

  // Reads the folder `dir` (the deepest level) once: files and links go at once, subfolders are
  // kept for later, anything on another mount stops the walk.
  Result<void> read(int dir) {
    Level& level = stack.back();
    const int own = ::fcntl(dir, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return errno_failure(errno);
    DIR* d = ::fdopendir(own);
    if (!d) {
      const int err = errno;
      ::close(own);
      return errno_failure(err);
    }
    ::rewinddir(d);  // the copy shares its position with `dir`, which an earlier reading moved
    Result<void> out;
    for (;;) {
      errno = 0;
      const dirent* e = ::readdir(d);
      if (!e) {
        if (errno != 0) out = errno_failure(errno);
        break;
      }
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      EntryStat st;
      if (stat(dir, name, &st) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile
        out = errno_failure(errno);
        break;
      }
      if (is_other_mount(st, tree_)) {
        out = other_mount(name);
        break;
      }
      if (S_ISDIR(st.mode)) {
        level.pending.push_back(name);
      } else if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
        out = errno_failure(errno);
        break;
      }
    }
    ::closedir(d);
    return out;
  }

 private:
  const std::string& shown_;
  const StatAt& stat_at_;
  EntryStat tree_;
};

}  // namespace

Result<void> remove_tree_at(int parent_fd, const std::string& name, const std::string& shown, const StatAt& stat_at) {
  EntryStat top, holder;
  if (stat_at(parent_fd, name.c_str(), &top) != 0) return errno_failure(errno);
  if (!S_ISDIR(top.mode)) {
    if (::unlinkat(parent_fd, name.c_str(), 0) != 0) return errno_failure(errno);
    return {};
  }
  Walk walk(shown, stat_at, top);
  if (stat_entry(parent_fd, "", &holder) != 0) return errno_failure(errno);
  if (is_other_mount(top, holder)) return walk.other_mount("");

  UniqueFd cur(::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!cur) return errno_failure(errno);
  EntryStat opened;
  if (stat_entry(cur.get(), "", &opened) != 0) return errno_failure(errno);
  if (opened.id != top.id) return walk.moved("");
  walk.stack.push_back(Level{name, top.id, {}, 0});
  VX_CHECK(walk.read(cur.get()));

  for (;;) {
    Level& level = walk.stack.back();
    if (!level.pending.empty()) {
      const std::string sub = std::move(level.pending.back());
      level.pending.pop_back();
      EntryStat st;
      if (walk.stat(cur.get(), sub, &st) != 0) {
        if (errno == ENOENT) continue;
        return errno_failure(errno);
      }
      if (is_other_mount(st, walk.tree())) return walk.other_mount(sub);
      if (!S_ISDIR(st.mode)) {  // replaced by a file or a link since the reading: removed itself
        if (::unlinkat(cur.get(), sub.c_str(), 0) != 0 && errno != ENOENT) return errno_failure(errno);
        continue;
      }
      UniqueFd child(::openat(cur.get(), sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!child) {
        if (errno == ENOENT) continue;
        return errno_failure(errno);
      }
      // What was opened is judged again: a mount placed between the reading and the opening is
      // seen here.
      EntryStat in;
      if (stat_entry(child.get(), "", &in) != 0) return errno_failure(errno);
      if (is_other_mount(in, walk.tree())) return walk.other_mount(sub);
      if (in.id != st.id) return walk.moved(sub);
      walk.stack.push_back(Level{sub, in.id, {}, 0});
      cur = std::move(child);
      VX_CHECK(walk.read(cur.get()));
      continue;
    }

    // Empty as far as the walk knows: removed from the folder above, reached again through ".."
    // and recognised by its identity, or through the folder that holds the tree.
    const bool at_top = walk.stack.size() == 1;
    UniqueFd up;
    if (!at_top) {
      up.reset(::openat(cur.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (!up) return errno_failure(errno);
      EntryStat ust;
      if (stat_entry(up.get(), "", &ust) != 0) return errno_failure(errno);
      if (ust.id != walk.stack[walk.stack.size() - 2].id) return walk.moved("");
    }
    if (::unlinkat(at_top ? parent_fd : up.get(), level.name.c_str(), AT_REMOVEDIR) != 0) {
      const int err = errno;
      if ((err == ENOTEMPTY || err == EEXIST) && level.rereads < kMaxRereads) {
        ++level.rereads;
        VX_CHECK(walk.read(cur.get()));
        continue;
      }
      if (err != ENOENT) return errno_failure(err);
    }
    if (at_top) return {};
    walk.stack.pop_back();
    cur = std::move(up);
  }
}

}  // namespace vx::filra
