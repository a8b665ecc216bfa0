#include "filra/tree.hpp"

#include <dirent.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

namespace vx::filra {
namespace {

// Entries that keep appearing while a folder is emptied (someone writing into it) end the walk
// after this many new readings of the folder.
constexpr int kMaxRereads = 3;

// Random names tried for a private folder before giving up; deeper than any tree a filtered
// removal is asked to take (what lies deeper is left).
constexpr int kPrivateNameTries = 8;
constexpr int kMaxFilteredDepth = 1024;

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

namespace {

constexpr std::string_view kPrivatePrefix = ".valtrix-retrait-";

// The private folders this process holds right now, by name (random, so one name is one folder):
// a listing that meets one leaves it alone. A name is held from before its folder exists.
struct LiveAsides {
  std::mutex mu;
  std::vector<std::string> names;  // a handful at most
};

LiveAsides& live_asides() {
  static LiveAsides live;
  return live;
}

void hold_private(const std::string& name) {
  std::lock_guard lock(live_asides().mu);
  live_asides().names.push_back(name);
}

void release_private(const std::string& name) {
  std::lock_guard lock(live_asides().mu);
  auto& names = live_asides().names;
  if (auto it = std::ranges::find(names, name); it != names.end()) names.erase(it);
}

bool held_private(const std::string& name) {
  std::lock_guard lock(live_asides().mu);
  return std::ranges::find(live_asides().names, name) != live_asides().names.end();
}

std::string private_folder_name() {
  unsigned char raw[8];
  randombytes_buf(raw, sizeof raw);
  char hex[2 * sizeof raw + 1];
  sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
  return fmt::format("{}{}", kPrivatePrefix, hex);
}

// Removes what `filter` allows of the entry `name` of `dir` (`rel` inside the tree that `tree`
// describes): true when the entry is gone.
Result<bool> remove_filtered(int dir, const std::string& name, const std::string& rel, const RemoveFilter& filter,
                             const EntryStat& tree, int depth) {
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return true;
    return errno_failure(errno);
  }
  if (!filter(rel, st)) return false;
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) return errno_failure(errno);
    return true;
  }
  if (depth > kMaxFilteredDepth) return false;
  UniqueFd sub(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!sub) return errno_failure(errno);
  EntryStat in;
  if (stat_entry(sub.get(), "", &in) != 0) return errno_failure(errno);
  // Swapped between the look and the opening, or another file system mounted there: left alone.
  if (in.id != FileId{st.st_dev, st.st_ino} || is_other_mount(in, tree)) return false;
  auto names = platform::entry_names(sub.get());
  if (!names) return errno_failure(names.error());
  bool all = true;
  for (const auto& n : *names) {
    VX_TRY(bool gone, remove_filtered(sub.get(), n, rel.empty() ? n : rel + "/" + n, filter, tree, depth + 1));
    all = all && gone;
  }
  if (!all) return false;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) {
    if (errno == ENOTEMPTY || errno == EEXIST) return false;  // something came in meanwhile
    if (errno != ENOENT) return errno_failure(errno);
  }
  return true;
}

}  // namespace

Result<Aside> Aside::take(int dir, const std::string& name, const FileId& id, const std::string& shown) {
  UniqueFd own(::fcntl(dir, F_DUPFD_CLOEXEC, 0));
  if (!own) return errno_failure(errno);
  Aside a(std::move(own), name, shown);
  for (int i = 0; i < kPrivateNameTries && !a.private_; ++i) {
    const std::string candidate = private_folder_name();
    hold_private(candidate);
    if (::mkdirat(a.dir_.get(), candidate.c_str(), 0700) != 0) {
      const int err = errno;
      release_private(candidate);
      if (err == EEXIST) continue;
      return errno_failure(err);
    }
    a.private_name_ = candidate;
    a.private_.reset(::openat(a.dir_.get(), candidate.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!a.private_) {
      const int err = errno;
      a.drop_private();
      return errno_failure(err);
    }
  }
  if (!a.private_) {
    return fail(Kind::IoError, fmt::format("not removing {}: no private folder can be made beside it", shown));
  }
  if (rename_no_replace(a.dir_.get(), name.c_str(), a.private_.get(), name.c_str()) != 0) {
    const int err = errno;
    a.drop_private();
    if (err == ENOENT) return a;
    return errno_failure(err);
  }
  a.holding_ = true;
  EntryStat st;
  if (stat_entry(a.private_.get(), name.c_str(), &st) != 0 || st.id != id) {
    a.taken_ = Taken::Replaced;
    VX_CHECK(a.put_back());
    return a;
  }
  a.taken_ = Taken::Yes;
  return a;
}

Aside::Aside(Aside&& o) noexcept
    : dir_(std::move(o.dir_)),
      name_(std::move(o.name_)),
      shown_(std::move(o.shown_)),
      private_(std::move(o.private_)),
      private_name_(std::exchange(o.private_name_, {})),
      taken_(o.taken_),
      holding_(std::exchange(o.holding_, false)) {}

Aside::~Aside() {
  if (!holding_) {
    drop_private();
    return;
  }
  if (auto back = put_back(); !back) spdlog::warn("filra: {}", back.error().message);
}

void Aside::drop_private() {
  if (private_name_.empty()) return;
  private_.reset();
  (void)::unlinkat(dir_.get(), private_name_.c_str(), AT_REMOVEDIR);  // only when empty
  release_private(private_name_);
  private_name_.clear();
}

Result<void> Aside::put_back() {
  if (!holding_) return {};
  if (rename_no_replace(private_.get(), name_.c_str(), dir_.get(), name_.c_str()) != 0) {
    const int err = errno;
    if (err == ENOENT &&
        !platform::file_id_at(private_.get(), name_.c_str())) {  // gone from there: nothing to give back
      holding_ = false;
      drop_private();
      return {};
    }
    const auto where = platform::real_path_of_fd(private_.get());
    return fail(Kind::IoError, fmt::format("{} could not go back under its name ({}): it is kept in {}", shown_,
                                           std::strerror(err), where ? where->string() : private_name_));
  }
  holding_ = false;
  drop_private();
  return {};
}

int Aside::move_out(int dst_dir, const std::string& to) {
  if (!holding_) return ENOENT;
  if (rename_no_replace(private_.get(), name_.c_str(), dst_dir, to.c_str()) != 0) return errno;
  holding_ = false;
  drop_private();
  return 0;
}

Result<bool> Aside::remove(const RemoveFilter* filter, const StatAt* stat_at) {
  if (!holding_) return false;
  EntryStat top;
  if (stat_entry(private_.get(), name_.c_str(), &top) != 0) return errno_failure(errno);
  Result<bool> gone = true;
  if (filter) {
    gone = remove_filtered(private_.get(), name_, "", *filter, top, 0);
  } else if (S_ISDIR(top.mode)) {
    if (auto r = remove_tree_at(private_.get(), name_, shown_, stat_at && *stat_at ? *stat_at : default_stat_at());
        !r) {
      gone = std::unexpected(r.error());
    }
  } else if (::unlinkat(private_.get(), name_.c_str(), 0) != 0) {
    gone = errno_failure(errno);
  }
  if (gone && *gone) {
    holding_ = false;
    drop_private();
    return true;
  }
  // What is left goes back under its name.
  VX_CHECK(put_back());
  return gone;
}

Result<bool> remove_checked(int dir, const std::string& name, const FileId& id, const std::string& shown,
                            const RemoveFilter* filter) {
  VX_TRY(Aside aside, Aside::take(dir, name, id, shown));
  if (aside.taken() != Aside::Taken::Yes) return false;
  return aside.remove(filter);
}

bool is_private_folder_name(std::string_view name) {
  if (!name.starts_with(kPrivatePrefix) || name.size() != kPrivatePrefix.size() + 16) return false;
  return name.substr(kPrivatePrefix.size()).find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

bool recover_private_folder(int dir, const std::string& name) {
  if (!is_private_folder_name(name)) return false;
  struct stat st{};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode)) return false;
  // Only a folder as this system makes them: its owner's, closed to everyone else.
  if (st.st_uid != ::geteuid() || (st.st_mode & 07777) != 0700) return false;
  if (held_private(name)) return false;
  UniqueFd held(::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  EntryStat opened;
  if (!held || stat_entry(held.get(), "", &opened) != 0 || opened.id != FileId{st.st_dev, st.st_ino}) return false;
  auto names = platform::entry_names(held.get());
  if (!names) return false;
  for (const auto& n : *names) {
    if (rename_no_replace(held.get(), n.c_str(), dir, n.c_str()) != 0) {
      // Its name is taken again (the replacement that was under way landed): it stays here.
      spdlog::warn("filra: {} left by an interrupted operation stays in {}: {}", n, name, std::strerror(errno));
    }
  }
  return ::unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0;  // only when empty
}

}  // namespace vx::filra
