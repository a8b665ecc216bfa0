#include "celva/store/structure.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>
#include <string>

#include <fmt/format.h>

#include "celva/checks.hpp"
#include "db/errors.hpp"
#include "ipc/clock.hpp"
#include "base/text.hpp"

namespace vx::celva {

namespace {

// The statements of one axis. The axis column is fixed in the texts: nothing of the request ever
// becomes SQL. Positional parameters throughout; ?2 (or ?3) is the tenant.
struct AxisStatements {
  std::int64_t limit;
  const char* max_cells;
  const char* max_formats;
  const char* band_cells;
  const char* band_formats;
  const char* delete_band_cells;
  const char* delete_band_formats;
  const char* park_cells;
  const char* park_formats;
  const char* land_cells;
  const char* land_formats;
};

#define VX_CELVA_AXIS(c)                                                                                        \
  "SELECT MAX(" c ") FROM celva_cells WHERE sheet_id = ?1 AND tenant_id = ?2",                                 \
      "SELECT MAX(" c ") FROM celva_cell_metadata WHERE sheet_id = ?1 AND tenant_id = ?2",                     \
      "SELECT sheet_id, row, col, value, formatted_value, data_type, created_at, updated_at FROM celva_cells "  \
      "WHERE sheet_id = ?1 AND tenant_id = ?2 AND " c " >= ?3 AND " c " < ?4 ORDER BY row ASC, col ASC",        \
      "SELECT sheet_id, row, col, color_id, bg_color_id, font_weight, font_style, text_align, number_format, "  \
      "color_hex, bg_color_hex FROM celva_cell_metadata WHERE sheet_id = ?1 AND tenant_id = ?2 AND " c         \
      " >= ?3 AND " c " < ?4 ORDER BY row ASC, col ASC",                                                        \
      "DELETE FROM celva_cells WHERE sheet_id = ?1 AND tenant_id = ?2 AND " c " >= ?3 AND " c " < ?4",          \
      "DELETE FROM celva_cell_metadata WHERE sheet_id = ?1 AND tenant_id = ?2 AND " c " >= ?3 AND " c " < ?4",  \
      "UPDATE celva_cells SET " c " = " c " + ?1 WHERE sheet_id = ?2 AND tenant_id = ?3 AND " c " >= ?4",       \
      "UPDATE celva_cell_metadata SET " c " = " c " + ?1 WHERE sheet_id = ?2 AND tenant_id = ?3 AND " c         \
      " >= ?4",                                                                                                 \
      "UPDATE celva_cells SET " c " = " c " - ?1 + ?2 WHERE sheet_id = ?3 AND tenant_id = ?4 AND " c " >= ?5",  \
      "UPDATE celva_cell_metadata SET " c " = " c " - ?1 + ?2 WHERE sheet_id = ?3 AND tenant_id = ?4 AND " c    \
      " >= ?5"

constexpr AxisStatements kRowStatements{kMaxRows, VX_CELVA_AXIS("row")};
constexpr AxisStatements kColStatements{kMaxCols, VX_CELVA_AXIS("col")};
#undef VX_CELVA_AXIS

const AxisStatements& statements_for(StructuralAxis axis) {
  switch (axis) {
    case StructuralAxis::Row:
      return kRowStatements;
    case StructuralAxis::Col:
      return kColStatements;
  }
  return kRowStatements;
}

constexpr const char* kLoadSheet =
    "SELECT id, spreadsheet_id, name, order_index, row_count, col_count, color_id, created_at, updated_at, "
    "color_hex FROM celva_sheets WHERE id = ?1 AND tenant_id = ?2";
constexpr const char* kSheetOwner = "SELECT spreadsheet_id FROM celva_sheets WHERE id = ?1 AND tenant_id = ?2";
constexpr const char* kUpdateExtent =
    "UPDATE celva_sheets SET row_count = ?1, col_count = ?2, updated_at = ?3 WHERE id = ?4 AND tenant_id = ?5";
constexpr const char* kUpsertCell =
    "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, COALESCE(?6, 'text'), ?7, ?7) ON CONFLICT(sheet_id, row, col) "
    "DO UPDATE SET value = ?5, data_type = COALESCE(?6, data_type), updated_at = ?7 WHERE tenant_id = ?2";
constexpr const char* kDeleteCell =
    "DELETE FROM celva_cells WHERE sheet_id = ?1 AND tenant_id = ?2 AND row = ?3 AND col = ?4";
constexpr const char* kUpsertFormat =
    "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id, bg_color_id, color_hex, "
    "bg_color_hex, font_weight, font_style, text_align, number_format) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, "
    "?10, ?11, ?12) ON CONFLICT(sheet_id, row, col) DO UPDATE SET color_id = ?5, bg_color_id = ?6, color_hex = ?7, "
    "bg_color_hex = ?8, font_weight = ?9, font_style = ?10, text_align = ?11, number_format = ?12 "
    "WHERE tenant_id = ?2";
constexpr const char* kDeleteFormat =
    "DELETE FROM celva_cell_metadata WHERE sheet_id = ?1 AND tenant_id = ?2 AND row = ?3 AND col = ?4";

std::unexpected<StoreError> invalid(std::string m) { return std::unexpected(StoreError::invalid_input(std::move(m))); }

// Binds `values` to ?1.. of a cached statement and runs it to the end.
template <std::size_t N>
Result<void> run(db::Connection& c, const char* sql, const std::array<db::Value, N>& values) {
  VX_TRY(db::CachedStatement st, to_store(c.prepare_cached(sql)));
  VX_CHECK(to_store(st->bind_positional(values)));
  VX_CHECK(to_store(st->run_no_rows()));
  return {};
}

template <class T, std::size_t N, class F>
Result<std::vector<T>> read_all(db::Connection& c, const char* sql, const std::array<db::Value, N>& values,
                                F mapper) {
  VX_TRY(db::CachedStatement st, to_store(c.prepare_cached(sql)));
  VX_CHECK(to_store(st->bind_positional(values)));
  return to_store(db::collect_rows(*st, mapper));
}

Result<std::optional<Sheet>> load_sheet_by_id(db::Connection& c, std::string_view sheet_id, const std::string& thex) {
  VX_TRY(db::CachedStatement st, to_store(c.prepare_cached(kLoadSheet)));
  const std::array<db::Value, 2> v{db::Value(sheet_id), db::Value(thex)};
  VX_CHECK(to_store(st->bind_positional(v)));
  return to_store(db::first_row(*st, sheet_from_row));
}

// The highest used position of the axis over the sheet's cells and formats, -1 when none.
Result<std::int64_t> max_used(db::Connection& c, const AxisStatements& s, std::string_view sheet_id,
                              const std::string& thex) {
  std::int64_t best = -1;
  for (const char* sql : {s.max_cells, s.max_formats}) {
    VX_TRY(db::CachedStatement st, to_store(c.prepare_cached(sql)));
    const std::array<db::Value, 2> v{db::Value(sheet_id), db::Value(thex)};
    VX_CHECK(to_store(st->bind_positional(v)));
    VX_TRY(auto m, to_store(db::first_row(*st, [](const db::Row& r) { return r.try_opt_int64(0); })));
    if (m && *m) best = std::max(best, **m);
  }
  return best;
}

// Moves every record at or behind `boundary` by `delta`, through the parking range at `offset`.
Result<void> shift_coordinates(db::Connection& c, const char* park, const char* land, std::string_view sheet_id,
                               const std::string& thex, std::int64_t boundary, std::int64_t delta,
                               std::int64_t offset) {
  VX_CHECK(run(c, park, std::array<db::Value, 4>{offset, sheet_id, thex, boundary}));
  VX_CHECK(run(c, land, std::array<db::Value, 5>{offset, delta, sheet_id, thex, boundary + offset}));
  return {};
}

Result<void> write_changed_cells(db::Connection& c, const std::string& thex, std::int64_t now,
                                 const std::vector<StructuralCellWrite>& writes) {
  if (writes.empty()) return {};
  VX_TRY(db::CachedStatement upsert, to_store(c.prepare_cached(kUpsertCell)));
  VX_TRY(db::CachedStatement erase, to_store(c.prepare_cached(kDeleteCell)));
  std::array<db::Value, 7> v{{{}, db::Value(thex), {}, {}, {}, {}, db::Value(now)}};
  for (const auto& w : writes) {
    v[0] = std::string_view(w.sheet_id);
    v[2] = w.row;
    v[3] = w.col;
    std::string_view value = w.value ? vx::trim_white_space(*w.value) : std::string_view{};
    db::Statement& st = value.empty() ? *erase : *upsert;
    if (!value.empty()) {
      v[4] = value;
      v[5] = w.data_type ? db::Value(*w.data_type) : db::Value();
    }
    auto bound = st.bind_positional(std::span<const db::Value>(v.data(), value.empty() ? 4 : 7));
    auto ran = bound ? st.run_no_rows() : std::expected<std::uint64_t, AppError>(std::unexpect, bound.error());
    st.reset();
    VX_CHECK(to_store(std::move(ran)));
  }
  return {};
}

Result<void> write_changed_cell_metadata(db::Connection& c, const std::string& thex,
                                         const std::vector<CellMetadata>& writes) {
  if (writes.empty()) return {};
  VX_TRY(db::CachedStatement upsert, to_store(c.prepare_cached(kUpsertFormat)));
  VX_TRY(db::CachedStatement erase, to_store(c.prepare_cached(kDeleteFormat)));
  for (const auto& m : writes) {
    const bool remove = has_no_formatting(m);
    const std::array<db::Value, 12> v{db::Value(m.sheet_id), db::Value(thex), db::Value(m.row), db::Value(m.col),
                                      db::Value(m.color_id), db::Value(m.bg_color_id), db::Value(m.color_hex),
                                      db::Value(m.bg_color_hex), db::Value(m.font_weight), db::Value(m.font_style),
                                      db::Value(m.text_align), db::Value(m.number_format)};
    db::Statement& st = remove ? *erase : *upsert;
    auto bound = st.bind_positional(std::span<const db::Value>(v.data(), remove ? 4 : 12));
    auto ran = bound ? st.run_no_rows() : std::expected<std::uint64_t, AppError>(std::unexpect, bound.error());
    st.reset();
    VX_CHECK(to_store(std::move(ran)));
  }
  return {};
}

Result<void> check_request(const StructuralChangeInput& in, std::int64_t limit) {
  VX_CHECK(require_id(in.sheet_id, "empty sheet_id"));
  if (in.count < 1 || in.count > limit) return invalid(fmt::format("count must be in 1..={} (got {})", limit, in.count));
  if (static_cast<std::uint64_t>(in.index) >= static_cast<std::uint64_t>(limit)) {
    return invalid(fmt::format("index must be in 0..{} (got {})", limit, in.index));
  }
  if (in.cell_writes.size() + in.metadata_writes.size() > kMaxStructuralWrites) {
    return invalid(fmt::format("too many writes (max {})", kMaxStructuralWrites));
  }
  for (const auto& w : in.cell_writes) {
    VX_CHECK(validate_cell_bounds(w.row, w.col));
    if (w.data_type) VX_CHECK(validate_cell_data_type(*w.data_type));
  }
  for (const auto& m : in.metadata_writes) {
    VX_CHECK(validate_cell_bounds(m.row, m.col));
    VX_CHECK(validate_cell_metadata(m));
  }
  return {};
}

// Every sheet a write names, looked up once: it must exist and share the changed sheet's spreadsheet.
Result<void> check_written_sheets(db::Connection& c, const StructuralChangeInput& in, const Sheet& sheet,
                                  const std::string& thex) {
  std::set<std::string, std::less<>> known{sheet.id};
  auto check = [&](const std::string& id) -> Result<void> {
    if (!known.insert(id).second) return {};
    VX_TRY(db::CachedStatement st, to_store(c.prepare_cached(kSheetOwner)));
    const std::array<db::Value, 2> v{db::Value(id), db::Value(thex)};
    VX_CHECK(to_store(st->bind_positional(v)));
    VX_TRY(auto owner, to_store(db::first_row(*st, [](const db::Row& r) { return r.try_text(0); })));
    if (!owner) return std::unexpected(StoreError::not_found(fmt::format("sheet {}", id)));
    if (*owner != sheet.spreadsheet_id) {
      return invalid(fmt::format("sheet {} does not belong to spreadsheet {}", id, sheet.spreadsheet_id));
    }
    return {};
  };
  for (const auto& w : in.cell_writes) VX_CHECK(check(w.sheet_id));
  for (const auto& m : in.metadata_writes) VX_CHECK(check(m.sheet_id));
  return {};
}

}  // namespace

Result<StructuralChangeResult> apply_structural_change(TenantScopedConn& conn, const StructuralChangeInput& in) {
  const AxisStatements& s = statements_for(in.axis);
  const std::int64_t limit = s.limit;
  VX_CHECK(check_request(in, limit));

  const std::int64_t now = now_epoch_ms();
  const std::string thex = conn.tenant_hex();
  db::Connection& c = conn.connection();
  // IMMEDIATE: the change reads (sheet, membership, highest positions) before it writes, and a
  // deferred transaction would fail at its first write if another connection committed meanwhile.
  VX_TRY(WriteScope scope, to_store(WriteScope::open(c)));

  VX_TRY(std::optional<Sheet> loaded, load_sheet_by_id(c, in.sheet_id, thex));
  if (!loaded) return std::unexpected(StoreError::not_found(fmt::format("sheet {}", in.sheet_id)));
  const Sheet sheet = std::move(*loaded);
  VX_CHECK(check_written_sheets(c, in, sheet, thex));

  VX_TRY(const std::int64_t max_pos, max_used(c, s, in.sheet_id, thex));
  const bool insert = in.mode == StructuralMode::Insert;
  // Positions have no upper bound, so the highest one may be near the top of the integer range:
  // every test and the parking distance are computed without overflow.
  if (insert && max_pos >= in.index && max_pos >= limit - in.count) {
    return invalid(fmt::format("insertion would push existing data beyond the sheet limit ({})", limit));
  }
  const std::int64_t end = in.index + in.count;  // both below the axis limit: no overflow
  if (!insert && max_pos >= end) {
    const __int128 highest_parked = static_cast<__int128>(max_pos) * 2 + in.count + 1;
    if (highest_parked > std::numeric_limits<std::int64_t>::max()) {
      return invalid(fmt::format("existing data beyond the sheet limit ({}) cannot be moved", limit));
    }
  }
  // On an insertion that passed, max_pos is below the limit or below the index; on a deletion with
  // records to move the sum was checked above; otherwise max_pos < end and the sum is small.
  const std::int64_t offset = max_pos + in.count + 1;

  const std::int64_t cur = in.axis == StructuralAxis::Row ? sheet.row_count : sheet.col_count;
  std::int64_t extent = cur;
  StructuralChangeResult result;
  if (!insert) {
    const std::array<db::Value, 4> band{db::Value(in.sheet_id), db::Value(thex), db::Value(in.index), db::Value(end)};
    VX_TRY(result.deleted_cells, read_all<Cell>(c, s.band_cells, band, cell_from_row));
    VX_TRY(result.deleted_metadata, read_all<CellMetadata>(c, s.band_formats, band, cell_metadata_from_row));
    VX_CHECK(run(c, s.delete_band_cells, band));
    VX_CHECK(shift_coordinates(c, s.park_cells, s.land_cells, in.sheet_id, thex, end, -in.count, offset));
    VX_CHECK(run(c, s.delete_band_formats, band));
    VX_CHECK(shift_coordinates(c, s.park_formats, s.land_formats, in.sheet_id, thex, end, -in.count, offset));
    const std::int64_t removed = std::max<std::int64_t>(std::min(end, cur) - in.index, 0);
    extent = std::max<std::int64_t>(cur - removed, 1);
  } else {
    VX_CHECK(shift_coordinates(c, s.park_cells, s.land_cells, in.sheet_id, thex, in.index, in.count, offset));
    VX_CHECK(shift_coordinates(c, s.park_formats, s.land_formats, in.sheet_id, thex, in.index, in.count, offset));
    extent = std::min(std::max(cur, in.index) + in.count, limit);
  }

  const std::int64_t rows = in.axis == StructuralAxis::Row ? extent : sheet.row_count;
  const std::int64_t cols = in.axis == StructuralAxis::Col ? extent : sheet.col_count;
  VX_CHECK(run(c, kUpdateExtent, std::array<db::Value, 5>{rows, cols, now, in.sheet_id, thex}));
  VX_CHECK(write_changed_cells(c, thex, now, in.cell_writes));
  VX_CHECK(write_changed_cell_metadata(c, thex, in.metadata_writes));

  VX_TRY(std::optional<Sheet> after, load_sheet_by_id(c, in.sheet_id, thex));
  if (!after) return std::unexpected(StoreError::internal("sheet vanished during structural change"));
  result.sheet = std::move(*after);
  VX_CHECK(to_store(scope.commit()));
  return result;
}

}  // namespace vx::celva
