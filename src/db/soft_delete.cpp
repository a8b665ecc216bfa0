/*
 * Runs the caller's statement with this device bound and turns a changed-row count of zero into
 * NotFound, so the WHERE clause in `sql` decides which rows qualify.
 */
#include "db/soft_delete.hpp"

#include "base/clock.hpp"
#include "db/checks.hpp"

namespace vx::db {

Expected<void, StoreError> soft_delete_row(TenantScopedConn& conn, std::string_view sql, std::string_view id) {
  VX_CHECK(check_non_empty(id, "empty id"));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(sql, {{":now", now}, {":dev", dev}, {":id", id}})));
  // With `sql` matching live rows only, deleting the same id twice gives NotFound the second time.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

Expected<void, StoreError> restore_row_only(TenantScopedConn& conn, std::string_view sql, std::string_view id) {
  VX_CHECK(check_non_empty(id, "empty id"));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  // No :now is passed here, unlike in soft_delete_row, so a restore statement must not rely on it.
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(sql, {{":dev", dev}, {":id", id}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

}  // namespace vx::db
