#include "filra/store/index.hpp"

#include "base/clock.hpp"
#include "db/uuid.hpp"
#include "filra/paths.hpp"

namespace vx::filra {
namespace {

constexpr std::string_view kUpsertDisk =
    "INSERT INTO filra_disks (id, tenant_id, label, root_path, kind, last_seen, created_at) "
    "VALUES (:id, :tenant, :label, :root, 'internal', :now, :now) "
    "ON CONFLICT(tenant_id, root_path) DO UPDATE SET last_seen = excluded.last_seen RETURNING id";

constexpr std::string_view kUpsertFolder =
    "INSERT INTO filra_folders (id, tenant_id, disk_id, canonical_path, parent_id, pinned, created_at) "
    "VALUES (:id, :tenant, :disk, :path, :parent, 0, :now) "
    "ON CONFLICT(tenant_id, disk_id, canonical_path) DO UPDATE SET "
    "parent_id = COALESCE(excluded.parent_id, filra_folders.parent_id) RETURNING id";

Result<Id> returned_id(TenantScopedConn& conn, std::string_view sql, const db::Params& params) {
  auto st = db_result(conn.prepare_bound(sql, params));
  if (!st) return std::unexpected(st.error());
  auto more = db_result((*st)->step());
  if (!more) return std::unexpected(more.error());
  if (!*more) return fail(Kind::DatabaseError, "upsert returned no row");
  auto id = id_column((*st)->row(), 0);
  (*st)->reset();
  return id;
}

}  // namespace

Result<Id> id_column(const db::Row& row, int i) { return db_result(row.try_blob(i)); }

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
