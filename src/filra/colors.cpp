#include "filra/colors.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "db/write_scope.hpp"
#include "filra/errors.hpp"
#include "filra/paths.hpp"
#include "filra/store/colors.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {
namespace {

// The folder's disk and row, recorded when missing (inside the caller's transaction).
Result<Id> record_folder(TenantScopedConn& conn, std::string_view path, std::span<const std::string> mount_points) {
  VX_TRY(Id disk, upsert_disk(conn, disk_root_of(path, mount_points)));
  VX_CHECK(upsert_folder(conn, disk, path, std::nullopt));
  return disk;
}

}  // namespace

Result<std::vector<FolderColor>> list_folder_colors(TenantScopedConn& conn) { return palette_colors(conn); }

Result<std::int64_t> color_id_by_name(TenantScopedConn& conn, std::string_view name) {
  VX_TRY(auto id, palette_id_of(conn, name));
  if (!id) return fail(Kind::InvalidInput, "unknown color: " + std::string(name));
  return *id;
}

Result<void> set_folder_color(TenantScopedConn& conn, std::string_view path, const std::optional<std::string>& name,
                              std::span<const std::string> mount_points) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  VX_TRY(Id disk, record_folder(conn, path, mount_points));
  std::optional<std::int64_t> color;
  if (name) {
    VX_TRY(color, color_id_by_name(conn, *name));
  }
  VX_CHECK(write_folder_color(conn, disk, path, color));
  return from_app<FilraError>(scope.commit());
}

Result<void> set_folder_inherit(TenantScopedConn& conn, std::string_view path, bool inherit,
                                std::span<const std::string> mount_points) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  VX_TRY(Id disk, record_folder(conn, path, mount_points));
  VX_CHECK(write_folder_inherit(conn, disk, path, inherit));
  return from_app<FilraError>(scope.commit());
}

Result<bool> folder_inherits(TenantScopedConn& conn, std::string_view path) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto link, folder_color_link(conn, path));
  return link && link->inherit_from_parent;
}

Result<std::optional<FolderColor>> resolve_folder_color(TenantScopedConn& conn, std::string_view path) {
  std::string current(path);
  for (int level = 0; level < kColorWalkLevels && !current.empty(); ++level) {
    VX_TRY(auto link, folder_color_link(conn, current));
    if (link && link->color_id) {
      VX_TRY(auto color, palette_color(conn, *link->color_id));
      if (!color) return fail(Kind::DatabaseError, fmt::format("no palette colour with id {}", *link->color_id));
      return color;
    }
    if (link && !link->inherit_from_parent) return std::optional<FolderColor>{};
    current = parent_part(current);  // a folder outside the index passes its parent's colour on
  }
  return std::optional<FolderColor>{};
}

Result<std::vector<std::optional<FolderColor>>> resolve_folder_colors(TenantScopedConn& conn,
                                                                      const std::vector<std::string>& paths) {
  std::vector<std::optional<FolderColor>> out;
  out.reserve(paths.size());
  for (const auto& p : paths) {
    VX_TRY(auto c, resolve_folder_color(conn, p));
    out.push_back(std::move(c));
  }
  return out;
}

Result<DescendantCounts> count_descendants(TenantScopedConn& conn, std::string_view path) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty folder_path");
  DescendantCounts out;
  VX_TRY(out.total, count_folders_below(conn, path, false));
  VX_TRY(out.with_color, count_folders_below(conn, path, true));
  out.without_color = out.total - out.with_color;
  return out;
}

Result<ApplyColorResult> apply_color_to_descendants(TenantScopedConn& conn, std::string_view path,
                                                    std::string_view name, bool override_existing) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty folder_path");
  // The count, the limit, the name and the update share one transaction: what was counted is what
  // the update sees.
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  VX_TRY(DescendantCounts counts, count_descendants(conn, path));
  if (counts.total > kMaxColoredDescendants) {
    return std::unexpected(FilraError::descendants_limit_exceeded(counts.total));
  }
  if (counts.total == 0) return ApplyColorResult{0, 0};
  VX_TRY(std::int64_t color, color_id_by_name(conn, name));
  VX_TRY(std::int64_t n, color_folders_below(conn, path, color, override_existing));
  VX_CHECK(from_app<FilraError>(scope.commit()));
  return ApplyColorResult{n, counts.total - n};
}

}  // namespace vx::filra
