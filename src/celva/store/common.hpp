/*
 * Pairs the columns of the spreadsheet tables with the members of the record structs, so a read
 * names its columns in one place. Two error types meet here: database calls and the row mappers
 * fail with AppError, store functions with StoreError. The edit code turns the first into the
 * second with from_app<StoreError> at each database call, inside a WriteScope that it commits
 * last.
 */
#pragma once
// Shared plumbing of the spreadsheet store: the result type, the records' row shapes and their
// mappers.

#include <expected>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "celva/records.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/sqlite.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "db/write_scope.hpp"

namespace vx::celva {

// A Result cannot take a database call's outcome unchanged, as the error types differ;
// from_app<StoreError> goes between.
template <class T>
using Result = Expected<T, StoreError>;

using db::WriteScope;

// The records' columns: each read writes its SELECT list from these (`kSheetRow.list()`).
inline const auto kSpreadsheetRow = db::row_shape<Spreadsheet>(
    db::col("id", &Spreadsheet::id), db::col("name", &Spreadsheet::name),
    db::col("description", &Spreadsheet::description), db::col("created_at", &Spreadsheet::created_at),
    db::col("updated_at", &Spreadsheet::updated_at), db::col("last_opened_at", &Spreadsheet::last_opened_at),
    db::col("active_sheet_id", &Spreadsheet::active_sheet_id));
inline const auto kSheetRow =
    db::row_shape<Sheet>(db::col("id", &Sheet::id), db::col("spreadsheet_id", &Sheet::spreadsheet_id),
                         db::col("name", &Sheet::name), db::col("order_index", &Sheet::order_index),
                         db::col("row_count", &Sheet::row_count), db::col("col_count", &Sheet::col_count),
                         db::col("color_id", &Sheet::color_id), db::col("created_at", &Sheet::created_at),
                         db::col("updated_at", &Sheet::updated_at), db::col("color_hex", &Sheet::color_hex));
inline const auto kCellRow =
    db::row_shape<Cell>(db::col("sheet_id", &Cell::sheet_id), db::col("row", &Cell::row), db::col("col", &Cell::col),
                        db::col("value", &Cell::value), db::col("formatted_value", &Cell::formatted_value),
                        db::col("data_type", &Cell::data_type), db::col("created_at", &Cell::created_at),
                        db::col("updated_at", &Cell::updated_at));
// A new format column also belongs in kUpsertFormat, in the bindings of write_formats and in
// has_no_formatting, or an edit would drop it.
inline const auto kCellMetadataRow = db::row_shape<CellMetadata>(
    db::col("sheet_id", &CellMetadata::sheet_id), db::col("row", &CellMetadata::row),
    db::col("col", &CellMetadata::col), db::col("color_id", &CellMetadata::color_id),
    db::col("bg_color_id", &CellMetadata::bg_color_id), db::col("font_weight", &CellMetadata::font_weight),
    db::col("font_style", &CellMetadata::font_style), db::col("text_align", &CellMetadata::text_align),
    db::col("number_format", &CellMetadata::number_format), db::col("color_hex", &CellMetadata::color_hex),
    db::col("bg_color_hex", &CellMetadata::bg_color_hex));

Expected<Spreadsheet, AppError> spreadsheet_from_row(const db::Row& row);
Expected<Sheet, AppError> sheet_from_row(const db::Row& row);
Expected<Cell, AppError> cell_from_row(const db::Row& row);
Expected<CellMetadata, AppError> cell_metadata_from_row(const db::Row& row);

}  // namespace vx::celva
