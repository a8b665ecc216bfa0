/*
 * Records disks and folders in the index and builds the SQL conditions that pick the rows below a
 * path. Both upserts offer a fresh id to one statement, which inserts it or keeps the row already
 * there, and returned_id reads back whichever id the table then holds. has_folder_at_or_below and
 * descendant_condition take their bounds from descendant_pattern, so they agree on what lies below
 * a folder. No statement is given a value for :tenant here; that is left to the tenant-scoped
 * connection.
 */
#include "filra/store/index.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/uuid.hpp"
#include "filra/paths.hpp"

namespace vx::filra {
namespace {

// A conflict updates rather than does nothing: DO NOTHING would return no row, and the caller
// needs the stored id.
constexpr std::string_view kUpsertDisk =
    "INSERT INTO filra_disks (id, tenant_id, label, root_path, kind, last_seen, created_at) "
    "VALUES (:id, :tenant, :label, :root, 'internal', :now, :now) "
    "ON CONFLICT(tenant_id, root_path) DO UPDATE SET last_seen = excluded.last_seen RETURNING id";

constexpr std::string_view kUpsertFolder =
    "INSERT INTO filra_folders (id, tenant_id, disk_id, canonical_path, parent_id, pinned, created_at) "
    "VALUES (:id, :tenant, :disk, :path, :parent, 0, :now) "
    "ON CONFLICT(tenant_id, disk_id, canonical_path) DO UPDATE SET "
    "parent_id = COALESCE(excluded.parent_id, filra_folders.parent_id) RETURNING id";

// The folder itself is compared apart: stored as "/a/b", it sorts below the range, which starts at
// "/a/b/".
constexpr std::string_view kFolderAtOrBelow =
    "SELECT 1 FROM filra_folders WHERE tenant_id = :tenant AND "
    "(canonical_path = :at OR (canonical_path >= :from AND canonical_path < :to)) LIMIT 1";
constexpr std::string_view kFolderPaths = "SELECT canonical_path FROM filra_folders WHERE tenant_id = :tenant";

Result<Id> returned_id(TenantScopedConn& conn, std::string_view sql, const db::Params& params) {
  VX_TRY(auto st, from_app<FilraError>(conn.prepare_bound(sql, params)));
  // One step does the whole write, since SQLite finishes the changes of a RETURNING statement
  // before it gives the first row. The id is read before the reset, which ends that row.
  VX_TRY(bool more, from_app<FilraError>(st->step()));
  if (!more) return fail(Kind::DatabaseError, "upsert returned no row");
  auto id = id_column(st->row(), 0);
  st->reset();
  return id;
}

}  // namespace

Result<bool> has_folder_at_or_below(TenantScopedConn& conn, std::string_view path) {
  const auto range = descendant_pattern(path);
  VX_TRY(auto hit, from_app<FilraError>(conn.query_one(kFolderAtOrBelow,
                                                       {{":at", path}, {":from", range.prefix}, {":to", range.upper}},
                                                       [](const db::Row& r) { return r.int64(0); })));
  return hit.has_value();
}

Result<void> each_folder_path(TenantScopedConn& conn, const std::function<void(std::string&&)>& f) {
  // f runs while the statement is being stepped and cannot stop it. No disk is named, so a path
  // held on two disks comes twice.
  return from_app<FilraError>(conn.query(kFolderPaths, {}, [&](const db::Row& r) { f(r.text(0)); }));
}

Result<Id> id_column(const db::Row& row, int i) { return from_app<FilraError>(row.try_blob(i)); }

std::string hex_id_column(db::RowReader& r, int i) { return id_to_hex(r.blob_view(i)); }

// For "/a/b" the POSIX range takes "/a/b/" and "/a/b/c" but not "/a/b", even without
// `exclude_self`: a caller who wants the folder's own row must name it apart.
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

Result<Id> upsert_disk(TenantScopedConn& conn, std::string_view root) {
  const auto now = now_epoch_ms();
  const auto id = new_uuid_v7();
  return returned_id(
      conn, kUpsertDisk,
      {{":id", db::Value(id)}, {":label", disk_label(root)}, {":root", std::string(root)}, {":now", now}});
}

Result<Id> upsert_folder(TenantScopedConn& conn, const Id& disk, std::string_view path,
                         const std::optional<Id>& parent) {
  const auto now = now_epoch_ms();
  const auto id = new_uuid_v7();
  return returned_id(conn, kUpsertFolder,
                     {{":id", db::Value(id)},
                      {":disk", db::Value(disk)},
                      {":path", std::string(path)},
                      {":parent", parent ? db::Value(*parent) : db::Value(nullptr)},
                      {":now", now}});
}

}  // namespace vx::filra
