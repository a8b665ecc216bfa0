#pragma once
// Cells and cell formats of a sheet. Both are stored sparsely: an empty position has no row in
// celva_cells, an unformatted one none in celva_cell_metadata. Positions need only be >= 0 (and below 2^61 once rows or
// columns of the sheet were inserted or deleted: store/layout.hpp); they
// are not compared with the sheet's grid size.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "celva/store/common.hpp"

namespace vx::celva {

// Writes the list in order in one write scope (a savepoint when the caller holds a transaction),
// with one time stamp and two statements prepared once. A value that is absent or blank once
// trimmed clears its cell. Answers the number of entries written with a value; when it is above
// zero the owning spreadsheet's updated_at is stamped. All positions and data types are checked
// before the sheet is looked up (NotFound "sheet {}"), and nothing is written on any failure.
Result<std::int64_t> set_cells_batch(TenantScopedConn& conn, std::string_view sheet_id,
                                     const std::vector<CellInput>& cells);

// One cell as stored, or none.
Result<std::optional<Cell>> find_cell(TenantScopedConn& conn, std::string_view sheet_id, std::int64_t row,
                                      std::int64_t col);
// The read-back after an upsert: none is Internal "set_cell post-upsert miss".
Result<Cell> expect_upserted_cell(std::optional<Cell> cell);

// Writes one cell: the stored cell, or none when the value clears it. Stamps neither the sheet
// nor the spreadsheet.
Result<std::optional<Cell>> set_cell(TenantScopedConn& conn, std::string_view sheet_id, const CellInput& input);

// Deletes one cell whether or not it holds anything; its formatting stays.
Result<void> delete_cell(TenantScopedConn& conn, std::string_view sheet_id, std::int64_t row, std::int64_t col);

// The cells of a sheet (inside the half-open range when given), by row then column; [] for an
// unknown sheet.
Result<std::vector<Cell>> list_cells(TenantScopedConn& conn, std::string_view sheet_id,
                                     const std::optional<CellRange>& range);

// Replaces the whole formatting of one position; all eight fields absent removes it.
Result<void> set_cell_metadata(TenantScopedConn& conn, const CellMetadata& metadata);

// The formatting rows of a sheet, as list_cells.
Result<std::vector<CellMetadata>> get_cell_metadata(TenantScopedConn& conn, std::string_view sheet_id,
                                                    const std::optional<CellRange>& range);

}  // namespace vx::celva
