#include "base/expected.hpp"
#include "celva/store/common.hpp"

#include "db/row_shape.hpp"

namespace vx::celva {

Expected<Spreadsheet, AppError> spreadsheet_from_row(const db::Row& row) {
  return db::read_row(row, &Spreadsheet::id, &Spreadsheet::name, &Spreadsheet::description, &Spreadsheet::created_at,
                      &Spreadsheet::updated_at, &Spreadsheet::last_opened_at, &Spreadsheet::active_sheet_id);
}

Expected<Sheet, AppError> sheet_from_row(const db::Row& row) {
  return db::read_row(row, &Sheet::id, &Sheet::spreadsheet_id, &Sheet::name, &Sheet::order_index, &Sheet::row_count,
                      &Sheet::col_count, &Sheet::color_id, &Sheet::created_at, &Sheet::updated_at, &Sheet::color_hex);
}

Expected<Cell, AppError> cell_from_row(const db::Row& row) {
  return db::read_row(row, &Cell::sheet_id, &Cell::row, &Cell::col, &Cell::value, &Cell::formatted_value,
                      &Cell::data_type, &Cell::created_at, &Cell::updated_at);
}

Expected<CellMetadata, AppError> cell_metadata_from_row(const db::Row& row) {
  return db::read_row(row, &CellMetadata::sheet_id, &CellMetadata::row, &CellMetadata::col, &CellMetadata::color_id,
                      &CellMetadata::bg_color_id, &CellMetadata::font_weight, &CellMetadata::font_style,
                      &CellMetadata::text_align, &CellMetadata::number_format, &CellMetadata::color_hex,
                      &CellMetadata::bg_color_hex);
}

}  // namespace vx::celva
