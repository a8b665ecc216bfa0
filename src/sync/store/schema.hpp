#pragma once
// The synced tables as this database has them (their columns read from the schema, never from a
// file of the target), the capture triggers made from them, and the text key of a row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"

namespace vx::sync {

struct TableShape {
  std::string name;
  std::vector<std::string> columns;  // every column but tenant_id, in table order
  std::vector<std::string> key;      // the primary key's columns but tenant_id, in key order
  bool has_tenant = false;
  bool tenant_blob = false;          // tenant_id holds the 16 bytes (":tenant"), not the hex (":thex")
  std::string kept_text;             // the column a conflict keeps aside, or empty
};

// The shapes of every synced table present in the database, in apply order.
Expected<std::vector<TableShape>, AppError> load_shapes(db::Connection& conn);
const TableShape* find_shape(const std::vector<TableShape>& shapes, std::string_view name);

// A row's key as the triggers write it: SQLite's quote() of each key column, joined by ','.
// parse_row_key reads it back into values; nothing for a text that quote() cannot have made.
std::optional<std::vector<db::Value>> parse_row_key(std::string_view key);
std::string quote_value(const db::Value& v);
// The SQL expression that makes that key from a row's columns (each prefixed by `prefix`).
std::string row_key_sql(const TableShape& shape, std::string_view prefix);

// The three capture triggers of a table (insert, update, delete), as CREATE statements.
std::vector<std::string> capture_triggers(const TableShape& shape);

// Creates (or re-creates, when a table's columns changed) the capture triggers of every synced
// table, in the caller's transaction.
Expected<void, AppError> install_capture(db::Connection& conn, const std::vector<TableShape>& shapes);

// Stamps every row of the synced tables with the current clock and queues it: the rows written
// before sync was set up.
Expected<void, AppError> stamp_existing_rows(TenantScopedConn& conn, const std::vector<TableShape>& shapes);

// The SQL expression that moves the clock on for one local write.
inline constexpr std::string_view kClockTick =
    "UPDATE sync_clock SET hlc = max(hlc + 1, CAST((julianday('now') - 2440587.5) * 86400000.0 AS INTEGER) * 65536)";

}  // namespace vx::sync
