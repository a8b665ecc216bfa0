/*
 * Runs whole-file SQL statements on the caller's connection. The write lock belongs to the
 * transaction opened on that connection, so the same one must release it.
 */
#include "db/maintenance.hpp"

namespace vx::db {

Expected<std::optional<std::int64_t>, AppError> checkpoint_truncate(Connection& conn) {
  // The row's other columns, two page counts, are dropped.
  return conn.query_one("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const Row& r) { return r.int64(0); });
}

Expected<void, AppError> vacuum_into(Connection& conn, const std::string& path) {
  auto r = conn.execute("VACUUM INTO ?1", {{"?1", path}});
  if (!r) return std::unexpected(AppError::db("VACUUM INTO: " + r.error().message));
  return {};
}

Expected<void, AppError> hold_write_lock(Connection& conn) { return conn.execute_batch("BEGIN IMMEDIATE"); }

Expected<void, AppError> release_write_lock(Connection& conn) { return conn.execute_batch("ROLLBACK"); }

}  // namespace vx::db
