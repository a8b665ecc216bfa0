#include "filra/trash.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "filra/fd.hpp"
#include "filra/fileops.hpp"
#include "filra/paths.hpp"
#include "filra/protect.hpp"
#include "platform/fd.hpp"
#include "platform/fs_util.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

// Names tried for one item ("name", "name.2", ...) before giving up.
constexpr int kMaxNames = 1000;

struct TrashDir {
  UniqueFd files, info;
  std::string top;  // the mount's top folder (the record's path is relative to it); empty at home
  std::string shown;  // the trash folder, for messages and for the entries' ids
};

std::unexpected<FilraError> trash_failed(std::string why) { return fail(Kind::TrashFailed, std::move(why)); }

// Whether two entries lie on one mount, so that a rename can take one next to the other: one
// device, and one mount where the kernel tells (a bind mount keeps the device).
bool same_mount(const EntryStat& a, const EntryStat& b) {
  return a.id.dev == b.id.dev && (a.mnt_id == 0 || b.mnt_id == 0 || a.mnt_id == b.mnt_id);
}

// The item's name in the trash: its own, numbered from the second try on, and cut (at the start of
// a character) so that its record, the name and ".trashinfo", still fits in a folder entry. The
// record keeps the whole original path.
std::string name_in_trash(const std::string& name, int i) {
  static constexpr std::string_view kInfo = ".trashinfo";
  const std::string suffix = i == 1 ? std::string() : fmt::format(".{}", i);
  std::size_t keep = std::min(name.size(), NAME_MAX - kInfo.size() - suffix.size());
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
  return name.substr(0, keep) + suffix;
}

// The record's path: percent-encoded, every byte but the unreserved ones and "/".
std::string escape_path(std::string_view p) {
  std::string out;
  for (char ch : p) {
    const auto c = static_cast<unsigned char>(ch);
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~' || c == '/') {
      out += ch;
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = static_cast<std::time_t>(now_epoch_ms() / 1000);  // the system's one clock
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &local);
  return buf;
}

// `name` in the folder `dir` as a folder of ours, made (0700) when missing and `create`: never a
// link, never someone else's.
Expected<UniqueFd, std::string> own_folder_at(int dir, const std::string& name, const std::string& shown,
                                              bool create = true) {
  if (create && ::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(shown + ": " + std::strerror(errno));
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(shown + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(shown + ": " + std::strerror(errno));
  if (st.st_uid != ::getuid()) return std::unexpected(shown + ": belongs to another user");
  return fd;
}

Expected<TrashDir, std::string> open_layout(int trash, const std::string& shown, std::string top, bool create = true) {
  VX_TRY(auto files, own_folder_at(trash, "files", shown + "/files", create));
  VX_TRY(auto info, own_folder_at(trash, "info", shown + "/info", create));
  return TrashDir{std::move(files), std::move(info), std::move(top), shown};
}

Expected<TrashDir, std::string> home_trash(bool create = true) {
  VX_TRY(const auto data_home, platform::user_data_home());
  const auto trash = data_home / "Trash";
  if (!create) {
    UniqueFd fd(::open(trash.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) return std::unexpected(trash.string() + ": " + std::strerror(errno));
    return open_layout(fd.get(), trash.string(), "", false);
  }
  if (auto ec = platform::create_private_dirs(trash))
    return std::unexpected(trash.string() + ": " + platform::error_text(ec));
  // The user's own data folder: a link there is theirs to make.
  UniqueFd fd(::open(trash.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::unexpected(trash.string() + ": " + std::strerror(errno));
  return open_layout(fd.get(), trash.string(), "");
}

// The device of the folder that holds (or would hold) the home trash.
std::optional<dev_t> home_trash_device() {
  auto data_home = platform::user_data_home();
  if (!data_home) return std::nullopt;
  for (auto p = *data_home / "Trash"; !p.empty(); p = p.parent_path()) {
    struct stat st{};
    if (::stat(p.c_str(), &st) == 0) return st.st_dev;
    if (p == p.parent_path()) break;
  }
  return std::nullopt;
}

// The trash at the top of the mount that holds `parent_fd`.
Expected<TrashDir, std::string> top_trash(int parent_fd) {
  UniqueFd cur(::openat(parent_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!cur) return std::unexpected(std::string(std::strerror(errno)));
  for (;;) {
    EntryStat here;
    if (stat_entry(cur.get(), "", &here) != 0) return std::unexpected(std::string(std::strerror(errno)));
    if (here.mount_root) break;
    UniqueFd up(::openat(cur.get(), "..", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!up) return std::unexpected(std::string(std::strerror(errno)));
    EntryStat above;
    if (stat_entry(up.get(), "", &above) != 0) return std::unexpected(std::string(std::strerror(errno)));
    // The root of the mount is where the walk stops: above it lies another mount, or nothing.
    if (above.id == here.id || !same_mount(above, here)) break;
    cur = std::move(up);
  }
  auto top = real_path_of_fd(cur.get());
  if (!top) return std::unexpected(std::string("the top of its mount cannot be named"));
  const std::string uid = std::to_string(::getuid());
  // An administrator's shared ".Trash" counts only as a real folder with the sticky bit.
  EntryStat shared;
  if (stat_entry(cur.get(), ".Trash", &shared) == 0 && S_ISDIR(shared.mode) && (shared.mode & S_ISVTX)) {
    UniqueFd admin(::openat(cur.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (admin) {
      const std::string shown = join_child(*top, ".Trash/" + uid);
      if (auto mine = own_folder_at(admin.get(), uid, shown)) {
        if (auto layout = open_layout(mine->get(), shown, *top)) return layout;
      }
    }
  }
  const std::string name = ".Trash-" + uid;
  const std::string shown = join_child(*top, name);
  VX_TRY(auto mine, own_folder_at(cur.get(), name, shown));
  return open_layout(mine.get(), shown, *top);
}

}  // namespace

// ---- what was sent to the trash ---------------------------------------------------------------

namespace {

constexpr std::size_t kMaxInfoBytes = 16 * 1024;
constexpr std::size_t kMaxRemembered = 200;

std::mutex g_recent_mu;
std::deque<std::pair<std::string, std::string>> g_recent;  // (original path, item in the trash)

void remember(const std::string& original, const std::string& item) {
  std::lock_guard lock(g_recent_mu);
  g_recent.emplace_back(original, item);
  if (g_recent.size() > kMaxRemembered) g_recent.pop_front();
}

std::string unescape_path(std::string_view p) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < p.size(); ++i) {
    if (p[i] == '%' && i + 2 < p.size() && hex(p[i + 1]) >= 0 && hex(p[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex(p[i + 1]) * 16 + hex(p[i + 2])));
      i += 2;
    } else {
      out.push_back(p[i]);
    }
  }
  return out;
}

// "2026-12-19T22:05:03", local time, as epoch ms; 0 when it does not read.
std::int64_t deletion_ms(std::string_view d) {
  std::tm t{};
  if (d.size() < 19 || std::sscanf(std::string(d.substr(0, 19)).c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &t.tm_year,
                                   &t.tm_mon, &t.tm_mday, &t.tm_hour, &t.tm_min, &t.tm_sec) != 6) {
    return 0;
  }
  t.tm_year -= 1900;
  t.tm_mon -= 1;
  t.tm_isdst = -1;
  const std::time_t s = std::mktime(&t);
  return s < 0 ? 0 : static_cast<std::int64_t>(s) * 1000;
}

// The record of one item: its original path (absolute) and deletion time; none when it is not one.
std::optional<std::pair<std::string, std::int64_t>> read_record(int info_dir, const std::string& name,
                                                                const std::string& top) {
  UniqueFd fd(::openat(info_dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::nullopt;
  std::string text(kMaxInfoBytes, '\0');
  const ssize_t n = ::pread(fd.get(), text.data(), text.size(), 0);
  if (n <= 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  if (!text.starts_with("[Trash Info]")) return std::nullopt;
  std::optional<std::string> path;
  std::int64_t when = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string_view line(text.data() + at, end - at);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.starts_with("Path=")) path = unescape_path(line.substr(5));
    else if (line.starts_with("DeletionDate=")) when = deletion_ms(line.substr(13));
    at = end + 1;
  }
  if (!path || path->empty()) return std::nullopt;
  if (path->front() != '/') {
    if (top.empty()) return std::nullopt;  // the home trash records absolute paths only
    *path = join_child(top, *path);
  }
  return std::pair{*path, when};
}

// The trash folders that exist: the home one, and those at the top of each of `tops` (none made).
std::vector<TrashDir> existing_trashes(const std::vector<std::string>& tops) {
  std::vector<TrashDir> out;
  if (auto home = home_trash(false)) out.push_back(std::move(*home));
  const std::string uid = std::to_string(::getuid());
  for (const auto& top : tops) {
    UniqueFd fd(::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd) continue;
    EntryStat shared;
    if (stat_entry(fd.get(), ".Trash", &shared) == 0 && S_ISDIR(shared.mode) && (shared.mode & S_ISVTX)) {
      UniqueFd admin(::openat(fd.get(), ".Trash", O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      const std::string shown = join_child(top, ".Trash/" + uid);
      if (admin) {
        if (auto mine = own_folder_at(admin.get(), uid, shown, false)) {
          if (auto layout = open_layout(mine->get(), shown, top, false)) out.push_back(std::move(*layout));
        }
      }
    }
    const std::string shown = join_child(top, ".Trash-" + uid);
    if (auto mine = own_folder_at(fd.get(), ".Trash-" + uid, shown, false)) {
      if (auto layout = open_layout(mine->get(), shown, top, false)) out.push_back(std::move(*layout));
    }
  }
  // One trash folder reached twice (the home trash at the top of its mount) is read once.
  std::vector<TrashDir> unique;
  std::vector<FileId> seen;
  for (auto& d : out) {
    EntryStat st;
    if (stat_entry(d.files.get(), "", &st) != 0) continue;
    if (std::find(seen.begin(), seen.end(), st.id) != seen.end()) continue;
    seen.push_back(st.id);
    unique.push_back(std::move(d));
  }
  return unique;
}

std::vector<TrashedItem> items_of(const TrashDir& d) {
  std::vector<TrashedItem> out;
  auto files_real = real_path_of_fd(d.files.get());
  auto names = platform::entry_names(d.info.get());
  if (!files_real || !names) return out;
  for (const auto& info : *names) {
    static constexpr std::string_view kSuffix = ".trashinfo";
    if (info.size() <= kSuffix.size() || !info.ends_with(kSuffix)) continue;
    const std::string name = info.substr(0, info.size() - kSuffix.size());
    struct stat st{};
    if (::fstatat(d.files.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // a record alone
    auto record = read_record(d.info.get(), info, d.top);
    if (!record) continue;
    TrashedItem it;
    it.item = join_child(*files_real, name);
    it.original = record->first;
    it.deleted_at = record->second;
    it.folder = S_ISDIR(st.st_mode);
    if (S_ISREG(st.st_mode)) it.size = static_cast<std::uint64_t>(st.st_size);
    out.push_back(std::move(it));
  }
  return out;
}

}  // namespace

std::vector<TrashedItem> list_trashed(const std::vector<std::string>& tops) {
  std::vector<TrashedItem> out;
  for (const auto& d : existing_trashes(tops)) {
    auto items = items_of(d);
    out.insert(out.end(), std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
  }
  return out;
}

std::optional<std::string> last_trashed(const std::string& original) {
  std::lock_guard lock(g_recent_mu);
  for (auto it = g_recent.rbegin(); it != g_recent.rend(); ++it) {
    if (it->first == original) return it->second;
  }
  return std::nullopt;
}

Result<std::string> restore_trashed(const std::string& item, const std::vector<std::string>& tops,
                                    const ProtectedPlaces& places) {
  // The item must be one of a trash folder's, with its record: never any other path.
  const std::string folder = parent_part(item);
  const std::string name = file_name_of_path(item);
  std::optional<TrashDir> dir;
  for (auto& d : existing_trashes(tops)) {
    if (real_path_of_fd(d.files.get()) == folder) dir = std::move(d);
  }
  if (!dir || name.empty() || name == "." || name == "..") return fail(Kind::PathNotFound, item);
  auto record = read_record(dir->info.get(), name + ".trashinfo", dir->top);
  EntryStat there;
  if (!record || stat_entry(dir->files.get(), name.c_str(), &there) != 0) return fail(Kind::PathNotFound, item);
  VX_TRY(std::string original, checked_path(record->first));
  VX_CHECK(check_listed_names(original));
  const std::string parent = parent_part(original).empty() ? std::string("/") : parent_part(original);
  UniqueFd pfd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!pfd) return fail(Kind::PathNotFound, parent);
  const std::string back = file_name_of_path(original);
  // Where it goes is judged as any new name is: nothing protected, nothing below the application's
  // folders; a place taken is never replaced.
  VX_TRY(Anchored at, anchor_in(std::move(pfd), back, original, places));
  EntryStat taken;
  if (stat_entry(at.parent.get(), back.c_str(), &taken) == 0) return fail(Kind::AlreadyExists, original);
  if (rename_no_replace(dir->files.get(), name.c_str(), at.parent.get(), back.c_str()) != 0) {
    const int err = errno;
    if (err == EEXIST || err == ENOTEMPTY) return fail(Kind::AlreadyExists, original);
    if (err == EXDEV) return fail(Kind::IoError, original + ": on another file system than the trash");
    return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
  }
  ::unlinkat(dir->info.get(), (name + ".trashinfo").c_str(), 0);
  return original;
}

Result<std::string> trash_at(int parent_fd, const std::string& parent_real, const std::string& name) {
  const std::string original = join_child(parent_real, name);
  EntryStat item;
  if (stat_entry(parent_fd, name.c_str(), &item) != 0) {
    return trash_failed(fmt::format("Unable to trash file {}: {}", original, std::strerror(errno)));
  }
  std::optional<TrashDir> dir;
  auto home = home_trash();
  if (home) {
    EntryStat files;
    if (stat_entry(home->files.get(), "", &files) == 0 && same_mount(files, item)) dir = std::move(*home);
  } else if (home_trash_device() == item.id.dev) {
    // The home trash is the one for this item and it cannot be used.
    return trash_failed("Unable to find or create trash directory " + home.error());
  }
  if (!dir) {
    auto top = top_trash(parent_fd);
    if (!top)
      return trash_failed(fmt::format("Unable to find or create trash directory for {}: {}", original, top.error()));
    dir = std::move(*top);
  }

  std::string recorded = original;
  if (!dir->top.empty()) {
    // Relative to the top of the mount, so the record stays right wherever the mount is attached.
    const std::string prefix = dir->top == "/" ? "/" : dir->top + "/";
    if (recorded.starts_with(prefix)) recorded = recorded.substr(prefix.size());
  }
  const std::string record =
      fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escape_path(recorded), deletion_date());

  for (int i = 1; i <= kMaxNames; ++i) {
    const std::string candidate = name_in_trash(name, i);
    const std::string info_name = candidate + ".trashinfo";
    // The record is made first and exclusively: its name reserves the item's name in the trash.
    UniqueFd info(
        ::openat(dir->info.get(), info_name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!info) {
      if (errno == EEXIST) continue;
      return trash_failed(
          fmt::format("Unable to create trashing info file for {}: {}", original, std::strerror(errno)));
    }
    if (auto ec = platform::write_all(info.get(), record)) {
      ::unlinkat(dir->info.get(), info_name.c_str(), 0);
      return trash_failed(
          fmt::format("Unable to create trashing info file for {}: {}", original, platform::error_text(ec)));
    }
    info.reset();
    // Where the file system has no atomic no-replace, the reserved record stands for the name.
    if (rename_no_replace(parent_fd, name.c_str(), dir->files.get(), candidate.c_str()) == 0) {
      const auto files_real = real_path_of_fd(dir->files.get());
      std::string where = join_child(files_real.value_or(dir->shown + "/files"), candidate);
      remember(original, where);
      return where;
    }
    const int err = errno;
    ::unlinkat(dir->info.get(), info_name.c_str(), 0);
    if (err == EEXIST || err == ENOTEMPTY) continue;  // an entry without its record holds that name
    return trash_failed(fmt::format("Unable to trash file {}: {}", original, std::strerror(err)));
  }
  return trash_failed(fmt::format("Unable to trash file {}: no free name in the trash", original));
}

}  // namespace vx::filra
