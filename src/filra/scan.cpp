/*
 * Reads one folder from the file system, then brings the index in line with what was read.
 * list_folder resolves the path, reads the directory through a single descriptor and returns a
 * ScanResult. record_listing takes that result and, within one write scope, upserts the disk, the
 * parent and the folder, turns rows whose file is missing to orphans and writes just the files
 * that differ. The listing must stay unchanged meanwhile, as the comparison keeps views and
 * pointers into its items.
 */
#include "filra/scan.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"
#include "base/lower.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "filra/paths.hpp"
#include "filra/protect.hpp"
#include "filra/store/files.hpp"
#include "filra/store/index.hpp"
#include "filra/tree.hpp"
#include "platform/fs_util.hpp"

namespace vx::filra {
namespace {

// Files written by one statement. Every statement on the file table opens a savepoint, at which
// the full-text index writes out the terms it holds as a new segment: one statement per file
// would write a segment per file, and merging them costs more for every file already indexed.
constexpr std::size_t kFilesPerStatement = 512;
// Passes each non-empty part to f until f returns true. The backslash separates parts on non-POSIX
// paths only, since a POSIX name may contain one: "/a//b\c" gives "a" and "b\c". The last part
// leaves i at size + 1, which ends the loop.
void for_each_part(std::string_view path, auto&& f) {
  const bool posix = is_posix_path(path);
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && !(path[j] == '/' || (!posix && path[j] == '\\'))) ++j;
    if (j > i && f(path.substr(i, j - i))) return;
    i = j + 1;
  }
}

std::optional<std::string> id_hex(const std::optional<Id>& id) {
  if (!id) return std::nullopt;
  return id_to_hex(*id);
}

}  // namespace

Result<std::string> canonicalize_user_path(std::string_view path, std::string* raw) {
  std::string given(path);
  char buf[PATH_MAX];
  // realpath reads up to the first NUL, so "/a\0b" would silently resolve as "/a"; such a path is
  // refused here with the text of EINVAL.
  if (given.find('\0') != std::string::npos) {
    return fail(Kind::PathNotAllowed, fmt::format("canonicalize {}: {}", given, std::strerror(EINVAL)));
  }
  if (!::realpath(given.c_str(), buf)) {
    int err = errno;
    return fail(Kind::PathNotAllowed, fmt::format("canonicalize {}: {}", given, std::strerror(err)));
  }
  if (raw) *raw = buf;
  return platform::lossy_utf8(buf);
}

Result<ScanResult> list_folder(std::string_view path, const ProtectedPlaces* places) {
  std::string raw;
  VX_TRY(std::string canonical, canonicalize_user_path(path, &raw));
  struct stat st{};
  if (::stat(raw.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(Kind::PathNotAllowed, "not a directory: " + canonical);
  }
  int fd = ::open(raw.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    int err = errno;
    return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
  }
  if (places) {
    auto allowed = check_open_not_owned(fd, canonical, *places);
    if (!allowed) {
      ::close(fd);
      return std::unexpected(allowed.error());
    }
  }
  // From here the stream owns fd and closedir closes it; the failure branches up to this point
  // close it themselves. fstatat and recover_private_folder still use fd, so the stream stays open
  // until the passes are over.
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    int err = errno;
    ::close(fd);
    return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
  }
  ScanResult out;
  out.canonical_path = canonical;
  out.parent = listing_parent(canonical);
  // Read twice at most, on the same descriptor: a second time when entries given back by an
  // operation that did not end came into the folder, so that they are listed with the others.
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<std::string> leftovers;
    for (;;) {
      // readdir returns null both at the end and on an error, and only an error sets errno, so it
      // is cleared before each call to tell them apart.
      errno = 0;
      auto* e = ::readdir(dir);
      if (!e) {
        if (errno != 0) spdlog::debug("filra: listing of {} stopped: {}", canonical, std::strerror(errno));
        break;
      }
      std::string_view raw_name = e->d_name;
      if (raw_name == "." || raw_name == "..") continue;
      struct stat es{};
      // Looked up by the raw name, since the UTF-8 text may differ from it. Without
      // AT_SYMLINK_NOFOLLOW a link would report its target and pass the link test below.
      if (::fstatat(fd, e->d_name, &es, AT_SYMLINK_NOFOLLOW) != 0) {
        spdlog::debug("filra: entry {} of {} skipped: {}", platform::lossy_utf8(raw_name), canonical,
                      std::strerror(errno));
        continue;
      }
      if (S_ISLNK(es.st_mode)) continue;
      if (S_ISDIR(es.st_mode) && is_private_folder_name(raw_name)) {
        leftovers.emplace_back(raw_name);  // never listed: what it holds is given back below
        continue;
      }
      FolderEntry item;
      item.name = platform::lossy_utf8(raw_name);
      item.canonical_path = join_child(canonical, item.name);
      item.mtime = epoch_ms_from_timespec(es.st_mtim.tv_sec, es.st_mtim.tv_nsec);
      if (S_ISDIR(es.st_mode)) {
        item.kind = EntryKind::Folder;
      } else {
        item.kind = EntryKind::File;
        item.size = static_cast<std::uint64_t>(es.st_size);
        item.ext = extension_of(item.name);
      }
      out.items.push_back(std::move(item));
    }
    if (pass > 0) break;
    bool recovered = false;
    // The call stands to the left of || so that each leftover is tried, even after one has been
    // recovered.
    for (const auto& name : leftovers) recovered = recover_private_folder(fd, name) || recovered;
    if (!recovered) break;
    // The second pass reads the folder from its start, so items kept from the first would appear
    // twice.
    out.items.clear();
    ::rewinddir(dir);
  }
  ::closedir(dir);
  return out;
}

Exclusions::Exclusions(const ExcludedPatterns& p) {
  for (const auto& s : p.dir_segments) dir_segments.insert(vx::to_lower_full(s));
  for (const auto& e : p.file_extensions) file_extensions.insert(vx::to_lower_full(e));
}

// Compares whole parts regardless of case: the segment "Build" is held as "build" and excludes
// "/src/BUILD/x" but not "/src/builds/x".
bool Exclusions::excludes_path(std::string_view path) const {
  if (dir_segments.empty()) return false;
  bool hit = false;
  for_each_part(path, [&](std::string_view part) {
    hit = dir_segments.contains(vx::to_lower_full(part));
    return hit;
  });
  return hit;
}

bool Exclusions::excludes_name(std::string_view name) const {
  return !dir_segments.empty() && !name.empty() && dir_segments.contains(vx::to_lower_full(name));
}

bool Exclusions::excludes_extension(const std::optional<std::string>& ext) const {
  return ext && !file_extensions.empty() && file_extensions.contains(vx::to_lower_full(*ext));
}

Result<void> record_listing(TenantScopedConn& conn, const ScanResult& listing, const Exclusions& ex,
                            std::span<const std::string> mount_points) {
  const std::string& folder = listing.canonical_path;
  if (ex.excludes_path(folder)) return {};
  // Opened after the exclusion test, so an excluded folder succeeds without a write. An error
  // below returns before the commit is reached.
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  const std::string root = disk_root_of(folder, mount_points);
  VX_TRY(Id disk, upsert_disk(conn, root));

  std::optional<Id> parent_id;
  // A parent that is excluded or is the disk root gets no row here, and the folder is then
  // recorded without a parent id.
  if (listing.parent && !ex.excludes_path(*listing.parent) && folder_key(*listing.parent) != folder_key(root)) {
    VX_TRY(Id pid, upsert_folder(conn, disk, *listing.parent, std::nullopt));
    parent_id = std::move(pid);
  }
  VX_CHECK(upsert_folder(conn, disk, folder, parent_id));

  // Vanished files of this folder (its direct children only) turn to 'orphan'. Listed files whose
  // active row already holds what the listing says need no write below.
  std::unordered_map<std::string_view, const FolderEntry*> listed;
  for (const auto& item : listing.items) {
    if (item.kind == EntryKind::File) listed.emplace(item.canonical_path, &item);
  }
  std::unordered_set<const FolderEntry*> unchanged;
  const auto key = folder_key(folder);
  const bool posix = is_posix_path(folder);
  const std::string child_prefix = key + "/";
  std::vector<std::string> gone;
  // Rows from deeper folders arrive too, so direct children are picked out first: with the prefix
  // "/a/", "/a/b.txt" passes and "/a/b/c.txt" does not. Paths are only collected, as copies, and
  // updated once the query has finished reading the table.
  auto keep = [&](const IndexedFileView& r) {
    std::string_view p = r.path;
    // POSIX paths compare exactly: a direct child is the folder's prefix, then a name without "/".
    const bool child = posix ? p.size() > child_prefix.size() && p.substr(0, child_prefix.size()) == child_prefix &&
                                   p.find('/', child_prefix.size()) == std::string_view::npos
                             : folder_key(parent_part(p)) == key;
    if (!child) return;
    // The map holds files only, so a row whose path has become a folder counts as gone. Hidden and
    // excluded files are in it, so their active rows are neither orphaned here nor written below.
    auto it = listed.find(p);
    if (it == listed.end()) {
      gone.emplace_back(p);
      return;
    }
    const FolderEntry& e = *it->second;
    // An empty optional never equals a value, so a row with a null or wrongly typed name, size or
    // mtime is written again. A missing extension matches only a real NULL, which ext_is_null
    // tells from a value of another type.
    const bool same = r.name == e.name && (e.ext ? r.ext == *e.ext : r.ext_is_null) &&
                      r.size == static_cast<std::int64_t>(e.size.value_or(0)) && r.mtime == e.mtime;
    if (same) unchanged.insert(&e);
  };
  VX_CHECK(each_active_file_in(conn, disk, folder, keep));
  if (!gone.empty()) {
    const auto now = now_epoch_ms();
    for (const auto& p : gone) {
      VX_CHECK(mark_file_orphan(conn, disk, p, now));
      spdlog::debug("filra: {} is gone, kept as orphan", p);
    }
  }

  // The files that changed, a chunk of them per statement; the folder's own parts were checked
  // above, so only each file's name can still match a segment.
  const auto now = now_epoch_ms();
  VX_TRY(auto upsert, FileRowsUpsert::prepare(conn, disk, now));
  std::string rows;
  std::size_t in_chunk = 0;
  // Closes the JSON array and runs it as one statement. An empty chunk is skipped, so the final
  // call does nothing after a full one: 1,100 changed files go out as 512, 512 and 76.
  auto write_chunk = [&]() -> Result<void> {
    if (in_chunk == 0) return {};
    rows.push_back(']');
    VX_CHECK(upsert.write(rows));
    rows.clear();
    in_chunk = 0;
    return {};
  };
  std::vector<const FolderEntry*> changed;
  for (const auto& item : listing.items) {
    if (item.kind == EntryKind::Folder) continue;
    if (!item.name.empty() && item.name.front() == '.') continue;
    if (ex.excludes_extension(item.ext)) continue;
    if (posix ? ex.excludes_name(item.name) : ex.excludes_path(item.canonical_path)) continue;
    if (!unchanged.contains(&item)) changed.push_back(&item);
  }
  // In the paths' order rather than the listing's: the path indexes then grow at one end, page
  // after page, instead of at a place anywhere in them for every file.
  std::sort(changed.begin(), changed.end(),
            [](const FolderEntry* a, const FolderEntry* b) { return a->canonical_path < b->canonical_path; });
  for (const FolderEntry* e : changed) {
    const FolderEntry& item = *e;
    // Six values a row, in the positions kUpsertFiles reads. The first row of a chunk also opens
    // the outer array, which write_chunk closes. The new id serves only if the path has no row
    // yet.
    rows += in_chunk == 0 ? "[[\"" : ",[\"";
    rows += new_uuid_v7_hex();
    rows += "\",";
    append_json_string(rows, item.canonical_path);
    rows.push_back(',');
    append_json_string(rows, item.name);
    rows.push_back(',');
    if (item.ext) {
      append_json_string(rows, *item.ext);
    } else {
      rows += "null";
    }
    rows += fmt::format(",{},{}]", static_cast<std::int64_t>(item.size.value_or(0)), item.mtime);
    if (++in_chunk == kFilesPerStatement) VX_CHECK(write_chunk());
  }
  VX_CHECK(write_chunk());
  // Ends the use of the statement before the commit, which SQLite can refuse while a write is in
  // progress.
  upsert.reset();
  return from_app<FilraError>(scope.commit());
}

// Upserts the disk and the folder without a parent, and hands out the id once the commit has
// succeeded.
Result<std::string> resolve_or_index_folder(TenantScopedConn& conn, std::string_view path,
                                            std::span<const std::string> mount_points) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  VX_TRY(Id disk, upsert_disk(conn, disk_root_of(path, mount_points)));
  VX_TRY(Id folder, upsert_folder(conn, disk, path, std::nullopt));
  VX_CHECK(from_app<FilraError>(scope.commit()));
  return id_to_hex(folder);
}

Result<std::optional<std::string>> resolve_folder_id(TenantScopedConn& conn, std::string_view path) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto id, folder_id_at(conn, path));
  return id_hex(id);
}

Result<std::optional<std::string>> resolve_file_id(TenantScopedConn& conn, std::string_view path) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto id, active_file_id_at(conn, path));
  return id_hex(id);
}

}  // namespace vx::filra
