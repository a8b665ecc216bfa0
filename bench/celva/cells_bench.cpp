// Writing 100,000 cells in one batch and listing them, against the same upserts and the same
// SELECT run directly with prepared statements in one transaction. The store adds the checks of
// every entry, the trim of every value and the sheet lookup; the ratios show what they cost.
#include <array>
#include <stdexcept>
#include <string>
#include <vector>

#include "celva/celva.hpp"
#include "db/sqlite.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kRows = 1000;
constexpr int kCols = 100;
// The cast on the first factor makes the product a std::size_t, the type the list benchmarks
// compare with size().
constexpr std::size_t kCells = std::size_t{kRows} * kCols;  // 100,000

// The conflict target is the cell's position, so writing a sheet again updates its rows instead of
// adding more. ?7 fills both timestamps on insert, while an update leaves created_at as it was.
constexpr const char* kUpsert =
    "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
    "updated_at) VALUES (?1, ?2, ?3, ?4, ?5, NULL, ?6, ?7, ?7) ON CONFLICT (sheet_id, row, col) DO UPDATE SET "
    "value = excluded.value, data_type = excluded.data_type, updated_at = excluded.updated_at";
// The column order is a contract with BM_DirectSelect, which reads these columns by index.
constexpr const char* kSelect =
    "SELECT sheet_id, row, col, value, formatted_value, data_type, created_at, updated_at FROM celva_cells "
    "WHERE sheet_id = :sid AND tenant_id = :thex ORDER BY row ASC, col ASC";

// Both sheets sit in one spreadsheet of one database and receive the same cells, one sheet per
// write path, so neither path updates rows the other inserted.
struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string store_sheet;
  std::string direct_sheet;
  std::vector<vx::CellInput> cells;
  Setup() {
    auto s = vx::celva::create_spreadsheet(conn, {"Banc d'essai", std::nullopt});
    if (!s) throw std::runtime_error(s.error().message);
    auto sheets = vx::celva::list_sheets(conn, s->id);
    if (!sheets) throw std::runtime_error(sheets.error().message);
    store_sheet = sheets->front().id;
    auto other = vx::celva::create_sheet(conn, s->id, "Direct", std::nullopt);
    if (!other) throw std::runtime_error(other.error().message);
    direct_sheet = other->id;
    cells.reserve(kCells);
    for (int r = 0; r < kRows; ++r) {
      for (int c = 0; c < kCols; ++c) {
        // A third of the cells or so are numbers: row 1, column 2 gives 3 % 3 == 0 and the value
        // "2.5", while row 0, column 1 gives the text "Libellé 0".
        const bool number = (r + c) % 3 == 0;
        cells.push_back(
            {r, c, number ? std::to_string(r * c) + ".5" : "Libellé " + std::to_string(r), number ? "number" : "text"});
      }
    }
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_StoreBatch(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto n = vx::celva::set_cells_batch(s.conn, s.store_sheet, s.cells);
    if (!n || *n != kRows * kCols) state.SkipWithError("batch failed");
  }
}

void BM_DirectUpserts(benchmark::State& state) {
  auto& s = setup();
  auto& conn = s.conn.connection();
  const std::string thex = s.conn.tenant_hex();
  for (auto _ : state) {
    // One transaction per round covers all the upserts, and its commit is part of the measured
    // time.
    auto tx = vx::db::Transaction::begin(conn);
    auto st = conn.prepare_cached(kUpsert);
    if (!tx || !st) {
      state.SkipWithError("prepare failed");
      break;
    }
    // Slots follow ?1 to ?7. The sheet, the tenant and the timestamp stay the same for the whole
    // round; slots 2 to 5 are overwritten for each cell.
    std::array<vx::db::Value, 7> v{vx::db::Value(s.direct_sheet), vx::db::Value(thex), {}, {}, {}, {},
                                   vx::db::Value(std::int64_t{1})};
    for (const auto& c : s.cells) {
      v[2] = c.row;
      v[3] = c.col;
      // Dereferenced without a test because Setup gives every cell a value.
      v[4] = *c.value;
      v[5] = c.data_type;
      (void)(*st)->bind_positional(v);
      if (!(*st)->run_no_rows()) state.SkipWithError("upsert failed");
      (*st)->reset();
    }
    if (!tx->commit()) state.SkipWithError("commit failed");
  }
}

void BM_StoreList(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto l = vx::celva::list_cells(s.conn, s.store_sheet, std::nullopt);
    if (!l || l->size() != kCells) state.SkipWithError("list failed");
    benchmark::DoNotOptimize(l->data());
  }
}

void BM_DirectSelect(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    // This transaction only reads, so nothing is committed.
    auto tx = vx::db::Transaction::begin(s.conn.connection(), vx::db::TxMode::Deferred);
    auto l =
        s.conn.query_all(kSelect, {{":sid", s.direct_sheet}, {":thex", s.conn.tenant_hex()}}, [](const vx::db::Row& r) {
          // Indexes 0 to 7 follow the column list of kSelect; a column added or moved there must
          // be moved here too.
          return vx::Cell{r.text(0),     r.int64(1), r.int64(2), r.opt_text(3),
                          r.opt_text(4), r.text(5),  r.int64(6), r.int64(7)};
        });
    if (!l || l->size() != kCells) state.SkipWithError("select failed");
    benchmark::DoNotOptimize(l->data());
  }
}

}  // namespace

// Direct paths first, so both sheets hold the 100,000 rows before the lists.
BENCHMARK(BM_DirectUpserts)->Unit(benchmark::kMillisecond)->Iterations(3);
// In each write benchmark the first round inserts the 100,000 rows and the next two take the
// update branch on the same keys.
BENCHMARK(BM_StoreBatch)->Unit(benchmark::kMillisecond)->Iterations(3);
// The lists write nothing themselves: without the write benchmarks before them, the sheets are
// empty and the size checks report an error.
BENCHMARK(BM_DirectSelect)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_StoreList)->Unit(benchmark::kMillisecond)->Iterations(5);

VX_BENCH_RATIO_MAIN({{"BM_StoreBatch", "BM_DirectUpserts"}, {"BM_StoreList", "BM_DirectSelect"}})
