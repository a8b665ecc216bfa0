#include "filra/colors.hpp"

#include <fmt/format.h>

#include "base/expected.hpp"
#include "db/write_scope.hpp"
#include "filra/errors.hpp"
#include "filra/paths.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {
namespace {

constexpr std::string_view kPalette =
    "SELECT id, name, hex_clair, hex_sombre, hex_nuit FROM filra_folder_colors ORDER BY id";
constexpr std::string_view kPaletteRow =
    "SELECT id, name, hex_clair, hex_sombre, hex_nuit FROM filra_folder_colors WHERE id = ?1";
constexpr std::string_view kColorByName = "SELECT id FROM filra_folder_colors WHERE name = ?1";
constexpr std::string_view kWalkRow =
    "SELECT color_id, inherit_from_parent FROM filra_folders WHERE tenant_id = :tenant AND canonical_path = :path";
constexpr std::string_view kSetColor =
    "UPDATE filra_folders SET color_id = :color WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";
constexpr std::string_view kInheritOn =
    "UPDATE filra_folders SET inherit_from_parent = 1, color_id = NULL "
    "WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";
constexpr std::string_view kInheritOff =
    "UPDATE filra_folders SET inherit_from_parent = 0 "
    "WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";

Expected<FolderColor, AppError> color_row(const db::Row& r) {
  FolderColor c;
  auto id = r.try_int64(0);
  if (!id) return std::unexpected(id.error());
  c.id = *id;
  std::string* texts[] = {&c.name, &c.hex_clair, &c.hex_sombre, &c.hex_nuit};
  for (int i = 0; i < 4; ++i) {
    auto t = r.try_text(i + 1);
    if (!t) return std::unexpected(t.error());
    *texts[i] = std::move(*t);
  }
  return c;
}

// The folder's disk and row, recorded when missing (inside the caller's transaction).
Result<Id> record_folder(TenantScopedConn& conn, std::string_view path, std::span<const std::string> mount_points) {
  VX_TRY(Id disk, upsert_disk(conn, disk_root_of(path, mount_points)));
  VX_CHECK(upsert_folder(conn, disk, path, std::nullopt));
  return disk;
}

}  // namespace

DescendantCondition descendant_condition(std::string_view column, std::string_view path, bool exclude_self) {
  auto d = descendant_pattern(path);
  DescendantCondition c;
  if (d.posix) {
    // The base sorts below the range; the prefix itself is its lowest value.
    c.sql = fmt::format("{0} {1} :below_from AND {0} < :below_to", column, exclude_self ? ">" : ">=");
    c.params = {{":below_from", d.prefix}, {":below_to", d.upper}};
  } else if (!exclude_self) {
    c.sql = fmt::format("{0} LIKE :below_like ESCAPE '@'", column);
    c.params = {{":below_like", d.pattern}};
  } else {
    c.sql = fmt::format("{0} LIKE :below_like ESCAPE '@' AND {0} != :below_base AND {0} != :below_prefix", column);
    c.params = {{":below_like", d.pattern}, {":below_base", d.base}, {":below_prefix", d.prefix}};
  }
  return c;
}

Result<std::vector<FolderColor>> list_folder_colors(TenantScopedConn& conn) {
  return db_result(conn.query_all(kPalette, {}, color_row));
}

Result<std::int64_t> color_id_by_name(TenantScopedConn& conn, std::string_view name) {
  VX_TRY(auto id, db_result(conn.query_one(kColorByName, {{"?1", std::string(name)}},
                                           [](const db::Row& r) { return r.try_int64(0); })));
  if (!id) return fail(Kind::InvalidInput, "unknown color: " + std::string(name));
  return *id;
}

Result<void> set_folder_color(TenantScopedConn& conn, std::string_view path, const std::optional<std::string>& name,
                              std::span<const std::string> mount_points) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto scope, db_result(db::WriteScope::open(conn.connection())));
  VX_TRY(Id disk, record_folder(conn, path, mount_points));
  db::Value color(nullptr);
  if (name) {
    VX_TRY(std::int64_t id, color_id_by_name(conn, *name));
    color = db::Value(id);
  }
  VX_CHECK(db_result(conn.execute(kSetColor, {{":disk", db::Value(disk)}, {":path", path}, {":color", color}})));
  return db_result(scope.commit());
}

Result<void> set_folder_inherit(TenantScopedConn& conn, std::string_view path, bool inherit,
                                std::span<const std::string> mount_points) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto scope, db_result(db::WriteScope::open(conn.connection())));
  VX_TRY(Id disk, record_folder(conn, path, mount_points));
  VX_CHECK(db_result(conn.execute(inherit ? kInheritOn : kInheritOff, {{":disk", db::Value(disk)}, {":path", path}})));
  return db_result(scope.commit());
}

Result<bool> folder_inherits(TenantScopedConn& conn, std::string_view path) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty canonical_path");
  VX_TRY(auto v, db_result(conn.query_one("SELECT inherit_from_parent FROM filra_folders WHERE tenant_id = :tenant "
                                          "AND canonical_path = :path",
                                          {{":path", path}}, [](const db::Row& r) { return r.int64(0); })));
  return v.value_or(0) != 0;
}

Result<std::optional<FolderColor>> resolve_folder_color(TenantScopedConn& conn, std::string_view path) {
  struct Step {
    std::optional<std::int64_t> color;
    std::int64_t inherit = 0;
  };
  std::string current(path);
  for (int level = 0; level < kColorWalkLevels && !current.empty(); ++level) {
    VX_TRY(auto row,
           db_result(conn.query_one(kWalkRow, {{":path", current}}, [](const db::Row& r) -> Expected<Step, AppError> {
             auto c = r.try_opt_int64(0);
             if (!c) return std::unexpected(c.error());
             auto f = r.try_int64(1);
             if (!f) return std::unexpected(f.error());
             return Step{*c, *f};
           })));
    if (row && row->color) {
      VX_TRY(auto color, db_result(conn.query_one(kPaletteRow, {{"?1", *row->color}}, color_row)));
      if (!color) return fail(Kind::DatabaseError, fmt::format("no palette colour with id {}", *row->color));
      return color;
    }
    if (row && row->inherit == 0) return std::optional<FolderColor>{};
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
  auto cond = descendant_condition("canonical_path", path, true);
  const std::string base = "SELECT COUNT(*) FROM filra_folders WHERE tenant_id = :tenant AND " + cond.sql;
  auto count = [&](const std::string& sql) -> Result<std::int64_t> {
    VX_TRY(auto n, db_result(conn.query_one(sql, cond.params, [](const db::Row& r) { return r.try_int64(0); })));
    return n.value_or(0);
  };
  DescendantCounts out;
  VX_TRY(out.total, count(base));
  VX_TRY(out.with_color, count(base + " AND color_id IS NOT NULL"));
  out.without_color = out.total - out.with_color;
  return out;
}

Result<ApplyColorResult> apply_color_to_descendants(TenantScopedConn& conn, std::string_view path,
                                                    std::string_view name, bool override_existing) {
  if (path.empty()) return fail(Kind::InvalidInput, "empty folder_path");
  // The count, the limit, the name and the update share one transaction: what was counted is what
  // the update sees.
  VX_TRY(auto scope, db_result(db::WriteScope::open(conn.connection())));
  VX_TRY(DescendantCounts counts, count_descendants(conn, path));
  if (counts.total > kMaxColoredDescendants) {
    return std::unexpected(FilraError::descendants_limit_exceeded(counts.total));
  }
  if (counts.total == 0) return ApplyColorResult{0, 0};
  VX_TRY(std::int64_t color, color_id_by_name(conn, name));
  auto cond = descendant_condition("canonical_path", path, true);
  db::Params params = cond.params;
  params.insert(params.begin(), {":color", color});
  std::string sql = "UPDATE filra_folders SET color_id = :color WHERE tenant_id = :tenant AND " + cond.sql;
  if (!override_existing) sql += " AND color_id IS NULL";
  VX_TRY(auto applied, db_result(conn.execute(sql, params)));
  VX_CHECK(db_result(scope.commit()));
  const auto n = static_cast<std::int64_t>(applied);
  return ApplyColorResult{n, counts.total - n};
}

}  // namespace vx::filra
