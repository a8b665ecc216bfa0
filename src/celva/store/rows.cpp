#include "celva/store/common.hpp"

#include "db/rows.hpp"

namespace vx::celva {

using db::RowReader;

std::expected<Spreadsheet, AppError> spreadsheet_from_row(const db::Row& row) {
  RowReader r(row);
  Spreadsheet s;
  s.id = r.text(0);
  s.name = r.text(1);
  s.description = r.opt_text(2);
  s.created_at = r.int64(3);
  s.updated_at = r.int64(4);
  s.last_opened_at = r.opt_int64(5);
  s.active_sheet_id = r.opt_text(6);
  return r.finish(std::move(s));
}

std::expected<Sheet, AppError> sheet_from_row(const db::Row& row) {
  RowReader r(row);
  Sheet s;
  s.id = r.text(0);
  s.spreadsheet_id = r.text(1);
  s.name = r.text(2);
  s.order_index = r.int64(3);
  s.row_count = r.int64(4);
  s.col_count = r.int64(5);
  s.color_id = r.opt_int64(6);
  s.created_at = r.int64(7);
  s.updated_at = r.int64(8);
  s.color_hex = r.opt_text(9);
  return r.finish(std::move(s));
}

std::expected<Cell, AppError> cell_from_row(const db::Row& row) {
  RowReader r(row);
  Cell c;
  c.sheet_id = r.text(0);
  c.row = r.int64(1);
  c.col = r.int64(2);
  c.value = r.opt_text(3);
  c.formatted_value = r.opt_text(4);
  c.data_type = r.text(5);
  c.created_at = r.int64(6);
  c.updated_at = r.int64(7);
  return r.finish(std::move(c));
}

std::expected<CellMetadata, AppError> cell_metadata_from_row(const db::Row& row) {
  RowReader r(row);
  CellMetadata m;
  m.sheet_id = r.text(0);
  m.row = r.int64(1);
  m.col = r.int64(2);
  m.color_id = r.opt_int64(3);
  m.bg_color_id = r.opt_int64(4);
  m.font_weight = r.opt_text(5);
  m.font_style = r.opt_text(6);
  m.text_align = r.opt_text(7);
  m.number_format = r.opt_text(8);
  m.color_hex = r.opt_text(9);
  m.bg_color_hex = r.opt_text(10);
  return r.finish(std::move(m));
}

}  // namespace vx::celva
