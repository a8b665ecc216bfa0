#pragma once
// The sheet the spreadsheet benchmarks start from: `cols` x `cell_rows` text cells ("<prefix>i")
// and the first `format_rows` rows in bold (with a background when one is given), written in one
// transaction straight into the tables.

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

#include "db/sqlite.hpp"
#include "db/tenant.hpp"

namespace vx::bench {

inline void fill_sheet(TenantScopedConn& conn, const std::string& sheet, std::int64_t cols, std::int64_t cell_rows,
                       std::int64_t format_rows, const std::string& value_prefix,
                       const std::optional<std::string>& background = std::nullopt) {
  const db::Value bg = background ? db::Value{*background} : db::Value{nullptr};
  auto tx = db::Transaction::begin(conn.connection());
  auto cells = conn.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < :last) "
      "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, data_type, created_at, updated_at) "
      "SELECT :s, :t, i / :cols, i % :cols, :prefix || i, 'text', 1, 1 FROM n",
      {{":s", sheet},
       {":t", conn.tenant_hex()},
       {":last", cols * cell_rows - 1},
       {":cols", cols},
       {":prefix", value_prefix}});
  auto formats = conn.execute(
      "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < :last) "
      "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, font_weight, bg_color_hex) "
      "SELECT :s, :t, i / :cols, i % :cols, 'bold', :bg FROM n",
      {{":s", sheet}, {":t", conn.tenant_hex()}, {":last", cols * format_rows - 1}, {":cols", cols}, {":bg", bg}});
  if (!tx || !cells || !formats || !tx->commit()) throw std::runtime_error("setup");
}

}  // namespace vx::bench
