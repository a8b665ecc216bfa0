/*
 * Copies a spreadsheet by replaying its content through the ordinary store calls. The source is
 * read and checked first; then one write scope covers the new spreadsheet, its sheets with their
 * content, the settings, the final names and order, and the active sheet. Sheets are built under
 * temporary names beside the sheet that creation brings along, and take their real names once that
 * one is deleted. An early return before the commit abandons the whole copy.
 */
#include "celva/duplicate/duplicate.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "celva/store/cells.hpp"
#include "celva/store/settings.hpp"
#include "celva/store/spreadsheets.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

std::unexpected<StoreError> internal(std::string m) { return std::unexpected(StoreError::internal(std::move(m))); }

// Everything of one source sheet into its copy.
Result<void> copy_sheet_content(TenantScopedConn& conn, const Sheet& source, const Sheet& copy) {
  VX_CHECK(set_sheet_dimensions(conn, copy.id, source.row_count, source.col_count));
  if (source.color_id) VX_CHECK(set_sheet_color(conn, copy.id, source.color_id));
  if (source.color_hex) VX_CHECK(set_sheet_color_hex(conn, copy.id, source.color_hex));
  VX_TRY(std::vector<Cell> cells, list_cells(conn, source.id, std::nullopt));
  if (!cells.empty()) {
    std::vector<CellInput> inputs;
    inputs.reserve(cells.size());
    // Value and type are moved out, so cells must not be read after this loop.
    for (auto& c : cells) inputs.push_back(CellInput{c.row, c.col, std::move(c.value), std::move(c.data_type)});
    VX_CHECK(set_cells_batch(conn, copy.id, inputs));
  }
  VX_TRY(std::vector<CellMetadata> formats, get_cell_metadata(conn, source.id, std::nullopt));
  for (auto& m : formats) {
    // The record names the sheet it belongs to; without this line the format would be written back
    // to the source.
    m.sheet_id = copy.id;
    VX_CHECK(set_cell_metadata(conn, m));
  }
  VX_TRY(std::vector<SheetSetting> settings, list_sheet_settings(conn, source.id));
  for (const auto& s : settings) VX_CHECK(set_sheet_setting(conn, copy.id, s.key, s.value_json));
  return {};
}

}  // namespace

Result<Spreadsheet> duplicate_spreadsheet(TenantScopedConn& conn, std::string_view source_id, std::string_view name) {
  const std::string trimmed = vx::trimmed(name);
  if (trimmed.empty()) return std::unexpected(StoreError::invalid_input("spreadsheet name must not be empty"));
  VX_TRY(std::optional<OpenedSpreadsheet> source, get_spreadsheet(conn, source_id));
  if (!source) return std::unexpected(StoreError::not_found(fmt::format("spreadsheet {}", source_id)));
  // Also guarantees that copies.front() exists when the active sheet is chosen below.
  if (source->sheets.empty()) return internal("spreadsheet has no sheets");

  std::string copy_id;
  {
    // From the creation of the copy on, one write: a failure leaves no partial copy, so a retry
    // with the same request id makes exactly one.
    VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
    VX_TRY(Spreadsheet copy, create_spreadsheet(conn, SpreadsheetInput{trimmed, source->spreadsheet.description}));
    copy_id = copy.id;
    VX_TRY(std::vector<Sheet> auto_sheets, list_sheets(conn, copy.id));
    if (auto_sheets.empty()) return internal("auto sheet not created");
    const std::string auto_sheet = auto_sheets.front().id;

    std::vector<std::string> copies;
    std::optional<std::string> active;
    for (std::size_t i = 0; i < source->sheets.size(); ++i) {
      const Sheet& from = source->sheets[i];
      // The temporary name keeps a source name from meeting that of the automatic sheet while both
      // exist. The first copy is "~copie 0" at index 1.
      VX_TRY(Sheet made, create_sheet(conn, copy.id, fmt::format("~copie {}", i), static_cast<std::int64_t>(i) + 1));
      VX_CHECK(copy_sheet_content(conn, from, made));
      if (source->spreadsheet.active_sheet_id == from.id) active = made.id;
      copies.push_back(made.id);
    }
    VX_TRY(std::vector<SheetSetting> settings, list_spreadsheet_settings(conn, source_id));
    for (const auto& s : settings) VX_CHECK(set_spreadsheet_setting(conn, copy.id, s.key, s.value_json));
    // Deleted only now, when the copies exist, so the spreadsheet is not left without a sheet. It
    // must also be gone before the reorder, whose list does not contain it.
    VX_CHECK(delete_sheet(conn, auto_sheet));
    for (std::size_t i = 0; i < copies.size(); ++i) VX_CHECK(rename_sheet(conn, copies[i], source->sheets[i].name));
    VX_CHECK(reorder_sheets(conn, copy.id, copies));
    // If the source's active sheet matched none of its sheets, the first copy becomes active.
    VX_CHECK(set_active_sheet(conn, copy.id, active ? *active : copies.front()));
    VX_CHECK(from_app<StoreError>(scope.commit()));
  }

  // Read again because the record returned by the creation predates the choice of the active
  // sheet.
  VX_TRY(std::optional<OpenedSpreadsheet> opened, get_spreadsheet(conn, copy_id));
  if (!opened) return internal("spreadsheet vanished after duplication");
  return std::move(opened->spreadsheet);
}

}  // namespace vx::celva
