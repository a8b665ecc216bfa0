#pragma once
// Spreadsheets and their sheets (tabs). Every operation works on the caller's tenant-scoped
// connection; every statement names the tenant (:thex). Checks run before any write, in the
// order documented with each operation. The writes of several statements (a new spreadsheet with
// its first sheet, a sheet delete with the reset of the active sheet, a reorder) are one write
// scope each: they happen whole or not at all.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "celva/store/common.hpp"

namespace vx::celva {

inline constexpr std::string_view kFirstSheetName = "Feuille 1";
inline constexpr std::int64_t kNewSheetRows = 1000;
inline constexpr std::int64_t kNewSheetCols = 26;

// A new spreadsheet with one sheet "Feuille 1" (order 0, 1000 x 26); name trimmed, 1..200 bytes.
Result<Spreadsheet> create_spreadsheet(TenantScopedConn& conn, const SpreadsheetInput& input);

// The spreadsheet with this id in the tenant, or none.
Result<std::optional<Spreadsheet>> find_spreadsheet(TenantScopedConn& conn, std::string_view id);

// Opens a spreadsheet: the record with last_opened_at set to now, and its sheets by order index.
// None (and nothing stamped) when there is no such spreadsheet. updated_at is not touched.
Result<std::optional<OpenedSpreadsheet>> get_spreadsheet(TenantScopedConn& conn, std::string_view id);

// Every spreadsheet of the tenant, most recently updated first.
Result<std::vector<Spreadsheet>> list_spreadsheets(TenantScopedConn& conn);

// Name (trimmed, kept when absent) and description (absent keeps, null clears). An empty patch
// answers the stored record unchanged; NotFound with the bare id.
Result<Spreadsheet> update_spreadsheet(TenantScopedConn& conn, std::string_view id, const SpreadsheetPatch& patch);

// Deletes the spreadsheet and, by cascade, all it holds; NotFound with the bare id.
Result<void> delete_spreadsheet(TenantScopedConn& conn, std::string_view id);

// The sheets of a spreadsheet by order index; [] for an unknown one.
Result<std::vector<Sheet>> list_sheets(TenantScopedConn& conn, std::string_view spreadsheet_id);

// A new sheet; without an order index it goes after the highest one (0 when none).
Result<Sheet> create_sheet(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view name,
                           std::optional<std::int64_t> order_index);

Result<Sheet> rename_sheet(TenantScopedConn& conn, std::string_view sheet_id, std::string_view new_name);

// Refuses the last sheet of a spreadsheet; clears active_sheet_id where it named this sheet.
Result<void> delete_sheet(TenantScopedConn& conn, std::string_view sheet_id);

// Every listed sheet checked first, then each given its position in the list.
Result<void> reorder_sheets(TenantScopedConn& conn, std::string_view spreadsheet_id,
                            const std::vector<std::string>& ordered_sheet_ids);

Result<void> set_active_sheet(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view sheet_id);

// None clears the colour; the other colour field stays.
Result<Sheet> set_sheet_color(TenantScopedConn& conn, std::string_view sheet_id, std::optional<std::int64_t> color_id);
Result<Sheet> set_sheet_color_hex(TenantScopedConn& conn, std::string_view sheet_id,
                                  const std::optional<std::string>& color_hex);

// 1..1,048,576 rows, 1..16,384 columns; cells outside the new size stay stored.
Result<Sheet> set_sheet_dimensions(TenantScopedConn& conn, std::string_view sheet_id, std::int64_t row_count,
                                   std::int64_t col_count);

// The sheet as stored; NotFound with the bare id.
Result<Sheet> load_sheet(TenantScopedConn& conn, std::string_view sheet_id);

// Existence tests used before writes: NotFound "sheet {}" / "spreadsheet {}".
Result<void> require_sheet(TenantScopedConn& conn, std::string_view sheet_id);
Result<void> require_spreadsheet(TenantScopedConn& conn, std::string_view spreadsheet_id);

}  // namespace vx::celva
