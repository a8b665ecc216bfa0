// Inserting 10 rows at index 0 of a sheet holding 1,000,000 cells and 100,000 formats, against
// moving them out of the way and back (two UPDATEs per table, each record written twice) and the
// extent update, run directly in one transaction. The store changes the sheet's layout instead
// (the records keep their keys), and adds its checks, the sheet reads and the two MAX reads.
#include <stdexcept>
#include <string>

#include "celva/celva.hpp"
#include "db/sqlite.hpp"
#include "filled_sheet.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kCols = 1000;
constexpr int kCellRows = 1000;   // 1,000,000 cells
constexpr int kFormatRows = 100;  // 100,000 formats
constexpr std::int64_t kInserted = 10;

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string sheet;
  Setup() {
    auto s = vx::celva::create_spreadsheet(conn, {"Banc d'essai", std::nullopt});
    if (!s) throw std::runtime_error(s.error().message);
    sheet = vx::celva::list_sheets(conn, s->id)->front().id;
    vx::bench::fill_sheet(conn, sheet, kCols, kCellRows, kFormatRows, "v");
  }
  // The highest used row, kept by the direct path so it parks as far as the store does.
  std::int64_t max_row() {
    auto r = conn.query_one("SELECT MAX(row) FROM celva_cells WHERE sheet_id = :s", {{":s", sheet}},
                            [](const vx::db::Row& row) { return row.int64(0); });
    return r && *r ? **r : 0;
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_StoreInsertRows(benchmark::State& state) {
  auto& s = setup();
  vx::StructuralChangeInput in;
  in.sheet_id = s.sheet;
  in.axis = vx::StructuralAxis::Row;
  in.mode = vx::StructuralMode::Insert;
  in.index = 0;
  in.count = kInserted;
  for (auto _ : state) {
    auto r = vx::celva::apply_structural_change(s.conn, in);
    if (!r) state.SkipWithError(r.error().message.c_str());
  }
}

void BM_DirectParkedUpdates(benchmark::State& state) {
  auto& s = setup();
  auto& c = s.conn.connection();
  const std::string thex = s.conn.tenant_hex();
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t offset = s.max_row() + kInserted + 1;
    state.ResumeTiming();
    auto tx = vx::db::Transaction::begin(c);
    bool ok = static_cast<bool>(tx);
    for (const char* table : {"celva_cells", "celva_cell_metadata"}) {
      const std::string t(table);
      ok = ok && c.execute("UPDATE " + t + " SET row = row + ?1 WHERE sheet_id = ?2 AND tenant_id = ?3 AND row >= ?4",
                           {{"?1", offset}, {"?2", s.sheet}, {"?3", thex}, {"?4", 0}});
      ok = ok &&
           c.execute("UPDATE " + t + " SET row = row - ?1 + ?2 WHERE sheet_id = ?3 AND tenant_id = ?4 AND row >= ?5",
                     {{"?1", offset}, {"?2", kInserted}, {"?3", s.sheet}, {"?4", thex}, {"?5", offset}});
    }
    ok = ok && c.execute("UPDATE celva_sheets SET row_count = ?1, updated_at = ?2 WHERE id = ?3 AND tenant_id = ?4",
                         {{"?1", 2000}, {"?2", 1}, {"?3", s.sheet}, {"?4", thex}});
    ok = ok && tx->commit();
    if (!ok) state.SkipWithError("direct updates failed");
  }
}

}  // namespace

BENCHMARK(BM_DirectParkedUpdates)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreInsertRows)->Unit(benchmark::kMillisecond)->Iterations(1);

VX_BENCH_RATIO_MAIN({{"BM_StoreInsertRows", "BM_DirectParkedUpdates"}})
