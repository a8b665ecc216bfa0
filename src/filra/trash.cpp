#include "filra/trash.hpp"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <optional>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "filra/fd.hpp"
#include "filra/paths.hpp"
#include "filra/protect.hpp"
#include "platform/fs_util.hpp"
#include "platform/paths.hpp"

namespace vx::filra {
namespace {

// Names tried for one item ("name", "name.2", ...) before giving up.
constexpr int kMaxNames = 1000;

struct TrashDir {
  UniqueFd files, info;
  std::string top;  // the mount's top folder (the record's path is relative to it); empty at home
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

// `name` in the folder `dir` as a folder of ours, made (0700) when missing: never a link, never
// someone else's.
Expected<UniqueFd, std::string> own_folder_at(int dir, const std::string& name, const std::string& shown) {
  if (::mkdirat(dir, name.c_str(), 0700) != 0 && errno != EEXIST)
    return std::unexpected(shown + ": " + std::strerror(errno));
  UniqueFd fd(::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return std::unexpected(shown + ": " + std::strerror(errno));
  struct stat st{};
  if (::fstat(fd.get(), &st) != 0) return std::unexpected(shown + ": " + std::strerror(errno));
  if (st.st_uid != ::getuid()) return std::unexpected(shown + ": belongs to another user");
  return fd;
}

Expected<TrashDir, std::string> open_layout(int trash, const std::string& shown, std::string top) {
  auto files = own_folder_at(trash, "files", shown + "/files");
  if (!files) return std::unexpected(files.error());
  auto info = own_folder_at(trash, "info", shown + "/info");
  if (!info) return std::unexpected(info.error());
  return TrashDir{std::move(*files), std::move(*info), std::move(top)};
}

Expected<TrashDir, std::string> home_trash() {
  auto data_home = platform::user_data_home();
  if (!data_home) return std::unexpected(data_home.error());
  const auto trash = *data_home / "Trash";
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
  auto mine = own_folder_at(cur.get(), name, shown);
  if (!mine) return std::unexpected(mine.error());
  return open_layout(mine->get(), shown, *top);
}

}  // namespace

Result<void> trash_at(int parent_fd, const std::string& parent_real, const std::string& name) {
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
    if (rename_no_replace(parent_fd, name.c_str(), dir->files.get(), candidate.c_str()) == 0) return {};
    const int err = errno;
    ::unlinkat(dir->info.get(), info_name.c_str(), 0);
    if (err == EEXIST || err == ENOTEMPTY) continue;  // an entry without its record holds that name
    return trash_failed(fmt::format("Unable to trash file {}: {}", original, std::strerror(err)));
  }
  return trash_failed(fmt::format("Unable to trash file {}: no free name in the trash", original));
}

}  // namespace vx::filra
