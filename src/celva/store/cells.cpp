/*
 * Reads and writes cells and cell formats for one tenant. Callers speak in grid positions while
 * rows are stored under row and column keys, so the public reads and writes load the sheet's
 * SheetLayout, turn positions into keys for the statement and put positions back into the records
 * they return. The set functions check their input and then the sheet before writing, and a blank
 * value or an empty format deletes the stored row instead. A batch does its work in one
 * WriteScope; both listings share list_in.
 */
#include "celva/store/cells.hpp"

#include <array>
#include <iterator>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "celva/checks.hpp"
#include "celva/store/layout.hpp"
#include "celva/store/spreadsheets.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

// An existing row keeps created_at, formatted_value and tenant_id.
constexpr std::string_view kUpsertCell =
    "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
    "updated_at) VALUES (:sheet_id, :thex, :row, :col, :value, NULL, :type, :now, :now) ON CONFLICT (sheet_id, row, "
    "col) DO UPDATE SET value = excluded.value, data_type = excluded.data_type, updated_at = excluded.updated_at";
// No call in this file passes :thex: the tenant-scoped connection binds it. A new statement must
// keep the tenant condition under that same name.
constexpr std::string_view kDeleteCell =
    "DELETE FROM celva_cells WHERE sheet_id = :sheet_id AND tenant_id = :thex AND row = :row AND col = :col";
// The spreadsheet is found through its sheet, so callers need only the sheet id. If the inner
// select finds nothing, the comparison is with NULL and no row changes.
constexpr std::string_view kStampOwner =
    "UPDATE celva_spreadsheets SET updated_at = :now WHERE tenant_id = :thex AND id = "
    "(SELECT spreadsheet_id FROM celva_sheets WHERE id = :sid AND tenant_id = :thex)";

const std::string kFindCell = fmt::format(
    "SELECT {} FROM celva_cells WHERE sheet_id = :sheet_id AND tenant_id = :thex AND row = :row AND col = :col",
    kCellRow.list());
const std::string kListCells =
    fmt::format("SELECT {} FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex ORDER BY row ASC, col ASC",
                kCellRow.list());
// The bounds are half-open like CellRange, but on keys: :r0 = 2 and :r1 = 5 read keys 2, 3 and 4.
// The ordering is by key too, which is position order only while the layout is the identity.
const std::string kListCellsIn = fmt::format(
    "SELECT {} FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex AND row >= :r0 AND row < :r1 "
    "AND col >= :c0 AND col < :c1 ORDER BY row ASC, col ASC",
    kCellRow.list());
const std::string kListFormats = fmt::format(
    "SELECT {} FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex ORDER BY row ASC, col ASC",
    kCellMetadataRow.list());
const std::string kListFormatsIn = fmt::format(
    "SELECT {} FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex AND row >= :r0 AND row < :r1 "
    "AND col >= :c0 AND col < :c1 ORDER BY row ASC, col ASC",
    kCellMetadataRow.list());

// On conflict all eight formatting columns are overwritten, with NULL where the new record has
// nothing, so old and new formatting never mix.
constexpr std::string_view kUpsertFormat =
    "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id, bg_color_id, color_hex, bg_color_hex, "
    "font_weight, font_style, text_align, number_format) VALUES (:sheet_id, :thex, :row, :col, :color_id, "
    ":bg_color_id, :color_hex, :bg_color_hex, :font_weight, :font_style, :text_align, :number_format) "
    "ON CONFLICT (sheet_id, row, col) DO UPDATE SET color_id = excluded.color_id, bg_color_id = excluded.bg_color_id, "
    "color_hex = excluded.color_hex, bg_color_hex = excluded.bg_color_hex, font_weight = excluded.font_weight, "
    "font_style = excluded.font_style, text_align = excluded.text_align, number_format = excluded.number_format";
constexpr std::string_view kDeleteFormat =
    "DELETE FROM celva_cell_metadata WHERE sheet_id = :sheet_id AND tenant_id = :thex AND row = :row AND col = :col";

// Runs a statement prepared with what every run shares once more with `values` (bound by name;
// a reset keeps the shared ones), leaving it ready for the next run.
Expected<void, AppError> run_with(db::CachedStatement& st, std::span<const db::ParamRef> values) {
  auto bound = st.bind_all(values);
  if (!bound) {
    st->reset();
    return std::unexpected(std::move(bound.error()));
  }
  auto r = st->run_no_rows();
  // The reset comes before the result is checked, so a failed run also leaves the cached statement
  // ready for its next use.
  st->reset();
  VX_CHECK(r);
  return {};
}

// Runs over the whole batch before any write, so a bad last entry refuses the batch while the
// table is still untouched.
Result<void> check_inputs(const std::vector<CellInput>& cells) {
  for (const auto& c : cells) {
    VX_CHECK(validate_cell_position(c.row, c.col));
    VX_CHECK(validate_cell_data_type(c.data_type));
  }
  return {};
}

// The records of a sheet, inside the range of positions when given, at their positions. On a
// sheet whose layout is not the identity, each extent of the range's rows (and of its columns,
// unless the range takes every column) is read by its keys.
template <class T, class F>
Result<std::vector<T>> list_in(TenantScopedConn& conn, std::string_view sheet_id, const std::optional<CellRange>& range,
                               const std::string& all_sql, const std::string& range_sql, F mapper) {
  VX_CHECK(require_id(sheet_id, "empty sheet_id"));
  if (range) VX_CHECK(validate_cell_range(*range));
  VX_TRY(const SheetLayout layout, load_layout(conn, sheet_id));
  auto read = [&](std::int64_t r0, std::int64_t r1, std::int64_t c0, std::int64_t c1) {
    return from_app<StoreError>(
        conn.query_all(range_sql, {{":sid", sheet_id}, {":r0", r0}, {":r1", r1}, {":c0", c0}, {":c1", c1}}, mapper));
  };
  // With an identity layout the keys are the positions, so one query answers and the records need
  // no placing.
  if (layout.identity()) {
    if (!range) return from_app<StoreError>(conn.query_all(all_sql, {{":sid", sheet_id}}, mapper));
    return read(range->row_from, range->row_to, range->col_from, range->col_to);
  }
  std::vector<T> out;
  if (!range) {
    VX_TRY(out, from_app<StoreError>(conn.query_all(all_sql, {{":sid", sheet_id}}, mapper)));
    place_records(layout, out);
    return out;
  }
  // Key ranges as half-open [from, to): the identity's is the range itself, whatever its size.
  using Keys = std::vector<std::pair<std::int64_t, std::int64_t>>;
  // Turns a stretch of positions into the key ranges that hold it. An extent with first_key 10 and
  // count 3 becomes [10, 13), that is keys 10, 11 and 12.
  auto key_ranges = [](const AxisMap& m, std::int64_t from, std::int64_t to) {
    if (m.is_identity()) return Keys{{from, to}};
    Keys out;
    for (const Extent& e : m.spans(from, to)) out.emplace_back(e.first_key, e.first_key + e.count);
    return out;
  };
  const Keys rows = key_ranges(layout.rows, range->row_from, range->row_to);
  // A range over the grid's every column (as the sheet's loading asks for its bands of rows)
  // reads every column key at once, and keeps what lies inside once placed.
  const bool every_col = !layout.cols.is_identity() && range->col_from == 0 && range->col_to >= kMaxCols;
  const Keys cols = every_col ? Keys{{0, std::numeric_limits<std::int64_t>::max()}}
                              : key_ranges(layout.cols, range->col_from, range->col_to);
  // One query runs for each pair of row and column ranges, so the parts arrive extent by extent
  // and still carry keys.
  for (const auto& [r0, r1] : rows) {
    for (const auto& [c0, c1] : cols) {
      VX_TRY(std::vector<T> part, read(r0, r1, c0, c1));
      out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
  }
  place_records(layout, out);
  // Must follow place_records: only then is r.col a position that can be compared with col_to.
  // Before that it is a key, and valid records could be dropped.
  if (every_col) std::erase_if(out, [&](const T& r) { return r.col >= range->col_to; });
  return out;
}

}  // namespace

// Returns how many values were upserted, not how many entries came in: "a", "  " and "b" give 2,
// because the blank one is a deletion. Entries run in order, so when a position occurs twice the
// later one stands, and each upsert counts.
Result<std::int64_t> set_cells_batch(TenantScopedConn& conn, std::string_view sheet_id,
                                     const std::vector<CellInput>& cells) {
  VX_CHECK(require_id(sheet_id, "empty sheet_id"));
  VX_CHECK(check_inputs(cells));
  VX_CHECK(require_sheet(conn, sheet_id));
  const std::int64_t now = now_epoch_ms();

  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  // Read inside the write scope, so the keys come from the same state the writes go to. Keys
  // worked out earlier could be outdated by a structural change committed in between.
  VX_TRY(const SheetLayout layout, load_layout(conn, sheet_id));
  // The sheet id, the tenant and the time are the same for every entry: bound once.
  VX_TRY(db::CachedStatement upsert,
         from_app<StoreError>(conn.prepare_bound(kUpsertCell, {{":sheet_id", sheet_id}, {":now", now}})));
  VX_TRY(db::CachedStatement erase, from_app<StoreError>(conn.prepare_bound(kDeleteCell, {{":sheet_id", sheet_id}})));
  std::int64_t written = 0;
  for (const auto& c : cells) {
    VX_TRY(const auto key, layout.keys(c.row, c.col));
    // The view points into c.value, or is empty for an absent value, so both cases meet in the
    // same test below.
    std::string_view value = c.value ? vx::trim_white_space(*c.value) : std::string_view{};
    if (value.empty()) {
      const std::array<db::ParamRef, 2> at{db::ParamRef(":row", key.first), db::ParamRef(":col", key.second)};
      VX_CHECK(from_app<StoreError>(run_with(erase, at)));
      continue;
    }
    const std::array<db::ParamRef, 4> entry{db::ParamRef(":row", key.first), db::ParamRef(":col", key.second),
                                            db::ParamRef(":value", value), db::ParamRef(":type", c.data_type)};
    VX_CHECK(from_app<StoreError>(run_with(upsert, entry)));
    ++written;
  }
  if (written > 0) {
    VX_CHECK(from_app<StoreError>(conn.execute(kStampOwner, {{":now", now}, {":sid", sheet_id}})));
  }
  // Nothing is committed before this point: an entry that fails in the loop returns early and
  // never reaches the commit. The stamp above belongs to the same scope as the cells.
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return written;
}

Result<std::optional<Cell>> find_cell(TenantScopedConn& conn, std::string_view sheet_id, std::int64_t row,
                                      std::int64_t col) {
  VX_TRY(const SheetLayout layout, load_layout(conn, sheet_id));
  auto key = layout.keys(row, col);
  // A position the layout has no keys for is reported as no cell rather than as an error.
  if (!key) return std::optional<Cell>();
  VX_TRY(std::optional<Cell> cell,
         from_app<StoreError>(conn.query_one(
             kFindCell, {{":sheet_id", sheet_id}, {":row", key->first}, {":col", key->second}}, cell_from_row)));
  if (cell) {
    // The row was fetched by key, so its row and col are keys; the caller's own position goes back
    // in.
    cell->row = row;
    cell->col = col;
  }
  return cell;
}

// Turns an empty read after a successful write into an internal error, so that set_cell never
// reports a stored value as a cleared cell.
Result<Cell> expect_upserted_cell(std::optional<Cell> cell) {
  if (!cell) return std::unexpected(StoreError::internal("set_cell post-upsert miss"));
  return std::move(*cell);
}

// An empty result means the cell was cleared; otherwise it is the stored record.
Result<std::optional<Cell>> set_cell(TenantScopedConn& conn, std::string_view sheet_id, const CellInput& input) {
  VX_CHECK(require_id(sheet_id, "empty sheet_id"));
  VX_CHECK(validate_cell_position(input.row, input.col));
  VX_CHECK(validate_cell_data_type(input.data_type));
  VX_CHECK(require_sheet(conn, sheet_id));
  std::string_view value = input.value ? vx::trim_white_space(*input.value) : std::string_view{};
  if (value.empty()) {
    VX_CHECK(delete_cell(conn, sheet_id, input.row, input.col));
    return std::optional<Cell>();
  }
  VX_TRY(const SheetLayout layout, load_layout(conn, sheet_id));
  VX_TRY(const auto key, layout.keys(input.row, input.col));
  VX_CHECK(from_app<StoreError>(conn.execute(kUpsertCell, {{":sheet_id", sheet_id},
                                                           {":row", key.first},
                                                           {":col", key.second},
                                                           {":value", value},
                                                           {":type", input.data_type},
                                                           {":now", now_epoch_ms()}})));
  // Reads the row again because the input does not hold everything in it: an existing row keeps
  // its created_at and formatted_value.
  VX_TRY(std::optional<Cell> cell, find_cell(conn, sheet_id, input.row, input.col));
  VX_TRY(Cell stored, expect_upserted_cell(std::move(cell)));
  return std::optional<Cell>(std::move(stored));
}

// Succeeds whether or not a cell was stored there. The statement names only celva_cells;
// formatting is held in a table of its own.
Result<void> delete_cell(TenantScopedConn& conn, std::string_view sheet_id, std::int64_t row, std::int64_t col) {
  VX_CHECK(require_id(sheet_id, "empty sheet_id"));
  VX_TRY(const SheetLayout layout, load_layout(conn, sheet_id));
  auto key = layout.keys(row, col);
  if (!key) return {};  // no position there: nothing to delete
  VX_CHECK(from_app<StoreError>(
      conn.execute(kDeleteCell, {{":sheet_id", sheet_id}, {":row", key->first}, {":col", key->second}})));
  return {};
}

Result<std::vector<Cell>> list_cells(TenantScopedConn& conn, std::string_view sheet_id,
                                     const std::optional<CellRange>& range) {
  return list_in<Cell>(conn, sheet_id, range, kListCells, kListCellsIn, cell_from_row);
}

Result<void> set_cell_metadata(TenantScopedConn& conn, const CellMetadata& m) {
  VX_CHECK(require_id(m.sheet_id, "empty sheet_id"));
  VX_CHECK(validate_cell_position(m.row, m.col));
  VX_CHECK(validate_cell_metadata(m));
  VX_CHECK(require_sheet(conn, m.sheet_id));
  VX_TRY(const SheetLayout layout, load_layout(conn, m.sheet_id));
  VX_TRY(const auto at, layout.keys(m.row, m.col));
  // Shared by both branches: the delete takes just these three values, and the upsert gets the
  // eight formatting values appended, eleven in all.
  db::Params key{{":sheet_id", m.sheet_id}, {":row", at.first}, {":col", at.second}};
  // A row with all eight fields NULL would say nothing, so the stored one is removed instead.
  if (has_no_formatting(m)) {
    VX_CHECK(from_app<StoreError>(conn.execute(kDeleteFormat, key)));
    return {};
  }
  key.insert(key.end(), {{":color_id", m.color_id},
                         {":bg_color_id", m.bg_color_id},
                         {":color_hex", m.color_hex},
                         {":bg_color_hex", m.bg_color_hex},
                         {":font_weight", m.font_weight},
                         {":font_style", m.font_style},
                         {":text_align", m.text_align},
                         {":number_format", m.number_format}});
  VX_CHECK(from_app<StoreError>(conn.execute(kUpsertFormat, key)));
  return {};
}

// Returns stored formats only: a position without formatting has no record in the list, even when
// it holds a cell.
Result<std::vector<CellMetadata>> get_cell_metadata(TenantScopedConn& conn, std::string_view sheet_id,
                                                    const std::optional<CellRange>& range) {
  return list_in<CellMetadata>(conn, sheet_id, range, kListFormats, kListFormatsIn, cell_metadata_from_row);
}

}  // namespace vx::celva
