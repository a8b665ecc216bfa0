/*
 * Gives the store plain functions that read a database row into a spreadsheet, sheet, cell or cell
 * format, each through that type's row shape.
 */
#include "base/expected.hpp"
#include "celva/store/common.hpp"

namespace vx::celva {

Expected<Spreadsheet, AppError> spreadsheet_from_row(const db::Row& row) { return kSpreadsheetRow.read(row); }

Expected<Sheet, AppError> sheet_from_row(const db::Row& row) { return kSheetRow.read(row); }

Expected<Cell, AppError> cell_from_row(const db::Row& row) { return kCellRow.read(row); }

Expected<CellMetadata, AppError> cell_metadata_from_row(const db::Row& row) { return kCellMetadataRow.read(row); }

}  // namespace vx::celva
