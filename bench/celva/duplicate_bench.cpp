// Duplicating a spreadsheet of 100,000 cells and 20,000 formats, against reading the same rows
// and inserting them again under a new sheet with prepared statements in one transaction. The
// store adds the checks of every write and one statement per format.
#include <array>
#include <stdexcept>
#include <string>

#include "celva/celva.hpp"
#include "db/sqlite.hpp"
#include "filled_sheet.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

// Shared by both fills: 100 x 1000 cells and 100 x 200 formats, so changing it alters both totals.
constexpr int kCols = 100;
constexpr int kCellRows = 1000;   // 100,000 cells
constexpr int kFormatRows = 200;  // 20,000 formats

// The filled spreadsheet is the source for both benchmarks and neither writes to it, so each round
// copies the same rows.
struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string book;
  std::string sheet;
  std::string target;  // the sheet the raw path writes into
  Setup() {
    auto s = vx::celva::create_spreadsheet(conn, {"Banc d'essai", std::nullopt});
    if (!s) throw std::runtime_error(s.error().message);
    book = s->id;
    sheet = vx::celva::list_sheets(conn, book)->front().id;
    vx::bench::fill_sheet(conn, sheet, kCols, kCellRows, kFormatRows, "Valeur ", std::string("#a0b0c0"));
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Copies are not removed between rounds, so the database grows by one full copy each time.
void BM_StoreDuplicate(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = vx::celva::duplicate_spreadsheet(s.conn, s.book, "Copie");
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}

void BM_RawCopyRows(benchmark::State& state) {
  auto& s = setup();
  auto& c = s.conn.connection();
  const std::string thex = s.conn.tenant_hex();
  for (auto _ : state) {
    // A fresh empty sheet each time, as a copy writes into new sheets.
    state.PauseTiming();
    // The cell insert below has no ON CONFLICT clause, so writing a second round into the same
    // sheet would collide on (sheet_id, row, col).
    auto fresh = vx::celva::create_spreadsheet(s.conn, {"Cible", std::nullopt});
    s.target = vx::celva::list_sheets(s.conn, fresh->id)->front().id;
    state.ResumeTiming();
    auto tx = vx::db::Transaction::begin(c);
    // Carries the first failure to the end of the round: the && chains then skip every later bind,
    // run and the commit, and the error is reported once.
    bool ok = static_cast<bool>(tx);
    // Both reads happen after the timer resumes, so the raw path pays for reading the source as
    // well as for writing it.
    auto cells = vx::celva::list_cells(s.conn, s.sheet, std::nullopt);
    auto formats = vx::celva::get_cell_metadata(s.conn, s.sheet, std::nullopt);
    ok = ok && cells && formats;
    auto cell_st = c.prepare_cached(
        "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
        "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?7)");
    for (const auto& x : *cells) {
      // Values in the order of ?1 to ?7; the constant 2 serves as both timestamps, and
      // formatted_value is written as NULL by the SQL.
      std::array<vx::db::Value, 7> v{s.target, thex, x.row, x.col, x.value, x.data_type, std::int64_t{2}};
      ok = ok && (*cell_st)->bind_positional(v) && (*cell_st)->run_no_rows();
      (*cell_st)->reset();
    }
    // Prepared once per round, then bound and reset for each of the 20,000 formats.
    auto format_st = c.prepare_cached(
        "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id, bg_color_id, color_hex, "
        "bg_color_hex, font_weight, font_style, text_align, number_format) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, "
        "?9, ?10, ?11, ?12)");
    for (const auto& m : *formats) {
      // Twelve values in the order of the column list above, so the two must change together.
      std::array<vx::db::Value, 12> v{s.target,      thex,          m.row,        m.col,
                                      m.color_id,    m.bg_color_id, m.color_hex,  m.bg_color_hex,
                                      m.font_weight, m.font_style,  m.text_align, m.number_format};
      ok = ok && (*format_st)->bind_positional(v) && (*format_st)->run_no_rows();
      (*format_st)->reset();
    }
    ok = ok && tx->commit();
    if (!ok) state.SkipWithError("raw copy failed");
  }
}

}  // namespace

// The fixed count bounds the growth of the database: three raw rounds add 300,000 cells and 60,000
// formats beside the source.
BENCHMARK(BM_RawCopyRows)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_StoreDuplicate)->Unit(benchmark::kMillisecond)->Iterations(3);

// The strings must match the registered function names, with the store's path first and its
// baseline second.
VX_BENCH_RATIO_MAIN({{"BM_StoreDuplicate", "BM_RawCopyRows"}})
