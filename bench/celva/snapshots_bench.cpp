// Taking and restoring a snapshot of a spreadsheet of 200,000 cells and 20,000 formats, against
// the raw work underneath: reading the same rows plus one INSERT of a text of the payload's size,
// and inserting the same rows again in one transaction. The store adds one JSON text written and
// read whole.
#include <array>
#include <stdexcept>
#include <string>

#include "celva/celva.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "filled_sheet.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

// The column count also splits the fill's running index into a position: cell 250 lands in row 250
// / 100 = 2, column 250 % 100 = 50.
constexpr int kCols = 100;
constexpr int kCellRows = 2000;   // 200,000 cells
// Formats cover the first 200 of the 2,000 rows, so every formatted position also holds a text
// cell.
constexpr int kFormatRows = 200;  // 20,000 formats

// Members are initialised in declaration order: `db` has to stay above `conn`, which is obtained
// from it and is destroyed before it.
struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string book;
  std::string sheet;
  std::string snapshot;
  std::size_t payload_size = 0;
  Setup() {
    auto s = vx::celva::create_spreadsheet(conn, {"Banc d'essai", std::nullopt});
    if (!s) throw std::runtime_error(s.error().message);
    book = s->id;
    // The fill goes into the first sheet the new spreadsheet already has; none is created here.
    sheet = vx::celva::list_sheets(conn, book)->front().id;
    vx::bench::fill_sheet(conn, sheet, kCols, kCellRows, kFormatRows, "Valeur ", std::string("#a0b0c0"));
    // Taken only after the fill, so that the payload covers the full sheet. Its id is what the
    // restore benchmark replays and its size sets the text of the raw INSERT.
    auto snap = vx::celva::create_spreadsheet_snapshot(conn, {book, std::nullopt, std::nullopt});
    if (!snap) throw std::runtime_error(snap.error().message);
    snapshot = snap->id;
    payload_size = snap->payload_json.size();
  }
};

// Built on the first call and shared by all four benchmarks, so what one writes is there for the
// next. Each calls it before its loop, which keeps the fill out of the timings.
Setup& setup() {
  static Setup s;
  return s;
}

void BM_StoreCreateSnapshot(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = vx::celva::create_spreadsheet_snapshot(s.conn, {s.book, std::nullopt, std::nullopt});
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}

// Three separate calls stand for the store's work: read the cells, read the formats, insert one
// text. The text is built before the loop, so only its writing is timed.
void BM_RawReadAndInsert(benchmark::State& state) {
  auto& s = setup();
  const std::string thex = s.conn.tenant_hex();
  const std::string text(s.payload_size, 'x');
  for (auto _ : state) {
    auto cells = vx::celva::list_cells(s.conn, s.sheet, std::nullopt);
    auto formats = vx::celva::get_cell_metadata(s.conn, s.sheet, std::nullopt);
    // A new id each pass keeps the inserted rows distinct, as none is deleted between passes.
    auto ins = s.conn.execute(
        "INSERT INTO celva_spreadsheet_snapshots (id, tenant_id, spreadsheet_id, name, payload_json, snapshot_at, kind) "
        "VALUES (:id, :thex, :sid, 'n', :p, 1, 'manual')",
        {{":id", vx::new_uuid_v7_hex()}, {":thex", thex}, {":sid", s.book}, {":p", text}});
    if (!cells || !formats || !ins) state.SkipWithError("raw read failed");
  }
}

void BM_StoreRestore(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = vx::celva::restore_spreadsheet_snapshot(s.conn, s.snapshot);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}

// The rows are read once, before the loop, and kept in memory: each pass deletes them from the
// tables and writes them back from these copies.
void BM_RawReinsertRows(benchmark::State& state) {
  auto& s = setup();
  auto& c = s.conn.connection();
  const std::string thex = s.conn.tenant_hex();
  auto cells = vx::celva::list_cells(s.conn, s.sheet, std::nullopt);
  auto formats = vx::celva::get_cell_metadata(s.conn, s.sheet, std::nullopt);
  if (!cells || !formats) throw std::runtime_error("raw setup");
  for (auto _ : state) {
    auto tx = vx::db::Transaction::begin(c);
    // Both deletions come before the inserts, so the old rows are gone when the same positions are
    // written again.
    bool ok = tx && c.execute("DELETE FROM celva_cells WHERE sheet_id = :s", {{":s", s.sheet}}) &&
              c.execute("DELETE FROM celva_cell_metadata WHERE sheet_id = :s", {{":s", s.sheet}});
    auto cell_st = c.prepare_cached(
        "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)");
    for (const auto& x : *cells) {
      // The array order must follow ?1 to ?9 in the INSERT above; a column added there needs its
      // value at the same place here.
      std::array<vx::db::Value, 9> v{x.sheet_id,        thex,        x.row,        x.col,          x.value,
                                     x.formatted_value, x.data_type, x.created_at, std::int64_t{2}};
      // After a first failure `ok` skips the remaining binds and runs, and the commit too. The
      // reset stays outside the condition, so the statement is ready for the next row.
      ok = ok && (*cell_st)->bind_positional(v) && (*cell_st)->run_no_rows();
      (*cell_st)->reset();
    }
    auto format_st = c.prepare_cached(
        "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id, bg_color_id, color_hex, "
        "bg_color_hex, font_weight, font_style, text_align, number_format) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12)");
    for (const auto& m : *formats) {
      std::array<vx::db::Value, 12> v{m.sheet_id,    thex,          m.row,        m.col,
                                      m.color_id,    m.bg_color_id, m.color_hex,  m.bg_color_hex,
                                      m.font_weight, m.font_style,  m.text_align, m.number_format};
      ok = ok && (*format_st)->bind_positional(v) && (*format_st)->run_no_rows();
      (*format_st)->reset();
    }
    // The commit is inside the timed part: one for all 220,000 rows.
    ok = ok && tx->commit();
    if (!ok) state.SkipWithError("raw insert failed");
  }
}

}  // namespace

// The count is fixed at two passes because each one rewrites or adds a full sheet's worth of data.
// The raw reinsertion is registered ahead of the restore, so it works on the sheet as filled.
BENCHMARK(BM_RawReadAndInsert)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StoreCreateSnapshot)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_RawReinsertRows)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_StoreRestore)->Unit(benchmark::kMillisecond)->Iterations(2);

VX_BENCH_RATIO_MAIN({{"BM_StoreCreateSnapshot", "BM_RawReadAndInsert"}, {"BM_StoreRestore", "BM_RawReinsertRows"}})
