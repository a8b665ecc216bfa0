#pragma once
// File operations for the user: create a folder, rename, move to the recycle bin, delete for good,
// show in the desktop's file manager. The disk is changed first, then the index in one
// transaction. Every path is checked before use: no NUL, absolute, no ".", ".." or empty parts;
// nothing protected (filra/protect.hpp) is created, renamed, trashed or deleted.

#include <sys/stat.h>

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/fd.hpp"
#include "filra/frame.hpp"
#include "filra/protect.hpp"
#include "filra/records.hpp"

namespace vx::filra {

inline constexpr std::size_t kMaxNameChars = 255;

// NameInvalid with the first rule broken.
Result<void> validate_file_name(std::string_view name);

// The parent without trailing separators, its separator, then the name.
std::string child_path(std::string_view parent, std::string_view name);

// InvalidInput "path contains NUL"; PathNotAllowed "path not allowed: {path}" for a relative path
// or one holding ".", ".." or empty parts. Gives the path without its trailing "/".
Result<std::string> checked_path(std::string_view path);

struct FileOps {
  ProtectedPlaces places;
  std::span<const std::string> disk_roots;
  StatAt stat_at;  // empty: stat_entry
};

Result<FolderEntry> create_folder(TenantScopedConn& conn, std::string_view parent, std::string_view name,
                                  const FileOps& ops);
Result<FolderEntry> rename_item(TenantScopedConn& conn, std::string_view path, std::string_view new_name,
                                const FileOps& ops);
Result<void> delete_to_trash(TenantScopedConn& conn, std::string_view path, const FileOps& ops);
Result<void> delete_permanent(TenantScopedConn& conn, std::string_view path, const FileOps& ops);

// A folder opens its own address; a file or link is shown in its folder by the desktop's file
// manager (D-Bus ShowItems), else its folder's address is opened. Never runs the item.
Result<void> open_in_os_explorer(std::string_view path);

}  // namespace vx::filra
