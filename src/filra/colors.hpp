#pragma once
// Folder colours: the fixed palette, a folder's own colour and its inheritance flag, the
// resolution walk (the folder and its four nearest ancestors), and a colour applied to the
// indexed folders below one folder.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

inline constexpr std::int64_t kMaxColoredDescendants = 1000;
inline constexpr int kColorWalkLevels = 5;

Result<std::vector<FolderColor>> list_folder_colors(TenantScopedConn& conn);
// The palette id of an exact, case-sensitive name; InvalidInput "unknown color: {name}".
Result<std::int64_t> color_id_by_name(TenantScopedConn& conn, std::string_view name);

Result<void> set_folder_color(TenantScopedConn& conn, std::string_view path, const std::optional<std::string>& name,
                              std::span<const std::string> mount_points);
Result<void> set_folder_inherit(TenantScopedConn& conn, std::string_view path, bool inherit,
                                std::span<const std::string> mount_points);

Result<std::optional<FolderColor>> resolve_folder_color(TenantScopedConn& conn, std::string_view path);
// Whether the folder takes its colour from its parent; false for a folder the index does not hold.
Result<bool> folder_inherits(TenantScopedConn& conn, std::string_view path);
Result<std::vector<std::optional<FolderColor>>> resolve_folder_colors(TenantScopedConn& conn,
                                                                      const std::vector<std::string>& paths);

Result<DescendantCounts> count_descendants(TenantScopedConn& conn, std::string_view path);
Result<ApplyColorResult> apply_color_to_descendants(TenantScopedConn& conn, std::string_view path,
                                                    std::string_view name, bool override_existing);

}  // namespace vx::filra
