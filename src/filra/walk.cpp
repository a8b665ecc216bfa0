#include "filra/walk.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "base/lower.hpp"
#include "filra/paths.hpp"
#include "platform/fs_util.hpp"

namespace vx::filra {
namespace {

constexpr int kOpenFolder = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// A folder listed and waiting to be entered: its name in the folder that holds it (kept open,
// shared with its siblings, so at most a few descriptors per level stay open) and what it was
// when listed.
struct Pending {
  std::shared_ptr<UniqueFd> parent;
  std::string raw_name;
  std::string path;
  FileId id;
  int depth = 0;
};

bool below_or_at(std::string_view path, std::string_view folder) {
  if (path.size() < folder.size() || path.substr(0, folder.size()) != folder) return false;
  return path.size() == folder.size() || path[folder.size()] == '/' || folder == "/";
}

}  // namespace

IndexExclusions default_index_exclusions() {
  IndexExclusions e;
  e.patterns = {"node_modules", "build", "dist", "target", "__pycache__", "cache", "caches", "*.egg-info"};
  e.hidden = true;
  return e;
}

bool name_matches(std::string_view pattern, std::string_view name) {
  // Iterative wildcard match: the last "*" is the one place to backtrack to.
  std::size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == name[n])) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

WalkExclusions::WalkExclusions(const IndexExclusions& e) : folders_(e.folders), hidden_(e.hidden) {
  for (const auto& p : e.patterns) {
    if (!p.empty()) patterns_.push_back(vx::to_lower_full(p));
  }
}

bool WalkExclusions::matches(std::string_view name) const {
  if (patterns_.empty()) return false;
  const std::string lower = vx::to_lower_full(name);
  for (const auto& p : patterns_) {
    if (name_matches(p, lower)) return true;
  }
  return false;
}

bool WalkExclusions::excludes_folder(std::string_view name, std::string_view path) const {
  if (hidden_ && !name.empty() && name.front() == '.') return true;
  for (const auto& f : folders_) {
    if (below_or_at(path, f)) return true;
  }
  return matches(name);
}

bool WalkExclusions::excludes_file(std::string_view name) const { return matches(name); }

namespace {

// The folder `next` opened to be walked, or none (counted in `counts` where it is refused): it must
// still be the folder that was listed, on the root's file system unless the rules cross mounts,
// and none of the application's own.
UniqueFd enter(const Pending& next, const EntryStat& root, const WalkRules& rules, WalkCounts& counts) {
  UniqueFd fd(::openat(next.parent->get(), next.raw_name.c_str(), kOpenFolder));
  if (!fd) {
    spdlog::debug("filra: {} not entered: {}", next.path, std::strerror(errno));
    return UniqueFd();
  }
  EntryStat now{};
  // The folder opened must be the one listed: a folder switched for another (or for a link,
  // refused above by O_NOFOLLOW) since is left alone.
  if (stat_entry(fd.get(), "", &now) != 0 || now.id != next.id) {
    ++counts.refused;
    spdlog::info("filra: {} changed while it was walked, not entered", next.path);
    return UniqueFd();
  }
  if (!rules.cross_mounts && is_other_mount(now, root)) {
    ++counts.mounts_left;
    spdlog::info("filra: {} is another file system or mount, not entered", next.path);
    return UniqueFd();
  }
  if (rules.places && !check_open_not_owned(fd.get(), next.path, *rules.places)) {
    ++counts.refused;
    spdlog::info("filra: {} is one of the application's own folders, not entered", next.path);
    return UniqueFd();
  }
  return fd;
}

// The entries of the folder listed by `dir` (open as `shared`) into `folder`: its files and
// folders as the rules keep them, links counted and left; the folders to enter next into
// `children`, while the walk is not `max_depth` deep.
void read_entries(DIR* dir, const std::shared_ptr<UniqueFd>& shared, const std::string& path, int depth, int max_depth,
                  const WalkRules& rules, WalkCounts& counts, WalkedFolder& folder, std::vector<Pending>& children) {
  for (;;) {
    errno = 0;
    auto* e = ::readdir(dir);
    if (!e) break;
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    struct stat es{};
    if (::fstatat(shared->get(), e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISLNK(es.st_mode)) {
      ++counts.links_left;
      continue;
    }
    FolderEntry item;
    item.name = platform::lossy_utf8(raw);
    item.canonical_path = join_child(path, item.name);
    item.mtime = epoch_ms_from_timespec(es.st_mtim.tv_sec, es.st_mtim.tv_nsec);
    if (S_ISDIR(es.st_mode)) {
      if (rules.exclusions.excludes_folder(item.name, item.canonical_path)) continue;
      item.kind = EntryKind::Folder;
      if (depth < max_depth) {
        children.push_back(
            Pending{shared, std::string(raw), item.canonical_path, FileId{es.st_dev, es.st_ino}, depth + 1});
      }
    } else if (S_ISREG(es.st_mode)) {
      if (rules.exclusions.excludes_file(item.name)) continue;
      item.kind = EntryKind::File;
      item.size = static_cast<std::uint64_t>(es.st_size);
      item.ext = extension_of(item.name);
      ++counts.files;
    } else {
      continue;  // devices, pipes and sockets are not documents
    }
    folder.listing.items.push_back(std::move(item));
  }
}

}  // namespace

Result<WalkCounts> walk_tree(int root_fd, const std::string& root_path, const WalkRules& rules,
                             const std::function<bool(WalkedFolder&)>& visit, const std::function<bool()>& keep_going,
                             int max_depth) {
  WalkCounts counts;
  EntryStat root{};
  if (stat_entry(root_fd, "", &root) != 0 || !S_ISDIR(root.mode)) {
    return fail(Kind::PathNotAllowed, "not a directory: " + root_path);
  }
  if (rules.places) VX_CHECK(check_open_not_owned(root_fd, root_path, *rules.places));

  std::vector<Pending> stack;
  // The root first, through a descriptor of its own: the caller keeps `root_fd`.
  auto first = std::make_shared<UniqueFd>(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  if (!*first) return std::unexpected(filra_error_from_errno(errno, std::strerror(errno)));
  bool first_done = false;

  while (!first_done || !stack.empty()) {
    if (keep_going && !keep_going()) {
      counts.stopped = true;
      break;
    }
    UniqueFd fd;
    std::string path;
    int depth = 0;
    if (!first_done) {
      first_done = true;
      fd = UniqueFd(::fcntl(first->get(), F_DUPFD_CLOEXEC, 0));
      path = root_path;
    } else {
      Pending next = std::move(stack.back());
      stack.pop_back();
      fd = enter(next, root, rules, counts);
      if (!fd) continue;
      path = std::move(next.path);
      depth = next.depth;
    }
    if (!fd) continue;

    // The listing, through a second descriptor (closedir closes the one it was given).
    UniqueFd list_fd(::fcntl(fd.get(), F_DUPFD_CLOEXEC, 0));
    DIR* dir = list_fd ? ::fdopendir(list_fd.get()) : nullptr;
    if (!dir) {
      spdlog::debug("filra: {} not listed: {}", path, std::strerror(errno));
      continue;
    }
    (void)list_fd.release();
    WalkedFolder folder;
    folder.fd = fd.get();
    folder.depth = depth;
    folder.listing.canonical_path = path;
    folder.listing.parent = listing_parent(path);
    auto shared = std::make_shared<UniqueFd>(std::move(fd));
    std::vector<Pending> children;
    read_entries(dir, shared, path, depth, max_depth, rules, counts, folder, children);
    ::closedir(dir);
    ++counts.folders;
    folder.fd = shared->get();
    if (!visit(folder)) {
      counts.stopped = true;
      break;
    }
    // Entered in their names' order: the stack gives the last pushed first.
    std::sort(children.begin(), children.end(), [](const Pending& a, const Pending& b) { return a.path > b.path; });
    for (auto& c : children) stack.push_back(std::move(c));
  }
  return counts;
}

UniqueFd open_below(int root_fd, std::string_view rel, bool cross_mounts) {
  EntryStat root{};
  if (stat_entry(root_fd, "", &root) != 0) return UniqueFd();
  UniqueFd cur(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
  std::size_t i = 0;
  while (cur && i < rel.size()) {
    std::size_t j = rel.find('/', i);
    if (j == std::string_view::npos) j = rel.size();
    const std::string part(rel.substr(i, j - i));
    i = j + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return UniqueFd();
    UniqueFd next(::openat(cur.get(), part.c_str(), kOpenFolder));
    if (!next) return UniqueFd();
    EntryStat st{};
    if (stat_entry(next.get(), "", &st) != 0) return UniqueFd();
    if (!cross_mounts && is_other_mount(st, root)) return UniqueFd();
    cur = std::move(next);
  }
  return cur;
}

}  // namespace vx::filra
