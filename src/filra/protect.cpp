#include "filra/protect.hpp"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "filra/disks.hpp"
#include "filra/paths.hpp"
#include "platform/fs_util.hpp"
#include "platform/own_folders.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

std::optional<std::string> real_path(const std::string& p) {
  char buf[PATH_MAX];
  if (!::realpath(p.c_str(), buf)) return std::nullopt;
  return std::string(buf);
}

bool is_at_or_below(std::string_view p, std::string_view folder) {
  if (folder == "/") return true;
  return p == folder || (p.size() > folder.size() && p.substr(0, folder.size()) == folder && p[folder.size()] == '/');
}

std::unexpected<FilraError> not_allowed(std::string_view path) {
  return fail(Kind::PathNotAllowed, fmt::format("path not allowed: {}", path));
}

std::unexpected<FilraError> errno_failure(int err) {
  return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
}

bool holds(const std::vector<FileId>& ids, const FileId& id) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

void add_with_real(std::vector<std::string>& into, const std::string& f) {
  if (f.empty()) return;
  std::string t(trim_trailing_separators(f));
  if (t.empty()) t = "/";
  into.push_back(t);
  if (auto r = real_path(t); r && *r != t) into.push_back(*r);
}

// The home folder and every folder above it, by identity.
void add_home(ProtectedPlaces& out, const std::string& home) {
  UniqueFd fd(::open(home.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  platform::walk_up(fd.get(), [&](const FileId& id) {
    if (!holds(out.above_ids, id)) out.above_ids.push_back(id);
    return false;
  });
}

}  // namespace

ProtectedPlaces protected_places(const StorageState& storage) {
  ProtectedPlaces out;
  std::ifstream in("/proc/self/mountinfo", std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  for (auto& m : parse_mountinfo(ss.str())) out.mount_points.push_back(std::move(m.mount_point));
  auto home = platform::home_dir();
  if (home) add_with_real(out.kept, home->string());
  for (const auto* f : {&storage.app_data_dir, &storage.data_dir, &storage.default_data_dir}) {
    add_with_real(out.owned, f->lexically_normal().string());
  }
  // By identity: the folders held since they were first seen, whatever their names are now, and
  // those the stored paths name.
  auto ids = platform::protected_ids(storage);
  out.owned_ids = std::move(ids.own);
  out.above_ids = std::move(ids.above);
  if (home) add_home(out, home->string());
  std::erase_if(out.above_ids, [&](const FileId& id) { return holds(out.owned_ids, id); });
  out.owned_file_ids = platform::own_file_ids(storage);
  return out;
}

bool is_owned_file(const ProtectedPlaces& places, const FileId& id) { return holds(places.owned_file_ids, id); }

Result<void> check_not_protected(const std::string& path, const std::string& real, const ProtectedPlaces& places) {
  for (const auto& m : places.mount_points) {
    if (real == m || path == m) return not_allowed(path);
  }
  for (const auto* list : {&places.kept, &places.owned}) {
    for (const auto& f : *list) {
      if (is_at_or_below(f, real) || is_at_or_below(f, path)) return not_allowed(path);
    }
  }
  for (const auto& f : places.owned) {
    if (is_at_or_below(real, f) || is_at_or_below(path, f)) return not_allowed(path);
  }
  return {};
}

Result<void> check_not_owned(const std::string& path, const std::string& real, const ProtectedPlaces& places) {
  for (const auto& f : places.owned) {
    if (is_at_or_below(real, f) || is_at_or_below(path, f)) return not_allowed(path);
  }
  return {};
}

Result<void> check_open_not_owned(int fd, const std::string& path, const ProtectedPlaces& places) {
  const auto real = real_path_of_fd(fd);
  VX_CHECK(check_not_owned(path, real ? *real : path, places));
  EntryStat self;
  if (stat_entry(fd, "", &self) != 0) return errno_failure(errno);
  UniqueFd folder;
  if (S_ISDIR(self.mode)) {
    folder.reset(::openat(fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  } else if (real) {
    // A file: the folder that holds it, recognised by holding this very file under its name.
    folder.reset(
        ::open(parent_part(*real).empty() ? "/" : parent_part(*real).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    EntryStat entry;
    if (folder && (stat_entry(folder.get(), file_name_of_path(*real).c_str(), &entry) != 0 || entry.id != self.id)) {
      folder.reset();
    }
  }
  bool below_owned = false;
  const bool reached_root = folder && platform::walk_up(folder.get(), [&](const FileId& id) {
                              below_owned = holds(places.owned_ids, id);
                              return below_owned;
                            });
  if (below_owned || !reached_root) return not_allowed(path);
  return {};
}

Result<void> check_listed_names(const std::string& path) {
  constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  if (path.find(kReplacement) == std::string::npos || path.empty() || path.front() != '/') return {};
  UniqueFd cur(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  std::size_t i = 1;
  while (cur && i < path.size()) {
    const std::size_t j = std::min(path.find('/', i), path.size());
    const std::string part = path.substr(i, j - i);
    i = j + 1;
    if (part.empty()) continue;
    if (part.find(kReplacement) != std::string::npos) {
      // Whether the folder holds a name that reads as `part` without being it.
      UniqueFd listing(::openat(cur.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      DIR* d = listing ? ::fdopendir(listing.get()) : nullptr;
      if (!d) return {};  // unreadable: the operation itself will answer
      static_cast<void>(listing.release());
      bool ambiguous = false;
      while (const dirent* e = ::readdir(d)) {
        const std::string_view raw = e->d_name;
        const std::string shown = platform::lossy_utf8(raw);
        if (shown != raw && shown == part) {
          ambiguous = true;
          break;
        }
      }
      ::closedir(d);
      if (ambiguous) return not_allowed(path);
    }
    if (j >= path.size()) break;
    cur.reset(::openat(cur.get(), part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  }
  return {};
}

std::optional<std::string> real_path_of_fd(int fd) {
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  std::string buf(PATH_MAX, '\0');
  const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= buf.size() || buf[0] != '/') return std::nullopt;
  buf.resize(static_cast<std::size_t>(n));
  return buf;
}

Result<void> check_anchored(const Anchored& at, const std::string& name, const std::string& path,
                            const ProtectedPlaces& places) {
  VX_CHECK(check_not_protected(path, join_child(at.parent_real, name), places));
  EntryStat item;
  if (stat_entry(at.parent.get(), name.c_str(), &item) != 0) {
    if (errno == ENOENT) return {};
    return errno_failure(errno);
  }
  EntryStat holder;
  if (stat_entry(at.parent.get(), "", &holder) != 0) return errno_failure(errno);
  // The item itself: one of the application's folders, the home folder or a folder above a
  // protected one, or a mount point, under whatever name.
  if (holds(places.owned_ids, item.id) || holds(places.above_ids, item.id)) return not_allowed(path);
  if (S_ISDIR(item.mode) && is_other_mount(item, holder)) return not_allowed(path);
  return {};
}

Result<bool> holds_a_mount(int parent_fd, const std::string& name, const ProtectedPlaces& places) {
  EntryStat self;
  if (stat_entry(parent_fd, name.c_str(), &self) != 0) return errno_failure(errno);
  for (const auto& m : places.mount_points) {
    const auto above = listing_parent(m);
    if (!above) continue;  // the root
    UniqueFd fd(::open(above->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;  // gone since the mount table was read
    bool inside = false;
    platform::walk_up(fd.get(), [&](const FileId& id) {
      inside = id == self.id;
      return inside;
    });
    if (inside) return true;
  }
  return false;
}

Result<Anchored> anchor_in(UniqueFd parent, const std::string& name, const std::string& path,
                           const ProtectedPlaces& places) {
  Anchored at;
  at.parent = std::move(parent);
  at.name = name;
  auto real = real_path_of_fd(at.parent.get());
  if (!real) return fail(Kind::IoError, fmt::format("cannot tell where {} lies", path));
  at.parent_real = std::move(*real);
  // Anywhere below one of the application's folders, by the identity of each folder above.
  bool below_owned = false;
  const bool reached_root = platform::walk_up(at.parent.get(), [&](const FileId& id) {
    below_owned = holds(places.owned_ids, id);
    return below_owned;
  });
  if (below_owned || !reached_root) return not_allowed(path);
  VX_CHECK(check_anchored(at, name, path, places));
  return at;
}

Result<Anchored> anchor_item(const std::string& path, const ProtectedPlaces& places) {
  const std::string parent = parent_part(path).empty() ? std::string("/") : parent_part(path);
  UniqueFd fd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) {
    const int err = errno;
    struct stat st{};
    // The folder's own name is a link (O_PATH with O_NOFOLLOW opens the link, O_DIRECTORY then
    // refuses it): the path is not where the item lies.
    if (err == ENOTDIR && ::lstat(parent.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return not_allowed(path);
    if (err == ENOENT || err == ENOTDIR) return fail(Kind::PathNotFound, path);
    return errno_failure(err);
  }
  return anchor_in(std::move(fd), file_name_of_path(path), path, places);
}

}  // namespace vx::filra
