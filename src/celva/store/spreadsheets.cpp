/*
 * Creates, reads, changes and deletes a tenant's spreadsheets and the sheets in them. The
 * statements filter or write by tenant, and an update or delete that must hit a row turns zero
 * changes into NotFound, so another tenant's row looks like a missing one. Changes of a sheet's
 * name or color go through update_sheet_row, which answers the row as stored. Creating a
 * spreadsheet, deleting a sheet and reordering sheets take several statements that must hold
 * together, so they share a WriteScope and count only once committed. get_spreadsheet also stamps
 * the opening, while find_spreadsheet only reads.
 */
#include "celva/store/spreadsheets.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "celva/checks.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"

namespace vx::celva {

namespace {

const std::string kSelectSpreadsheet =
    fmt::format("SELECT {} FROM celva_spreadsheets WHERE id = :id AND tenant_id = :thex", kSpreadsheetRow.list());
// Sorted by the last change of the spreadsheet row itself. Edits of a sheet stamp only the sheet's
// own updated_at, so they do not move the spreadsheet up.
const std::string kListSpreadsheets = fmt::format(
    "SELECT {} FROM celva_spreadsheets WHERE tenant_id = :thex ORDER BY updated_at DESC", kSpreadsheetRow.list());
// order_index alone decides the order; sheets that share an index come in no fixed order.
const std::string kListSheets =
    fmt::format("SELECT {} FROM celva_sheets WHERE spreadsheet_id = :ss AND tenant_id = :thex ORDER BY order_index ASC",
                kSheetRow.list());
const std::string kSelectSheet =
    fmt::format("SELECT {} FROM celva_sheets WHERE id = :sid AND tenant_id = :thex", kSheetRow.list());

// :now fills both times, so a new row starts with created_at equal to updated_at. kInsertSheet
// does the same.
constexpr std::string_view kInsertSpreadsheet =
    "INSERT INTO celva_spreadsheets (id, tenant_id, name, description, created_at, updated_at) "
    "VALUES (:id, :thex, :name, :description, :now, :now)";
constexpr std::string_view kInsertSheet =
    "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, row_count, col_count, created_at, "
    "updated_at) VALUES (:id, :ss, :thex, :name, :order_index, :rows, :cols, :now, :now)";
// Leaves updated_at alone: opening a spreadsheet is no change and must not move it up in
// kListSpreadsheets.
constexpr std::string_view kStampOpened =
    "UPDATE celva_spreadsheets SET last_opened_at = :now WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kUpdateSpreadsheet =
    "UPDATE celva_spreadsheets SET name = :name, description = :description, updated_at = :now "
    "WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kDeleteSpreadsheet = "DELETE FROM celva_spreadsheets WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kCountSpreadsheet =
    "SELECT COUNT(*) FROM celva_spreadsheets WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kCountSheet = "SELECT COUNT(*) FROM celva_sheets WHERE id = :id AND tenant_id = :thex";
// One past the highest index, not the number of sheets: indexes 0, 1 and 4 give 5. Without sheets
// MAX is NULL, COALESCE makes it -1 and the result is 0.
constexpr std::string_view kNextOrder =
    "SELECT COALESCE(MAX(order_index), -1) + 1 FROM celva_sheets WHERE spreadsheet_id = :ss AND tenant_id = :thex";
constexpr std::string_view kCountSheetsOf =
    "SELECT COUNT(*) FROM celva_sheets WHERE spreadsheet_id = :ss AND tenant_id = :thex";
constexpr std::string_view kSheetOwner =
    "SELECT spreadsheet_id FROM celva_sheets WHERE id = :sid AND tenant_id = :thex";
constexpr std::string_view kRenameSheet =
    "UPDATE celva_sheets SET name = :name, updated_at = :now WHERE id = :sid AND tenant_id = :thex";
constexpr std::string_view kDeleteSheet = "DELETE FROM celva_sheets WHERE id = :sid AND tenant_id = :thex";
// Finds the spreadsheet through the sheet it names as active, so no spreadsheet id is needed, and
// nothing changes when another sheet was active.
constexpr std::string_view kClearActive =
    "UPDATE celva_spreadsheets SET active_sheet_id = NULL WHERE active_sheet_id = :sid AND tenant_id = :thex";
constexpr std::string_view kSetOrder =
    "UPDATE celva_sheets SET order_index = :idx, updated_at = :now WHERE id = :sid AND tenant_id = :thex";
// Does not touch updated_at, so switching between sheets does not count as an edit of the
// spreadsheet.
constexpr std::string_view kSetActive =
    "UPDATE celva_spreadsheets SET active_sheet_id = :sid WHERE id = :ss AND tenant_id = :thex";
// Color id and hex color have separate statements: setting one leaves the other as it was, and a
// null value clears the field.
constexpr std::string_view kSetColor =
    "UPDATE celva_sheets SET color_id = :color, updated_at = :now WHERE id = :sid AND tenant_id = :thex";
constexpr std::string_view kSetColorHex =
    "UPDATE celva_sheets SET color_hex = :hex, updated_at = :now WHERE id = :sid AND tenant_id = :thex";
constexpr std::string_view kSetDimensions =
    "UPDATE celva_sheets SET row_count = :rows, col_count = :cols, updated_at = :now "
    "WHERE id = :sid AND tenant_id = :thex";

std::int64_t first_int(const db::Row& r) { return r.int64(0); }

// Reads the first column of the first row as a number, which also serves kNextOrder, though that
// is no count. The queries passed in are aggregates without GROUP BY and answer with one row even
// when nothing matches; the 0 covers a result without rows.
Result<std::int64_t> count(TenantScopedConn& conn, std::string_view sql, db::Params params) {
  VX_TRY(auto n, from_app<StoreError>(conn.query_one(sql, params, first_int)));
  return n.value_or(0);
}

// Returns the bare std::unexpected, not a Result, so one helper can end methods of different
// result types, such as Result<Sheet> and Result<void>.
std::unexpected<StoreError> not_found(std::string_view id) {
  return std::unexpected(StoreError::not_found(std::string(id)));
}

// The spreadsheet a sheet belongs to; NotFound with the bare sheet id.
Result<std::string> sheet_owner(TenantScopedConn& conn, std::string_view sheet_id) {
  VX_TRY(auto owner, from_app<StoreError>(conn.query_one(kSheetOwner, {{":sid", sheet_id}},
                                                         [](const db::Row& r) { return r.try_text(0); })));
  if (!owner) return not_found(sheet_id);
  return std::move(*owner);
}

// Tells two cases apart: an unknown sheet gives NotFound from sheet_owner, while a sheet that
// exists under another spreadsheet is invalid input.
Result<void> require_owned_by(TenantScopedConn& conn, std::string_view sheet_id, std::string_view spreadsheet_id) {
  VX_TRY(std::string owner, sheet_owner(conn, sheet_id));
  if (owner != spreadsheet_id) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("sheet {} does not belong to spreadsheet {}", sheet_id, spreadsheet_id)));
  }
  return {};
}

Result<std::vector<Sheet>> query_sheets(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  return from_app<StoreError>(conn.query_all(kListSheets, {{":ss", spreadsheet_id}}, sheet_from_row));
}

// An UPDATE of one sheet row, then the row as stored; NotFound with the bare id when none changed.
Result<Sheet> update_sheet_row(TenantScopedConn& conn, std::string_view sql, std::string_view sheet_id,
                               db::Params params) {
  // params is taken by value so that the id can be added here. The SQL passed in has to call it
  // :sid, and callers leave it out of their own list.
  params.emplace_back(":sid", sheet_id);
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(sql, params)));
  if (changed == 0) return not_found(sheet_id);
  return load_sheet(conn, sheet_id);
}

}  // namespace

// The name is checked before anything is written. The record returned is the one built here, not
// read back, and it does not carry the id of the first sheet; callers find that through
// list_sheets or get_spreadsheet.
Result<Spreadsheet> create_spreadsheet(TenantScopedConn& conn, const SpreadsheetInput& input) {
  VX_TRY(std::string name, checked_spreadsheet_name(input.name));
  Spreadsheet s;
  s.id = new_uuid_v7_hex();
  const std::string sheet_id = new_uuid_v7_hex();
  s.created_at = s.updated_at = now_epoch_ms();
  s.name = std::move(name);
  s.description = input.description;

  // The spreadsheet and its first sheet are one write: never a spreadsheet without a sheet.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_CHECK(from_app<StoreError>(
      conn.execute(kInsertSpreadsheet,
                   {{":id", s.id}, {":name", s.name}, {":description", s.description}, {":now", s.created_at}})));
  // Index 0 is also what kNextOrder gives for a spreadsheet without sheets, so the next sheet
  // added without an index gets 1. The sheet shares the spreadsheet's creation time.
  VX_CHECK(from_app<StoreError>(conn.execute(kInsertSheet, {{":id", sheet_id},
                                                            {":ss", s.id},
                                                            {":name", kFirstSheetName},
                                                            {":order_index", 0},
                                                            {":rows", kNewSheetRows},
                                                            {":cols", kNewSheetCols},
                                                            {":now", s.created_at}})));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return s;
}

// Reads without an opening stamp; update_spreadsheet relies on this, so an edit does not count as
// opening.
Result<std::optional<Spreadsheet>> find_spreadsheet(TenantScopedConn& conn, std::string_view id) {
  return from_app<StoreError>(conn.query_one(kSelectSpreadsheet, {{":id", id}}, spreadsheet_from_row));
}

// An unknown id is an empty optional here, not an error, and callers such as
// restore_spreadsheet_snapshot turn it into NotFound themselves. An empty id is refused.
Result<std::optional<OpenedSpreadsheet>> get_spreadsheet(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(require_id(id, "empty id"));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::optional<Spreadsheet> s, find_spreadsheet(conn, id));
  if (!s) return std::optional<OpenedSpreadsheet>();
  // Both reads come before the stamp, so a failed read leaves last_opened_at as it was.
  VX_TRY(std::vector<Sheet> sheets, query_sheets(conn, id));
  // The opening stamp is best effort: a failed write still opens the spreadsheet.
  (void)conn.execute(kStampOpened, {{":now", now}, {":id", id}});
  // Set by hand because the record was read before the stamp. Snapshot payloads get their
  // last_opened_at from this value.
  s->last_opened_at = now;
  return std::optional<OpenedSpreadsheet>(OpenedSpreadsheet{std::move(*s), std::move(sheets)});
}

Result<std::vector<Spreadsheet>> list_spreadsheets(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kListSpreadsheets, {}, spreadsheet_from_row));
}

// A new name is checked before the stored row is read, so a bad name is reported even when the id
// is unknown.
Result<Spreadsheet> update_spreadsheet(TenantScopedConn& conn, std::string_view id, const SpreadsheetPatch& patch) {
  VX_CHECK(require_id(id, "empty id"));
  std::optional<std::string> new_name;
  if (patch.name) {
    VX_TRY(std::string n, checked_spreadsheet_name(*patch.name));
    new_name = std::move(n);
  }
  VX_TRY(std::optional<Spreadsheet> stored, find_spreadsheet(conn, id));
  if (!stored) return not_found(id);
  // A patch that changes nothing answers the stored row without a write, so updated_at stays and
  // the spreadsheet keeps its place in the list.
  if (!new_name && patch.description.is_absent()) return std::move(*stored);

  Spreadsheet s = std::move(*stored);
  // The update writes the name every time, so a patch of the description alone also trims the
  // stored one: " Budget " becomes "Budget". The stored name is not put through the name check
  // again.
  s.name = new_name ? std::move(*new_name) : std::string(vx::trim_white_space(s.name));
  // An absent description keeps the old one; otherwise the patch decides what is stored.
  if (!patch.description.is_absent()) s.description = patch.description.stored();
  s.updated_at = now_epoch_ms();
  VX_TRY(std::uint64_t changed,
         from_app<StoreError>(
             conn.execute(kUpdateSpreadsheet,
                          {{":name", s.name}, {":description", s.description}, {":now", s.updated_at}, {":id", id}})));
  // The read and the update are separate statements without a scope, so a spreadsheet deleted
  // between them shows up here as zero changed rows.
  if (changed == 0) return not_found(id);
  return s;
}

// Unlike delete_spreadsheet_snapshot, this reports an unknown id, so a second delete of the same
// id gives NotFound.
Result<void> delete_spreadsheet(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(require_id(id, "empty id"));
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(kDeleteSpreadsheet, {{":id", id}})));
  if (changed == 0) return not_found(id);
  return {};
}

Result<std::vector<Sheet>> list_sheets(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  return query_sheets(conn, spreadsheet_id);
}

// An index given by the caller is stored as it is and the other sheets are not moved. Without one
// the sheet goes to the end.
Result<Sheet> create_sheet(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view name,
                           std::optional<std::int64_t> order_index) {
  VX_TRY(std::string trimmed, checked_sheet_name(name));
  // Has to come before the index is worked out: kNextOrder finds no sheets for an unknown
  // spreadsheet and would simply answer 0.
  VX_CHECK(require_spreadsheet(conn, spreadsheet_id));
  Sheet sh;
  if (order_index) {
    sh.order_index = *order_index;
  } else {
    VX_TRY(sh.order_index, count(conn, kNextOrder, {{":ss", spreadsheet_id}}));
  }
  sh.id = new_uuid_v7_hex();
  sh.created_at = sh.updated_at = now_epoch_ms();
  sh.spreadsheet_id = std::string(spreadsheet_id);
  sh.name = std::move(trimmed);
  sh.row_count = kNewSheetRows;
  sh.col_count = kNewSheetCols;
  VX_CHECK(from_app<StoreError>(conn.execute(kInsertSheet, {{":id", sh.id},
                                                            {":ss", sh.spreadsheet_id},
                                                            {":name", sh.name},
                                                            {":order_index", sh.order_index},
                                                            {":rows", sh.row_count},
                                                            {":cols", sh.col_count},
                                                            {":now", sh.created_at}})));
  return sh;
}

// The checked name is what gets stored and returned; a refused name leaves the sheet and its
// updated_at untouched.
Result<Sheet> rename_sheet(TenantScopedConn& conn, std::string_view sheet_id, std::string_view new_name) {
  VX_TRY(std::string name, checked_sheet_name(new_name));
  return update_sheet_row(conn, kRenameSheet, sheet_id, {{":name", name}, {":now", now_epoch_ms()}});
}

Result<void> delete_sheet(TenantScopedConn& conn, std::string_view sheet_id) {
  // The delete and the reset of the active sheet are one write: a sheet never stays named active
  // after it went, and the count cannot change between the check and the delete.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  // Serves two ends: an unknown sheet stops here with NotFound, and the row supplies the
  // spreadsheet id for the count.
  VX_TRY(Sheet sheet, load_sheet(conn, sheet_id));
  VX_TRY(std::int64_t n, count(conn, kCountSheetsOf, {{":ss", sheet.spreadsheet_id}}));
  // n includes the sheet to be deleted, so with two sheets one may go and with one the call is
  // refused. Returning here leaves the scope without a commit.
  if (n <= 1) return std::unexpected(StoreError::invalid_input("cannot delete the last sheet of a spreadsheet"));
  // The indexes left behind are not closed up: deleting the middle one of 0, 1 and 2 leaves 0 and
  // 2, and the next sheet added without an index gets 3.
  VX_TRY(std::uint64_t deleted, from_app<StoreError>(conn.execute(kDeleteSheet, {{":sid", sheet_id}})));
  if (deleted == 0) return not_found(sheet_id);
  VX_CHECK(from_app<StoreError>(conn.execute(kClearActive, {{":sid", sheet_id}})));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

Result<void> reorder_sheets(TenantScopedConn& conn, std::string_view spreadsheet_id,
                            const std::vector<std::string>& ordered_sheet_ids) {
  if (ordered_sheet_ids.empty()) return std::unexpected(StoreError::invalid_input("empty ordered list"));
  const std::int64_t now = now_epoch_ms();
  // Checks and writes in one scope: every id is checked before the first write, and a failure
  // part-way leaves the old order whole.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  for (const auto& id : ordered_sheet_ids) VX_CHECK(require_owned_by(conn, id, spreadsheet_id));
  // The position in the list becomes the index: "c", "a", "b" gives c 0, a 1 and b 2. Sheets that
  // are not in the list keep the index they had, and for an id listed twice the later position
  // stands. All rows share one updated_at.
  for (std::size_t i = 0; i < ordered_sheet_ids.size(); ++i) {
    VX_CHECK(from_app<StoreError>(conn.execute(
        kSetOrder, {{":idx", static_cast<std::int64_t>(i)}, {":now", now}, {":sid", ordered_sheet_ids[i]}})));
  }
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

// The ownership check is needed because kSetActive does not compare the two ids: without it a
// spreadsheet could name a sheet of another one as active.
Result<void> set_active_sheet(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view sheet_id) {
  VX_CHECK(require_owned_by(conn, sheet_id, spreadsheet_id));
  VX_TRY(std::uint64_t changed,
         from_app<StoreError>(conn.execute(kSetActive, {{":sid", sheet_id}, {":ss", spreadsheet_id}})));
  if (changed == 0) return not_found(spreadsheet_id);
  return {};
}

// An absent color skips the palette check and is stored as null, which clears the field;
// set_sheet_color_hex works the same way.
Result<Sheet> set_sheet_color(TenantScopedConn& conn, std::string_view sheet_id, std::optional<std::int64_t> color_id) {
  if (color_id) VX_CHECK(validate_palette_id(*color_id, "color_id"));
  return update_sheet_row(conn, kSetColor, sheet_id, {{":color", color_id}, {":now", now_epoch_ms()}});
}

Result<Sheet> set_sheet_color_hex(TenantScopedConn& conn, std::string_view sheet_id,
                                  const std::optional<std::string>& color_hex) {
  if (color_hex) VX_CHECK(validate_hex_field(*color_hex, "color_hex"));
  return update_sheet_row(conn, kSetColorHex, sheet_id, {{":hex", color_hex}, {":now", now_epoch_ms()}});
}

// Both limits are inclusive and are checked before the write, so one bad size leaves both counts
// as they were. Only the sheet row is updated; the method deletes no cells when a sheet gets
// smaller. It does not use update_sheet_row, and its NotFound has "sheet" before the id where that
// helper gives the bare id.
Result<Sheet> set_sheet_dimensions(TenantScopedConn& conn, std::string_view sheet_id, std::int64_t row_count,
                                   std::int64_t col_count) {
  VX_CHECK(require_id(sheet_id, "empty sheet_id"));
  if (row_count < 1 || row_count > kMaxRows) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("row_count must be in 1..={} (got {})", kMaxRows, row_count)));
  }
  if (col_count < 1 || col_count > kMaxCols) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("col_count must be in 1..={} (got {})", kMaxCols, col_count)));
  }
  VX_TRY(
      std::uint64_t changed,
      from_app<StoreError>(conn.execute(
          kSetDimensions, {{":rows", row_count}, {":cols", col_count}, {":now", now_epoch_ms()}, {":sid", sheet_id}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(fmt::format("sheet {}", sheet_id)));
  return load_sheet(conn, sheet_id);
}

// Gives callers the row as the table holds it, including fields they did not set. update_sheet_row
// and set_sheet_dimensions end with it, so their answer reflects what was stored.
Result<Sheet> load_sheet(TenantScopedConn& conn, std::string_view sheet_id) {
  VX_TRY(std::optional<Sheet> sheet,
         from_app<StoreError>(conn.query_one(kSelectSheet, {{":sid", sheet_id}}, sheet_from_row)));
  if (!sheet) return not_found(sheet_id);
  return std::move(*sheet);
}

// Only asks whether the sheet exists and reads no row. Its NotFound says "sheet" before the id,
// while load_sheet gives the bare id, so exchanging the two changes the error text callers see.
Result<void> require_sheet(TenantScopedConn& conn, std::string_view sheet_id) {
  VX_TRY(std::int64_t n, count(conn, kCountSheet, {{":id", sheet_id}}));
  if (n == 0) return std::unexpected(StoreError::not_found(fmt::format("sheet {}", sheet_id)));
  return {};
}

// Checks existence without the opening stamp that get_spreadsheet would set, so adding a sheet
// through create_sheet does not count as opening the spreadsheet.
Result<void> require_spreadsheet(TenantScopedConn& conn, std::string_view spreadsheet_id) {
  VX_TRY(std::int64_t n, count(conn, kCountSpreadsheet, {{":id", spreadsheet_id}}));
  if (n == 0) return std::unexpected(StoreError::not_found(fmt::format("spreadsheet {}", spreadsheet_id)));
  return {};
}

}  // namespace vx::celva
