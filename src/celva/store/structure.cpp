#include "celva/store/structure.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/expected.hpp"
#include "base/text.hpp"
#include "celva/checks.hpp"
#include "celva/store/edits.hpp"
#include "celva/store/layout.hpp"
#include "db/errors.hpp"

namespace vx::celva {

namespace {

// The statements of one axis. The axis column is fixed in the texts: nothing of the request ever
// becomes SQL.
struct AxisStatements {
  std::int64_t limit;
  const char* max_cells;
  const char* max_formats;
  const char* delete_band_cells;
  const char* delete_band_formats;
  // The records at or behind a position, in the order that moves them without collisions: from
  // the far end for an insertion, from the near end for a deletion.
  const char* behind_cells_far_first;
  const char* behind_formats_far_first;
  const char* behind_cells_near_first;
  const char* behind_formats_near_first;
  const char* move_cell;
  const char* move_format;
  std::string band_cells;
  std::string band_formats;
  // Whether a record's key on the axis lies in [:from, :to).
  const char* any_cell_in;
  const char* any_format_in;
};

// The cells or formats of a band of the axis `c`.
std::string band_select(std::string_view list, std::string_view table, std::string_view c) {
  return fmt::format(
      "SELECT {0} FROM {1} WHERE sheet_id = :sid AND tenant_id = :thex AND {2} >= :from AND {2} < :to "
      "ORDER BY row ASC, col ASC",
      list, table, c);
}

#define VX_CELVA_BEHIND(table, c, order) \
  "SELECT rowid FROM " table " WHERE sheet_id = :sid AND tenant_id = :thex AND " c " >= :from ORDER BY " c " " order
#define VX_CELVA_AXIS(c)                                                                                              \
  "SELECT MAX(" c ") FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex",                                   \
      "SELECT MAX(" c ") FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex",                       \
      "DELETE FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex AND " c " >= :from AND " c " < :to",       \
      "DELETE FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex AND " c " >= :from AND " c         \
      " < :to",                                                                                                       \
      VX_CELVA_BEHIND("celva_cells", c, "DESC"), VX_CELVA_BEHIND("celva_cell_metadata", c, "DESC"),                   \
      VX_CELVA_BEHIND("celva_cells", c, "ASC"), VX_CELVA_BEHIND("celva_cell_metadata", c, "ASC"),                     \
      "UPDATE celva_cells SET " c " = " c " + :delta WHERE rowid = :id AND tenant_id = :thex",                        \
      "UPDATE celva_cell_metadata SET " c " = " c " + :delta WHERE rowid = :id AND tenant_id = :thex",                \
      band_select(kCellRow.list(), "celva_cells", c), band_select(kCellMetadataRow.list(), "celva_cell_metadata", c), \
      "SELECT 1 FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex AND " c " >= :from AND " c               \
      " < :to LIMIT 1",                                                                                               \
      "SELECT 1 FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex AND " c " >= :from AND " c       \
      " < :to LIMIT 1"

const AxisStatements kRowStatements{kMaxRows, VX_CELVA_AXIS("row")};
const AxisStatements kColStatements{kMaxCols, VX_CELVA_AXIS("col")};
#undef VX_CELVA_AXIS
#undef VX_CELVA_BEHIND

const AxisStatements& statements_for(StructuralAxis axis) {
  switch (axis) {
    case StructuralAxis::Row: return kRowStatements;
    case StructuralAxis::Col: return kColStatements;
  }
  return kRowStatements;
}

const std::string kLoadSheet =
    fmt::format("SELECT {} FROM celva_sheets WHERE id = :sid AND tenant_id = :thex", kSheetRow.list());
constexpr const char* kUpdateExtent =
    "UPDATE celva_sheets SET row_count = :rows, col_count = :cols, updated_at = :now "
    "WHERE id = :sid AND tenant_id = :thex";

std::unexpected<StoreError> invalid(std::string m) { return std::unexpected(StoreError::invalid_input(std::move(m))); }

// Runs `sql` on the tenant's connection to the end.
Result<void> run(TenantScopedConn& c, const char* sql, db::ParamRefs values) {
  VX_CHECK(from_app<StoreError>(c.execute(sql, values)));
  return {};
}

Result<std::optional<Sheet>> load_sheet_by_id(TenantScopedConn& c, std::string_view sheet_id) {
  return from_app<StoreError>(c.query_one(kLoadSheet, {{":sid", sheet_id}}, sheet_from_row));
}

// The highest used position of the axis over the sheet's cells and formats, -1 when none.
Result<std::int64_t> max_used(TenantScopedConn& c, const AxisStatements& s, std::string_view sheet_id) {
  std::int64_t best = -1;
  for (const char* sql : {s.max_cells, s.max_formats}) {
    VX_TRY(auto m, from_app<StoreError>(
                       c.query_one(sql, {{":sid", sheet_id}}, [](const db::Row& r) { return r.try_opt_int64(0); })));
    if (m && *m) best = std::max(best, **m);
  }
  return best;
}

// Moves every record at or behind `boundary` by `delta`, each once: one at a time in the order
// `behind` gives (the far end first when they move away from the boundary, the near end first
// when they move towards it), so that each lands where no record is left. A single UPDATE of the
// whole range would meet the unique key half-way (SQLite moves rows in its own order), and
// moving them out of the way first writes every record, with its key, twice.
Result<void> shift_coordinates(TenantScopedConn& c, const char* behind, const char* move, std::string_view sheet_id,
                               std::int64_t boundary, std::int64_t delta) {
  VX_TRY(const std::vector<std::int64_t> ids,
         from_app<StoreError>(c.query_all(behind, {{":sid", sheet_id}, {":from", boundary}},
                                          [](const db::Row& r) { return r.int64(0); })));
  if (ids.empty()) return {};
  VX_TRY(db::CachedStatement st, from_app<StoreError>(c.prepare_bound(move, {{":delta", delta}})));
  for (const std::int64_t id : ids) {
    const std::array<db::ParamRef, 1> at{db::ParamRef(":id", id)};
    auto bound = st.bind_all(at);
    auto ran = bound ? st->run_no_rows() : Expected<std::uint64_t, AppError>(std::unexpect, bound.error());
    st->reset();
    VX_CHECK(from_app<StoreError>(std::move(ran)));
  }
  return {};
}

Result<void> check_request(const StructuralChangeInput& in, std::int64_t limit) {
  VX_CHECK(require_id(in.sheet_id, "empty sheet_id"));
  if (in.count < 1 || in.count > limit)
    return invalid(fmt::format("count must be in 1..={} (got {})", limit, in.count));
  if (static_cast<std::uint64_t>(in.index) >= static_cast<std::uint64_t>(limit)) {
    return invalid(fmt::format("index must be in 0..{} (got {})", limit, in.index));
  }
  VX_CHECK(check_edit_lists(edit_lists(in)));
  return {};
}

// Whether any record lies at the positions [from, to) of the axis.
Result<bool> any_in(TenantScopedConn& c, const AxisStatements& s, std::string_view sheet_id, const AxisMap& m,
                    std::int64_t from, std::int64_t to) {
  std::vector<std::pair<std::int64_t, std::int64_t>> keys;
  if (m.is_identity()) {
    keys.emplace_back(from, to);
  } else {
    for (const Extent& e : m.spans(from, to)) keys.emplace_back(e.first_key, e.first_key + e.count);
  }
  for (const auto& [k0, k1] : keys) {
    for (const char* sql : {s.any_cell_in, s.any_format_in}) {
      VX_TRY(auto hit, from_app<StoreError>(c.query_one(sql, {{":sid", sheet_id}, {":from", k0}, {":to", k1}},
                                                        [](const db::Row& r) { return r.int64(0); })));
      if (hit) return true;
    }
  }
  return false;
}

const std::string kAllCells =
    fmt::format("SELECT {} FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex", kCellRow.list());
const std::string kAllFormats = fmt::format(
    "SELECT {} FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex", kCellMetadataRow.list());
constexpr const char* kDeleteAllCells = "DELETE FROM celva_cells WHERE sheet_id = :sid AND tenant_id = :thex";
constexpr const char* kDeleteAllFormats = "DELETE FROM celva_cell_metadata WHERE sheet_id = :sid AND tenant_id = :thex";
constexpr const char* kPutCell =
    "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
    "updated_at) VALUES (:sid, :thex, :row, :col, :value, :shown, :type, :ca, :ua)";

// Rewrites every record of the sheet at its position and drops its layout: the sheet is the
// identity again. Costs a write of every record, which is why it waits until the layout has many
// extents.
Result<void> compact(TenantScopedConn& c, std::string_view sheet_id, const SheetLayout& layout, std::int64_t now) {
  VX_TRY(std::vector<Cell> cells, from_app<StoreError>(c.query_all(kAllCells, {{":sid", sheet_id}}, cell_from_row)));
  VX_TRY(std::vector<CellMetadata> formats,
         from_app<StoreError>(c.query_all(kAllFormats, {{":sid", sheet_id}}, cell_metadata_from_row)));
  place_records(layout, cells);
  place_records(layout, formats);
  VX_CHECK(run(c, kDeleteAllCells, {{":sid", sheet_id}}));
  VX_CHECK(run(c, kDeleteAllFormats, {{":sid", sheet_id}}));
  {
    VX_TRY(db::CachedStatement put, from_app<StoreError>(c.prepare_bound(kPutCell, {{":sid", sheet_id}})));
    for (const Cell& x : cells) {
      const std::array<db::ParamRef, 7> v{db::ParamRef(":row", x.row),        db::ParamRef(":col", x.col),
                                          db::ParamRef(":value", x.value),    db::ParamRef(":shown", x.formatted_value),
                                          db::ParamRef(":type", x.data_type), db::ParamRef(":ca", x.created_at),
                                          db::ParamRef(":ua", x.updated_at)};
      auto bound = put.bind_all(v);
      auto ran = bound ? put->run_no_rows() : Expected<std::uint64_t, AppError>(std::unexpect, bound.error());
      put->reset();
      VX_CHECK(from_app<StoreError>(std::move(ran)));
    }
  }
  // The sheet is the identity from here: the formats go in at their positions as an edit's do.
  VX_CHECK(save_layout_axis(c, sheet_id, StructuralAxis::Row, AxisMap{}, now));
  VX_CHECK(save_layout_axis(c, sheet_id, StructuralAxis::Col, AxisMap{}, now));
  EditLists put_formats;
  put_formats.formats = formats;
  VX_CHECK(write_edit_lists(c, put_formats, now));
  return {};
}

// The change made in the layout: the records behind the band keep their keys (a deletion deletes
// the band's records and hands them back at the positions they had).
Result<void> change_layout(TenantScopedConn& c, const AxisStatements& s, const StructuralChangeInput& in,
                           SheetLayout& layout, StructuralChangeResult& result, std::int64_t now) {
  AxisMap& m = layout.axis(in.axis);
  if (in.mode == StructuralMode::Insert) {
    m.insert(in.index, in.count);
  } else {
    for (const Extent& e : m.spans(in.index, in.index + in.count)) {
      const db::Params band{{":sid", in.sheet_id}, {":from", e.first_key}, {":to", e.first_key + e.count}};
      VX_TRY(std::vector<Cell> cells, from_app<StoreError>(c.query_all(s.band_cells, band, cell_from_row)));
      VX_TRY(std::vector<CellMetadata> formats,
             from_app<StoreError>(c.query_all(s.band_formats, band, cell_metadata_from_row)));
      result.deleted_cells.insert(result.deleted_cells.end(), cells.begin(), cells.end());
      result.deleted_metadata.insert(result.deleted_metadata.end(), formats.begin(), formats.end());
      VX_CHECK(from_app<StoreError>(c.execute(s.delete_band_cells, band)));
      VX_CHECK(from_app<StoreError>(c.execute(s.delete_band_formats, band)));
    }
    // Placed by the layout before the change: where the user saw them.
    place_records(layout, result.deleted_cells);
    place_records(layout, result.deleted_metadata);
    (void)m.erase(in.index, in.count);
  }
  if (m.extent_count() > kCompactAfterExtents) return compact(c, in.sheet_id, layout, now);
  return save_layout_axis(c, in.sheet_id, in.axis, m, now);
}

// The change made by moving the records: a sheet whose layout is the identity but holds records
// past the positions a layout maps (only ever written by hand, far outside the grid).
Result<void> move_records(TenantScopedConn& c, const AxisStatements& s, const StructuralChangeInput& in,
                          StructuralChangeResult& result) {
  const std::int64_t end = in.index + in.count;
  if (in.mode == StructuralMode::Insert) {
    VX_CHECK(shift_coordinates(c, s.behind_cells_far_first, s.move_cell, in.sheet_id, in.index, in.count));
    VX_CHECK(shift_coordinates(c, s.behind_formats_far_first, s.move_format, in.sheet_id, in.index, in.count));
    return {};
  }
  const db::Params band{{":sid", in.sheet_id}, {":from", in.index}, {":to", end}};
  VX_TRY(result.deleted_cells, from_app<StoreError>(c.query_all(s.band_cells, band, cell_from_row)));
  VX_TRY(result.deleted_metadata, from_app<StoreError>(c.query_all(s.band_formats, band, cell_metadata_from_row)));
  VX_CHECK(from_app<StoreError>(c.execute(s.delete_band_cells, band)));
  VX_CHECK(shift_coordinates(c, s.behind_cells_near_first, s.move_cell, in.sheet_id, end, -in.count));
  VX_CHECK(from_app<StoreError>(c.execute(s.delete_band_formats, band)));
  VX_CHECK(shift_coordinates(c, s.behind_formats_near_first, s.move_format, in.sheet_id, end, -in.count));
  return {};
}

}  // namespace

Result<StructuralChangeResult> apply_structural_change(TenantScopedConn& conn, const StructuralChangeInput& in) {
  const AxisStatements& s = statements_for(in.axis);
  const std::int64_t limit = s.limit;
  VX_CHECK(check_request(in, limit));

  const std::int64_t now = now_epoch_ms();
  TenantScopedConn& c = conn;
  // IMMEDIATE: the change reads (sheet, membership, layout, used positions) before it writes, and
  // a deferred transaction would fail at its first write if another connection committed meanwhile.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(c.connection())));

  VX_TRY(std::optional<Sheet> loaded, load_sheet_by_id(c, in.sheet_id));
  if (!loaded) return std::unexpected(StoreError::not_found(fmt::format("sheet {}", in.sheet_id)));
  const Sheet sheet = std::move(*loaded);
  const EditLists lists = edit_lists(in);
  VX_CHECK(check_edit_members(c, sheet.spreadsheet_id, lists));

  VX_TRY(SheetLayout layout, load_layout(c, in.sheet_id));
  const AxisMap& m = layout.axis(in.axis);
  const bool insert = in.mode == StructuralMode::Insert;
  // On the identity, the highest used position says both whether an insertion pushes data past
  // the limit and whether records lie where no layout maps them (then they are moved instead).
  // Positions have no upper bound, so it may be near the top of the integer range: every test
  // is computed without overflow.
  std::int64_t max_pos = -1;
  if (m.is_identity()) {
    VX_TRY(max_pos, max_used(c, s, in.sheet_id));
  }
  const bool moved = m.is_identity() && max_pos >= kMappedPositions;
  if (insert) {
    bool pushed = false;
    if (m.is_identity()) {
      pushed = max_pos >= in.index && max_pos >= limit - in.count;
    } else {
      VX_TRY(pushed, any_in(c, s, in.sheet_id, m, std::max(in.index, limit - in.count), kMappedPositions));
    }
    if (pushed) return invalid(fmt::format("insertion would push existing data beyond the sheet limit ({})", limit));
  }
  // On an insertion that passed, every record behind lands below the limit; a deletion moves
  // records towards zero, no further than the band's start.
  const std::int64_t end = in.index + in.count;  // both below the axis limit: no overflow

  StructuralChangeResult result;
  if (moved) {
    VX_CHECK(move_records(c, s, in, result));
  } else {
    VX_CHECK(change_layout(c, s, in, layout, result, now));
  }
  const std::int64_t cur = in.axis == StructuralAxis::Row ? sheet.row_count : sheet.col_count;
  std::int64_t extent = cur;
  if (!insert) {
    const std::int64_t removed = std::max<std::int64_t>(std::min(end, cur) - in.index, 0);
    extent = std::max<std::int64_t>(cur - removed, 1);
  } else {
    extent = std::min(std::max(cur, in.index) + in.count, limit);
  }

  const std::int64_t rows = in.axis == StructuralAxis::Row ? extent : sheet.row_count;
  const std::int64_t cols = in.axis == StructuralAxis::Col ? extent : sheet.col_count;
  VX_CHECK(run(c, kUpdateExtent, {{":rows", rows}, {":cols", cols}, {":now", now}, {":sid", in.sheet_id}}));
  // The spreadsheet record is not stamped: a change of shape is the sheet's.
  VX_CHECK(write_edit_lists(c, lists, now));

  VX_TRY(std::optional<Sheet> after, load_sheet_by_id(c, in.sheet_id));
  if (!after) return std::unexpected(StoreError::internal("sheet vanished during structural change"));
  result.sheet = std::move(*after);
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return result;
}

}  // namespace vx::celva
