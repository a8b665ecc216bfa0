#pragma once
// Shared plumbing of the spreadsheet store: the result type, the row mappers and the column lists
// they read.

#include <expected>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "celva/records.hpp"
#include "db/errors.hpp"
#include "db/sqlite.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "db/write_scope.hpp"

namespace vx::celva {

template <class T>
using Result = Expected<T, StoreError>;

using db::WriteScope;

// Column lists in the order the mappers below read them.
inline constexpr std::string_view kSpreadsheetColumns =
    "id, name, description, created_at, updated_at, last_opened_at, active_sheet_id";
// color_hex comes last, after the stamps.
inline constexpr std::string_view kSheetColumns =
    "id, spreadsheet_id, name, order_index, row_count, col_count, color_id, created_at, updated_at, color_hex";
inline constexpr std::string_view kCellColumns =
    "sheet_id, row, col, value, formatted_value, data_type, created_at, updated_at";
// The two hex colours come last.
inline constexpr std::string_view kCellMetadataColumns =
    "sheet_id, row, col, color_id, bg_color_id, font_weight, font_style, text_align, number_format, color_hex, "
    "bg_color_hex";

Expected<Spreadsheet, AppError> spreadsheet_from_row(const db::Row& row);
Expected<Sheet, AppError> sheet_from_row(const db::Row& row);
Expected<Cell, AppError> cell_from_row(const db::Row& row);
Expected<CellMetadata, AppError> cell_metadata_from_row(const db::Row& row);

}  // namespace vx::celva
