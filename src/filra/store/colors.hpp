#pragma once
// The colour rows: the fixed palette, each folder's own colour and inheritance flag, and a colour
// written on the indexed folders below one folder. Each runs inside the caller's transaction when
// there is one.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {

// The palette in the order of its ids.
Result<std::vector<FolderColor>> palette_colors(TenantScopedConn& conn);
Result<std::optional<FolderColor>> palette_color(TenantScopedConn& conn, std::int64_t id);
// The palette id of an exact, case-sensitive name; none when the palette has no such colour.
Result<std::optional<std::int64_t>> palette_id_of(TenantScopedConn& conn, std::string_view name);

// A folder row's own colour and whether it takes its parent's instead.
struct FolderColorLink {
  std::optional<std::int64_t> color_id;
  bool inherit_from_parent = false;
};
// None for a folder the index does not hold.
Result<std::optional<FolderColorLink>> folder_color_link(TenantScopedConn& conn, std::string_view path);

// The folder row's own colour (none clears it).
Result<void> write_folder_color(TenantScopedConn& conn, const Id& disk, std::string_view path,
                                std::optional<std::int64_t> color);
// Inheriting clears the folder's own colour; not inheriting keeps it.
Result<void> write_folder_inherit(TenantScopedConn& conn, const Id& disk, std::string_view path, bool inherit);

// The indexed folders strictly below `path`, or only those with a colour of their own.
Result<std::int64_t> count_folders_below(TenantScopedConn& conn, std::string_view path, bool colored_only);
// The colour written on the indexed folders strictly below `path` (only on those without one
// unless `override_existing`); the number of rows written.
Result<std::int64_t> color_folders_below(TenantScopedConn& conn, std::string_view path, std::int64_t color,
                                         bool override_existing);

}  // namespace vx::filra
