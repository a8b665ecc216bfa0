#include "celva/store/edits.hpp"

#include <array>
#include <set>
#include <string>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "celva/checks.hpp"
#include "celva/named_ranges/checks.hpp"
#include "celva/store/layout.hpp"
#include "celva/store/spreadsheets.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"

namespace vx::celva {

namespace {

constexpr const char* kSheetOwner = "SELECT spreadsheet_id FROM celva_sheets WHERE id = :sid AND tenant_id = :thex";
constexpr const char* kRangeOwner =
    "SELECT spreadsheet_id FROM celva_named_ranges WHERE id = :id AND tenant_id = :thex";
// Cells go in by runs of writes of one kind, each run one statement over a JSON list of
// [sheet_id, row, col, value, data_type] in list order: the full-text index's triggers write out
// what they gathered at the end of every statement, so a statement per cell cost a new piece of
// index per cell. The triggers (the index, sync's capture) still see each cell, in order; a cell
// written twice in a run takes its last write as it would one statement at a time. A run without
// data types keeps a cell's stored type (an insert is 'text'). A value holding a NUL byte, which
// SQLite's JSON functions would cut there, comes as a sixth member in hex instead of the fourth.
constexpr const char* kUpsertCells =
    "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
    "updated_at) SELECT w.value ->> 0, :thex, w.value ->> 1, w.value ->> 2, "
    "coalesce(CAST(unhex(w.value ->> 5) AS TEXT), w.value ->> 3), NULL, "
    "coalesce(w.value ->> 4, 'text'), :now, :now FROM json_each(:cells) AS w WHERE true ORDER BY w.key "
    "ON CONFLICT(sheet_id, row, col) DO UPDATE SET value = excluded.value, "
    "data_type = CASE WHEN :typed THEN excluded.data_type ELSE data_type END, updated_at = :now "
    "WHERE tenant_id = :thex";
// Each cell found by its key (the list first, then the key's index; never a scan of the tenant's
// cells).
constexpr const char* kDeleteCells =
    "DELETE FROM celva_cells WHERE rowid IN (SELECT c.rowid FROM json_each(:cells) AS w CROSS JOIN celva_cells AS c "
    "ON c.sheet_id = w.value ->> 0 AND c.row = w.value ->> 1 AND c.col = w.value ->> 2 AND +c.tenant_id = :thex)";
// A run's statement holds this many cells at most (about 80 bytes each in its list).
constexpr std::size_t kCellsPerStatement = 10'000;
constexpr const char* kUpsertFormat =
    "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id, bg_color_id, color_hex, "
    "bg_color_hex, font_weight, font_style, text_align, number_format) VALUES (:sid, :thex, :row, :col, :color, "
    ":bg_color, :color_hex, :bg_color_hex, :weight, :style, :align, :format) ON CONFLICT(sheet_id, row, col) "
    "DO UPDATE SET color_id = :color, bg_color_id = :bg_color, color_hex = :color_hex, bg_color_hex = :bg_color_hex, "
    "font_weight = :weight, font_style = :style, text_align = :align, number_format = :format "
    "WHERE tenant_id = :thex";
constexpr const char* kDeleteFormat =
    "DELETE FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex AND row = :row AND col = :col";
constexpr const char* kUpsertSetting =
    "INSERT INTO celva_sheet_settings (tenant_id, sheet_id, key, value_json, updated_at, device_id) "
    "VALUES (:thex, :sid, :key, :value, :now, :device) ON CONFLICT (tenant_id, sheet_id, key) DO UPDATE SET "
    "value_json = excluded.value_json, updated_at = excluded.updated_at, device_id = excluded.device_id";
constexpr const char* kDeleteSetting =
    "DELETE FROM celva_sheet_settings WHERE tenant_id = :thex AND sheet_id = :sid AND key = :key";
constexpr const char* kUpdateRange =
    "UPDATE celva_named_ranges SET range_ref = :ref, updated_at = :now WHERE id = :id AND tenant_id = :thex";
constexpr const char* kUpdateDimensions =
    "UPDATE celva_sheets SET row_count = :rows, col_count = :cols, updated_at = :now "
    "WHERE id = :sid AND tenant_id = :thex";
constexpr const char* kStampSpreadsheet =
    "UPDATE celva_spreadsheets SET updated_at = :now WHERE id = :ss AND tenant_id = :thex";

// What a named range's reference becomes once all of it was deleted.
constexpr std::string_view kGoneRef = "#REF!";

std::unexpected<StoreError> invalid(std::string m) { return std::unexpected(StoreError::invalid_input(std::move(m))); }

// Runs a statement prepared with what every write shares once more with one write's own values
// (a reset keeps the shared bindings).
Result<void> run_again(db::CachedStatement& st, std::span<const db::ParamRef> values) {
  auto bound = st.bind_all(values);
  auto ran = bound ? st->run_no_rows() : Expected<std::uint64_t, AppError>(std::unexpect, bound.error());
  st->reset();
  VX_CHECK(from_app<StoreError>(std::move(ran)));
  return {};
}

// How a cell write goes in: removed (no value), or written with or without a data type.
enum class CellRun { erase, typed, untyped };

CellRun run_of(const StructuralCellWrite& w, std::string_view value) {
  if (value.empty()) return CellRun::erase;
  return w.data_type ? CellRun::typed : CellRun::untyped;
}

std::string_view trimmed_value(const StructuralCellWrite& w) {
  return w.value ? vx::trim_white_space(*w.value) : std::string_view{};
}

// One cell of a run's list, at its keys (where its sheet's layout puts the position written).
void append_cell(std::string& list, const StructuralCellWrite& w, std::pair<std::int64_t, std::int64_t> key,
                 std::string_view value) {
  list += list.empty() ? "[[" : ",[";
  append_json_string(list, w.sheet_id);
  list += fmt::format(",{},{},", key.first, key.second);
  const bool nul = value.find('\0') != std::string_view::npos;
  if (nul) {
    list += "null";
  } else {
    append_json_string(list, value);
  }
  list += ',';
  if (w.data_type) {
    append_json_string(list, *w.data_type);
  } else {
    list += "null";
  }
  if (nul) {
    list += ",\"";
    list += hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(value.data()), value.size()));
    list += '"';
  }
  list += ']';
}

Result<bool> write_cells(TenantScopedConn& c, std::int64_t now, std::span<const StructuralCellWrite> writes) {
  if (writes.empty()) return false;
  bool valued = false;
  VX_TRY(db::CachedStatement upsert, from_app<StoreError>(c.prepare_bound(kUpsertCells, {{":now", now}})));
  VX_TRY(db::CachedStatement erase, from_app<StoreError>(c.prepare_bound(kDeleteCells, db::ParamRefs{})));
  LayoutCache layouts(c);
  std::string list;
  std::size_t at = 0;
  while (at < writes.size()) {
    const CellRun run = run_of(writes[at], trimmed_value(writes[at]));
    std::size_t end = at;
    list.clear();
    for (; end < writes.size() && end - at < kCellsPerStatement; ++end) {
      const std::string_view value = trimmed_value(writes[end]);
      if (run_of(writes[end], value) != run) break;
      VX_TRY(const SheetLayout* layout, layouts.of(writes[end].sheet_id));
      VX_TRY(const auto key, layout->keys(writes[end].row, writes[end].col));
      append_cell(list, writes[end], key, value);
    }
    list += ']';
    const std::int64_t typed = run == CellRun::typed ? 1 : 0;
    if (run == CellRun::erase) {
      const std::array<db::ParamRef, 1> cells{db::ParamRef(":cells", list)};
      VX_CHECK(run_again(erase, cells));
    } else {
      const std::array<db::ParamRef, 2> cells{db::ParamRef(":cells", list), db::ParamRef(":typed", typed)};
      VX_CHECK(run_again(upsert, cells));
      valued = true;
    }
    at = end;
  }
  return valued;
}

Result<void> write_formats(TenantScopedConn& c, std::span<const CellMetadata> writes) {
  if (writes.empty()) return {};
  VX_TRY(db::CachedStatement upsert, from_app<StoreError>(c.prepare_bound(kUpsertFormat, db::ParamRefs{})));
  VX_TRY(db::CachedStatement erase, from_app<StoreError>(c.prepare_bound(kDeleteFormat, db::ParamRefs{})));
  LayoutCache layouts(c);
  for (const auto& m : writes) {
    VX_TRY(const SheetLayout* layout, layouts.of(m.sheet_id));
    VX_TRY(const auto key, layout->keys(m.row, m.col));
    const std::array<db::ParamRef, 11> v{db::ParamRef(":sid", m.sheet_id),
                                         db::ParamRef(":row", key.first),
                                         db::ParamRef(":col", key.second),
                                         db::ParamRef(":color", m.color_id),
                                         db::ParamRef(":bg_color", m.bg_color_id),
                                         db::ParamRef(":color_hex", m.color_hex),
                                         db::ParamRef(":bg_color_hex", m.bg_color_hex),
                                         db::ParamRef(":weight", m.font_weight),
                                         db::ParamRef(":style", m.font_style),
                                         db::ParamRef(":align", m.text_align),
                                         db::ParamRef(":format", m.number_format)};
    // The key is the first three; a write without formatting removes the row.
    if (has_no_formatting(m)) {
      VX_CHECK(run_again(erase, std::span<const db::ParamRef>(v.data(), 3)));
    } else {
      VX_CHECK(run_again(upsert, v));
    }
  }
  return {};
}

Result<void> write_settings(TenantScopedConn& c, std::int64_t now, std::span<const SettingWrite> writes) {
  if (writes.empty()) return {};
  VX_TRY(std::string device, from_app<StoreError>(c.device_id_hex()));
  for (const auto& w : writes) {
    if (w.value_json) {
      VX_CHECK(from_app<StoreError>(c.execute(
          kUpsertSetting,
          {{":sid", w.sheet_id}, {":key", w.key}, {":value", *w.value_json}, {":now", now}, {":device", device}})));
    } else {
      VX_CHECK(from_app<StoreError>(c.execute(kDeleteSetting, {{":sid", w.sheet_id}, {":key", w.key}})));
    }
  }
  return {};
}

// Each id named by the writes is looked up once: it must exist and belong to the spreadsheet.
class Members {
 public:
  Members(TenantScopedConn& c, std::string_view spreadsheet_id) : c_(c), spreadsheet_(spreadsheet_id) {}

  Result<void> sheet(const std::string& id) { return check(id, kSheetOwner, ":sid", "sheet", sheets_); }
  Result<void> range(const std::string& id) { return check(id, kRangeOwner, ":id", "named range", ranges_); }

 private:
  Result<void> check(const std::string& id, const char* sql, const char* key, std::string_view what,
                     std::set<std::string, std::less<>>& known) {
    if (!known.insert(id).second) return {};
    VX_TRY(auto owner,
           from_app<StoreError>(c_.query_one(sql, {{key, id}}, [](const db::Row& r) { return r.try_text(0); })));
    if (!owner) return std::unexpected(StoreError::not_found(fmt::format("{} {}", what, id)));
    if (*owner != spreadsheet_) {
      return invalid(fmt::format("{} {} does not belong to spreadsheet {}", what, id, spreadsheet_));
    }
    return {};
  }

  TenantScopedConn& c_;
  std::string_view spreadsheet_;
  std::set<std::string, std::less<>> sheets_;
  std::set<std::string, std::less<>> ranges_;
};

}  // namespace

EditLists edit_lists(const StructuralChangeInput& in) {
  return {in.cell_writes, in.metadata_writes, in.setting_writes, in.named_range_writes, in.dimension_writes};
}

EditLists edit_lists(const SpreadsheetEdit& in) {
  return {in.cell_writes, in.metadata_writes, in.setting_writes, in.named_range_writes, in.dimension_writes};
}

Result<void> check_edit_lists(const EditLists& lists) {
  if (lists.size() > kMaxEditWrites) return invalid(fmt::format("too many writes (max {})", kMaxEditWrites));
  for (const auto& w : lists.cells) {
    VX_CHECK(validate_cell_bounds(w.row, w.col));
    if (w.data_type) VX_CHECK(validate_cell_data_type(*w.data_type));
  }
  for (const auto& m : lists.formats) {
    VX_CHECK(validate_cell_bounds(m.row, m.col));
    VX_CHECK(validate_cell_metadata(m));
  }
  for (const auto& s : lists.settings) {
    VX_CHECK(validate_setting_key(s.key));
    if (s.value_json) VX_CHECK(validate_setting_value(*s.value_json));
  }
  for (const auto& n : lists.names) {
    if (vx::trim_white_space(n.range_ref) != kGoneRef) VX_CHECK(validate_range_ref(n.range_ref));
  }
  for (const auto& d : lists.dimensions) {
    if (d.row_count < 1 || d.row_count > kMaxRows) {
      return invalid(fmt::format("row_count must be in 1..={} (got {})", kMaxRows, d.row_count));
    }
    if (d.col_count < 1 || d.col_count > kMaxCols) {
      return invalid(fmt::format("col_count must be in 1..={} (got {})", kMaxCols, d.col_count));
    }
  }
  return {};
}

Result<void> check_edit_members(TenantScopedConn& c, std::string_view spreadsheet_id, const EditLists& lists) {
  Members members(c, spreadsheet_id);
  for (const auto& w : lists.cells) VX_CHECK(members.sheet(w.sheet_id));
  for (const auto& m : lists.formats) VX_CHECK(members.sheet(m.sheet_id));
  for (const auto& s : lists.settings) VX_CHECK(members.sheet(s.sheet_id));
  for (const auto& n : lists.names) VX_CHECK(members.range(n.id));
  for (const auto& d : lists.dimensions) VX_CHECK(members.sheet(d.sheet_id));
  return {};
}

Result<bool> write_edit_lists(TenantScopedConn& c, const EditLists& lists, std::int64_t now) {
  VX_TRY(bool valued, write_cells(c, now, lists.cells));
  VX_CHECK(write_formats(c, lists.formats));
  VX_CHECK(write_settings(c, now, lists.settings));
  for (const auto& n : lists.names) {
    VX_CHECK(from_app<StoreError>(
        c.execute(kUpdateRange, {{":ref", vx::trimmed(n.range_ref)}, {":now", now}, {":id", n.id}})));
  }
  for (const auto& d : lists.dimensions) {
    VX_CHECK(from_app<StoreError>(c.execute(
        kUpdateDimensions, {{":rows", d.row_count}, {":cols", d.col_count}, {":now", now}, {":sid", d.sheet_id}})));
  }
  return valued;
}

Result<void> apply_edit_lists(TenantScopedConn& c, std::string_view spreadsheet_id, const EditLists& lists,
                              std::int64_t now) {
  VX_CHECK(check_edit_members(c, spreadsheet_id, lists));
  VX_TRY(bool valued, write_edit_lists(c, lists, now));
  if (valued) VX_CHECK(from_app<StoreError>(c.execute(kStampSpreadsheet, {{":ss", spreadsheet_id}, {":now", now}})));
  return {};
}

Result<void> apply_edit(TenantScopedConn& conn, const SpreadsheetEdit& edit) {
  VX_CHECK(require_id(edit.spreadsheet_id, "empty spreadsheet_id"));
  const EditLists lists = edit_lists(edit);
  VX_CHECK(check_edit_lists(lists));
  const std::int64_t now = now_epoch_ms();
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_CHECK(require_spreadsheet(conn, edit.spreadsheet_id));
  VX_CHECK(apply_edit_lists(conn, edit.spreadsheet_id, lists, now));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

namespace {

// The edit that goes with a change of `sheet`: checked first, then written in the caller's
// transaction; it must be an edit of the sheet's own spreadsheet.
Result<void> apply_edit_of(TenantScopedConn& conn, const Sheet& sheet, const std::optional<SpreadsheetEdit>& edit) {
  if (!edit) return {};
  if (edit->spreadsheet_id != sheet.spreadsheet_id) {
    return invalid(fmt::format("sheet {} does not belong to spreadsheet {}", sheet.id, edit->spreadsheet_id));
  }
  return apply_edit_lists(conn, sheet.spreadsheet_id, edit_lists(*edit), now_epoch_ms());
}

}  // namespace

Result<Sheet> rename_sheet_with_edit(TenantScopedConn& conn, std::string_view sheet_id, std::string_view new_name,
                                     const std::optional<SpreadsheetEdit>& edit) {
  if (!edit) return rename_sheet(conn, sheet_id, new_name);
  VX_CHECK(check_edit_lists(edit_lists(*edit)));
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_TRY(Sheet renamed, rename_sheet(conn, sheet_id, new_name));
  VX_CHECK(apply_edit_of(conn, renamed, edit));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return renamed;
}

Result<void> delete_sheet_with_edit(TenantScopedConn& conn, std::string_view sheet_id,
                                    const std::optional<SpreadsheetEdit>& edit) {
  if (!edit) return delete_sheet(conn, sheet_id);
  VX_CHECK(check_edit_lists(edit_lists(*edit)));
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_TRY(Sheet sheet, load_sheet(conn, sheet_id));
  VX_CHECK(delete_sheet(conn, sheet_id));
  // The edit comes after the delete: a write to the deleted sheet finds no sheet and undoes both.
  VX_CHECK(apply_edit_of(conn, sheet, edit));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

}  // namespace vx::celva
