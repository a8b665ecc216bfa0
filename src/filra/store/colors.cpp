/*
 * Reads and writes folder colours through SQL statements on the palette table and on the folder
 * rows. Single-folder reads find a row by path, single-folder writes by disk and path, and the
 * last two functions cover the folders below a path through descendant_condition. The writes are
 * plain updates: a folder that has no row yet is not added, and the single-folder writes still
 * succeed.
 */
#include "filra/store/colors.hpp"

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/row_shape.hpp"

namespace vx::filra {
namespace {

const auto kColorRow = db::row_shape<FolderColor>(
    db::col("id", &FolderColor::id), db::col("name", &FolderColor::name), db::col("hex_clair", &FolderColor::hex_clair),
    db::col("hex_sombre", &FolderColor::hex_sombre), db::col("hex_nuit", &FolderColor::hex_nuit));
const auto kLinkRow =
    db::row_shape<FolderColorLink>(db::col("color_id", &FolderColorLink::color_id),
                                   db::col("inherit_from_parent", &FolderColorLink::inherit_from_parent));

// Built at start-up in the order of declaration, so these strings must stay below the row shapes
// whose column lists they take.
const std::string kPalette = fmt::format("SELECT {} FROM filra_folder_colors ORDER BY id", kColorRow.list());
const std::string kPaletteRow = fmt::format("SELECT {} FROM filra_folder_colors WHERE id = ?1", kColorRow.list());
constexpr std::string_view kColorByName = "SELECT id FROM filra_folder_colors WHERE name = ?1";
const std::string kLink =
    fmt::format("SELECT {} FROM filra_folders WHERE tenant_id = :tenant AND canonical_path = :path", kLinkRow.list());
constexpr std::string_view kSetColor =
    "UPDATE filra_folders SET color_id = :color WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";
// Switching inheritance on drops the own colour in the same statement; switching it off later does
// not bring that colour back.
constexpr std::string_view kInheritOn =
    "UPDATE filra_folders SET inherit_from_parent = 1, color_id = NULL "
    "WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";
constexpr std::string_view kInheritOff =
    "UPDATE filra_folders SET inherit_from_parent = 0 "
    "WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";

}  // namespace

Result<std::vector<FolderColor>> palette_colors(TenantScopedConn& conn) {
  return from_app<FilraError>(conn.query_all(kPalette, {}, kColorRow));
}

Result<std::optional<FolderColor>> palette_color(TenantScopedConn& conn, std::int64_t id) {
  return from_app<FilraError>(conn.query_one(kPaletteRow, {{"?1", id}}, kColorRow));
}

Result<std::optional<std::int64_t>> palette_id_of(TenantScopedConn& conn, std::string_view name) {
  return from_app<FilraError>(
      conn.query_one(kColorByName, {{"?1", std::string(name)}}, [](const db::Row& r) { return r.try_int64(0); }));
}

Result<std::optional<FolderColorLink>> folder_color_link(TenantScopedConn& conn, std::string_view path) {
  return from_app<FilraError>(conn.query_one(kLink, {{":path", path}}, kLinkRow));
}

Result<void> write_folder_color(TenantScopedConn& conn, const Id& disk, std::string_view path,
                                std::optional<std::int64_t> color) {
  // No colour becomes SQL NULL, the value the "color_id IS NULL" test of color_folders_below looks
  // for.
  const db::Value value = color ? db::Value(*color) : db::Value(nullptr);
  VX_CHECK(
      from_app<FilraError>(conn.execute(kSetColor, {{":disk", db::Value(disk)}, {":path", path}, {":color", value}})));
  return {};
}

Result<void> write_folder_inherit(TenantScopedConn& conn, const Id& disk, std::string_view path, bool inherit) {
  VX_CHECK(from_app<FilraError>(
      conn.execute(inherit ? kInheritOn : kInheritOff, {{":disk", db::Value(disk)}, {":path", path}})));
  return {};
}

Result<std::int64_t> count_folders_below(TenantScopedConn& conn, std::string_view path, bool colored_only) {
  auto cond = descendant_condition("canonical_path", path, true);
  std::string sql = "SELECT COUNT(*) FROM filra_folders WHERE tenant_id = :tenant AND " + cond.sql;
  if (colored_only) sql += " AND color_id IS NOT NULL";
  VX_TRY(auto n,
         from_app<FilraError>(conn.query_one(sql, cond.params, [](const db::Row& r) { return r.try_int64(0); })));
  // COUNT returns one row even when nothing matches, so the fallback only serves the optional
  // type.
  return n.value_or(0);
}

// With five indexed folders below the path, two of them coloured, three rows are written, or five
// when override_existing is set. count_folders_below gives the figures 5 and 2 in advance, from
// the same condition.
Result<std::int64_t> color_folders_below(TenantScopedConn& conn, std::string_view path, std::int64_t color,
                                         bool override_existing) {
  auto cond = descendant_condition("canonical_path", path, true);
  db::Params params = cond.params;
  // The colour joins the condition's own parameters, as one call binds them all.
  params.insert(params.begin(), {":color", color});
  std::string sql = "UPDATE filra_folders SET color_id = :color WHERE tenant_id = :tenant AND " + cond.sql;
  if (!override_existing) sql += " AND color_id IS NULL";
  VX_TRY(auto applied, from_app<FilraError>(conn.execute(sql, params)));
  return static_cast<std::int64_t>(applied);
}

}  // namespace vx::filra
