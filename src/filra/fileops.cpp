#include "filra/fileops.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <gio/gio.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/clock.hpp"
#include "base/lower.hpp"
#include "base/text.hpp"
#include "db/write_scope.hpp"
#include "filra/disks.hpp"
#include "filra/errors.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"
#include "filra/store/moves.hpp"
#include "filra/trash.hpp"
#include "filra/tree.hpp"
#include "platform/fd.hpp"
#include "platform/url_opener.hpp"

namespace vx::filra {
namespace {

constexpr std::string_view kForbidden = "\"*/:<>?\\|";
constexpr std::array<std::string_view, 22> kReserved = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                        "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                        "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};

std::unexpected<FilraError> errno_failure(int err) {
  return std::unexpected(filra_error_from_errno(err, std::strerror(err)));
}

std::unexpected<FilraError> not_allowed(std::string_view path) {
  return fail(Kind::PathNotAllowed, fmt::format("path not allowed: {}", path));
}

std::int64_t mtime_of(const struct stat& st) { return epoch_ms_from_timespec(st.st_mtim.tv_sec, st.st_mtim.tv_nsec); }

Result<void> rename_in(int dir, const std::string& from, const std::string& to, const std::string& shown_to) {
  if (rename_no_replace(dir, from.c_str(), dir, to.c_str()) == 0) return {};
  if (errno == EEXIST) return fail(Kind::AlreadyExists, shown_to);
  return errno_failure(errno);
}

// The item's metadata in its anchored folder, its own link not followed.
Result<struct stat> item_stat(const Anchored& at, const std::string& path) {
  struct stat st{};
  if (::fstatat(at.parent.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    int err = errno;
    if (err == ENOENT || err == ENOTDIR) return fail(Kind::PathNotFound, path);
    return errno_failure(err);
  }
  return st;
}

std::string gerror_text(GError* e) {
  std::string t = e && e->message ? e->message : "unknown error";
  if (e) g_error_free(e);
  return t;
}

// ShowItems of the desktop's file manager on the session bus; false when there is none.
bool show_in_file_manager(const std::string& uri, std::string& why) {
  GError* err = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!bus) {
    why = gerror_text(err);
    return false;
  }
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&items, "s", uri.c_str());
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &items, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
  g_object_unref(bus);
  if (!reply) {
    why = gerror_text(err);
    return false;
  }
  g_variant_unref(reply);
  return true;
}

std::string uri_of(const std::string& path) {
  GFile* f = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(f);
  std::string out = uri ? uri : "";
  g_free(uri);
  g_object_unref(f);
  return out;
}

}  // namespace

Result<void> validate_file_name(std::string_view name) {
  if (vx::trim_white_space(name).empty()) return fail(Kind::NameInvalid, "name is empty");
  const auto chars = vx::count_scalars(name);
  if (chars > kMaxNameChars) {
    return fail(Kind::NameInvalid, fmt::format("name too long ({} chars, max {})", chars, kMaxNameChars));
  }
  for (char ch : name) {
    const auto c = static_cast<unsigned char>(ch);
    if (kForbidden.find(ch) != std::string_view::npos) {
      return fail(Kind::NameInvalid, ch == '\\' ? std::string("forbidden character: '\\\\'")
                                                : fmt::format("forbidden character: '{}'", ch));
    }
    if (c < 0x20) return fail(Kind::NameInvalid, fmt::format("control character not allowed: U+{:04X}", c));
  }
  auto dot = name.find('.');
  const std::string stem = vx::to_lower_full(name.substr(0, dot));
  if (std::find(kReserved.begin(), kReserved.end(), stem) != kReserved.end()) {
    return fail(Kind::NameInvalid, "reserved Windows name: " + std::string(name));
  }
  return {};
}

std::string child_path(std::string_view parent, std::string_view name) {
  std::string_view t = parent;
  while (!t.empty() && (t.back() == '/' || (t.back() == '\\' && !is_posix_path(parent)))) t.remove_suffix(1);
  std::string out(t);
  out += separator_of(parent);
  out += name;
  return out;
}

Result<std::string> checked_path(std::string_view path) {
  if (path.find('\0') != std::string_view::npos) return fail(Kind::InvalidInput, "path contains NUL");
  if (path == "/") return std::string("/");
  std::string_view p = path;
  if (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  if (p.empty() || p.front() != '/') return not_allowed(path);
  std::string_view rest = p.substr(1);
  std::size_t i = 0;
  while (true) {
    auto j = rest.find('/', i);
    auto part = rest.substr(i, j == std::string_view::npos ? std::string_view::npos : j - i);
    if (part.empty() || part == "." || part == "..") return not_allowed(path);
    if (j == std::string_view::npos) break;
    i = j + 1;
  }
  return std::string(p);
}

Result<FolderEntry> create_folder(TenantScopedConn& conn, std::string_view parent_arg, std::string_view name,
                                  const FileOps& ops) {
  if (parent_arg.empty()) return fail(Kind::InvalidInput, "empty parent_canonical_path");
  VX_TRY(std::string parent, checked_path(parent_arg));
  VX_CHECK(validate_file_name(name));
  // The parent is followed when it is a link (the user names the folder to create in); what is
  // judged is the folder that was opened, and the new folder is made in that very folder.
  UniqueFd pfd(::open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!pfd) {
    int err = errno;
    struct stat pst{};
    if (err == ENOTDIR && ::stat(parent.c_str(), &pst) == 0) {
      return fail(Kind::PathNotAllowed, "parent is not a directory: " + std::string(parent_arg));
    }
    if (err == ENOENT) return fail(Kind::PathNotFound, std::string(parent_arg));
    return errno_failure(err);
  }
  const std::string target = child_path(parent, name);
  VX_CHECK(check_listed_names(target));
  VX_TRY(Anchored at, anchor_in(std::move(pfd), std::string(name), target, ops.places));
  // mkdirat refuses an existing entry (a dangling link included) atomically.
  if (::mkdirat(at.parent.get(), at.name.c_str(), 0777) != 0) {
    int err = errno;
    if (err == EEXIST) return fail(Kind::AlreadyExists, target);
    return errno_failure(err);
  }
  {
    VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
    const std::string root = disk_root_of(target, ops.disk_roots);
    VX_TRY(Id disk, upsert_disk(conn, root));
    std::optional<Id> parent_id;
    if (folder_key(parent) != folder_key(root)) {
      VX_TRY(Id pid, upsert_folder(conn, disk, parent, std::nullopt));
      parent_id = std::move(pid);
    }
    VX_CHECK(upsert_folder(conn, disk, target, parent_id));
    VX_CHECK(from_app<FilraError>(scope.commit()));
  }
  FolderEntry out;
  out.name = std::string(name);
  out.canonical_path = target;
  out.kind = EntryKind::Folder;
  struct stat st{};
  out.mtime =
      ::fstatat(at.parent.get(), at.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 ? mtime_of(st) : now_epoch_ms();
  return out;
}

Result<FolderEntry> rename_item(TenantScopedConn& conn, std::string_view path_arg, std::string_view new_name,
                                const FileOps& ops) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(std::string path, checked_path(path_arg));
  VX_CHECK(check_listed_names(path));
  VX_CHECK(validate_file_name(new_name));
  const std::string parent = parent_part(path);
  if (parent.empty() && path == "/") return fail(Kind::InvalidInput, "cannot rename a disk root");
  // Resolved once and refused before anything is read: a protected place does not even say
  // whether it exists. The new name is judged in the same folder.
  VX_TRY(Anchored at, anchor_item(path, ops.places));
  const std::string target = child_path(parent.empty() ? std::string("/") : parent, new_name);
  VX_CHECK(check_anchored(at, std::string(new_name), target, ops.places));
  VX_CHECK(check_listed_names(target));
  VX_TRY(struct stat st, item_stat(at, path));
  if (S_ISLNK(st.st_mode)) return fail(Kind::PathNotAllowed, "unsupported item type: " + path);
  const bool folder = S_ISDIR(st.st_mode);
  if (target != path) VX_CHECK(rename_in(at.parent.get(), at.name, std::string(new_name), target));

  const auto ext = extension_of(new_name);
  if (target != path) {
    VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
    // Rows left at the new path by an earlier item would collide with the moved ones: they go first.
    VX_CHECK(delete_index_rows(conn, target, true));
    VX_CHECK(delete_index_rows(conn, target, false));
    if (folder) VX_CHECK(rename_folder_rows(conn, path, target));
    else VX_CHECK(rename_file_row(conn, path, target, new_name, ext));
    VX_CHECK(from_app<FilraError>(scope.commit()));
  }
  FolderEntry out;
  out.name = std::string(new_name);
  out.canonical_path = target;
  out.kind = folder ? EntryKind::Folder : EntryKind::File;
  struct stat now_st{};
  const bool readable = ::fstatat(at.parent.get(), std::string(new_name).c_str(), &now_st, AT_SYMLINK_NOFOLLOW) == 0;
  out.mtime = readable ? mtime_of(now_st) : now_epoch_ms();
  if (!folder) {
    if (readable) out.size = static_cast<std::uint64_t>(now_st.st_size);
    out.ext = ext;
  }
  return out;
}

namespace {

// The item a move to the trash or a deletion acts on: its path checked, never the root, pinned in
// its folder, and what it is there.
struct Removal {
  std::string path;
  Anchored at;
  FileId id;            // what was checked under the name
  bool folder = false;  // a directory that is not a link
};

Result<Removal> removal_of(std::string_view path_arg, const FileOps& ops) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(std::string path, checked_path(path_arg));
  VX_CHECK(check_listed_names(path));
  if (path == "/") return not_allowed(path);
  VX_TRY(Anchored at, anchor_item(path, ops.places));
  VX_TRY(struct stat st, item_stat(at, path));
  const bool folder = S_ISDIR(st.st_mode) && !S_ISLNK(st.st_mode);
  return Removal{std::move(path), std::move(at), FileId{st.st_dev, st.st_ino}, folder};
}

// A folder with another file system mounted somewhere below it stays where it is: moved to the
// trash, the mount would go with it, and whoever empties the trash later (a file manager walking
// it) would empty that other file system as well.
Result<void> check_holds_no_mount(const Removal& item, const ProtectedPlaces& places) {
  VX_TRY(bool holds, holds_a_mount(item.at.parent.get(), item.at.name, places));
  if (holds) {
    return fail(Kind::TrashFailed,
                fmt::format("Unable to trash file {}: another file system is mounted inside it", item.path));
  }
  return {};
}

}  // namespace

Result<void> delete_to_trash(TenantScopedConn& conn, std::string_view path_arg, const FileOps& ops) {
  VX_TRY(Removal item, removal_of(path_arg, ops));
  if (item.folder) VX_CHECK(check_holds_no_mount(item, ops.places));
  // Never a fallback to deletion: an item that cannot be moved stays where it is.
  VX_CHECK(trash_at(item.at.parent.get(), item.at.parent_real, item.at.name));  // remembered for an undo
  return delete_index_rows(conn, item.path, !item.folder);
}

Result<void> delete_permanent(TenantScopedConn& conn, std::string_view path_arg, const FileOps& ops) {
  VX_TRY(Removal item, removal_of(path_arg, ops));
  // Removed by identity: the entry checked above is taken aside and removed there, so whatever
  // another program puts under its name meanwhile is left as it is.
  VX_TRY(Aside aside, Aside::take(item.at.parent.get(), item.at.name, item.id, item.path));
  switch (aside.taken()) {
    case Aside::Taken::Missing: return fail(Kind::PathNotFound, item.path);
    case Aside::Taken::Replaced:
      return fail(Kind::IoError, fmt::format("{} changed since it was checked: it was left in place", item.path));
    case Aside::Taken::Yes: break;
  }
  VX_CHECK(aside.remove(nullptr, &ops.stat_at));
  return delete_index_rows(conn, item.path, !item.folder);
}

Result<void> open_in_os_explorer(std::string_view path_arg) {
  if (path_arg.empty()) return fail(Kind::InvalidInput, "empty path");
  VX_TRY(std::string path, checked_path(path_arg));
  VX_CHECK(check_listed_names(path));
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return fail(Kind::PathNotFound, std::string(path_arg));
  auto open_uri = [](const std::string& uri) -> Result<void> {
    auto r = platform::open_with_default_handler(uri);
    if (!r) return fail(Kind::IoError, "open OS explorer: " + r.error());
    return {};
  };
  if (S_ISDIR(st.st_mode)) return open_uri(uri_of(path));
  std::string why;
  if (show_in_file_manager(uri_of(path), why)) return {};
  spdlog::debug("filra: no file manager to show {} ({}), opening its folder", path, why);
  const std::string parent = parent_part(path).empty() ? std::string("/") : parent_part(path);
  return open_uri(uri_of(parent));
}

}  // namespace vx::filra
