// Inserting 10 rows at index 0 of a sheet holding 1,000,000 cells and 100,000 formats, against
// moving them out of the way and back (two UPDATEs per table, each record written twice) and the
// extent update, run directly in one transaction. The store changes the sheet's layout instead
// (the records keep their keys), and adds its checks, the sheet reads and the two MAX reads.
//
// A row deleted, then inserted, at the top of a sheet of 100,000 cells whose last column holds
// 10,000 formulas, each change with the interface's rewrite of every formula behind it (9,999 new
// texts), against the same texts written into the same cells by one prepared UPDATE per cell in one
// transaction: the core's share of the change as the user makes it, without the transport.
#include <array>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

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

constexpr std::int64_t kFormulaRows = 10'000;
constexpr std::int64_t kFormulaCols = 10;  // the last one a formula of its row

// "=A<n>*2+B<n>": the formula of the row shown as row n (from 1).
std::string row_formula(std::int64_t n) {
  const std::string r = std::to_string(n);
  return "=A" + r + "*2+B" + r;
}

struct FormulaSheet {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();
  std::string sheet;
  bool deleted = false;  // whether the next change inserts the row back
  FormulaSheet() {
    auto s = vx::celva::create_spreadsheet(conn, {"Formules", std::nullopt});
    if (!s) throw std::runtime_error(s.error().message);
    sheet = vx::celva::list_sheets(conn, s->id)->front().id;
    auto tx = vx::db::Transaction::begin(conn.connection());
    auto cells = conn.execute(
        "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < :last) "
        "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, data_type, created_at, updated_at) "
        "SELECT :s, :t, i / :cols, i % :cols, CASE WHEN i % :cols = :cols - 1 THEN "
        "'=A' || (i / :cols + 1) || '*2+B' || (i / :cols + 1) ELSE i || '.5' END, "
        "CASE WHEN i % :cols = :cols - 1 THEN 'formula' ELSE 'number' END, 1, 1 FROM n",
        {{":s", sheet},
         {":t", conn.tenant_hex()},
         {":last", kFormulaRows * kFormulaCols - 1},
         {":cols", kFormulaCols}});
    if (!tx || !cells || !tx->commit()) throw std::runtime_error("setup");
  }
  // The formulas' texts after the next change, where they then are: a deletion of the first row
  // brings rows 2.. up one, an insertion takes them back down; either way each formula refers to
  // its own row again, so every text changes.
  std::vector<vx::StructuralCellWrite> rewrites() const {
    std::vector<vx::StructuralCellWrite> out;
    out.reserve(kFormulaRows);
    for (std::int64_t r = 1; r < kFormulaRows; ++r) {
      const std::int64_t at = deleted ? r : r - 1;
      out.push_back({sheet, at, kFormulaCols - 1, row_formula(at + 1), std::string("formula")});
    }
    return out;
  }
};

FormulaSheet& formula_store() {
  static FormulaSheet s;
  return s;
}

FormulaSheet& formula_direct() {
  static FormulaSheet s;
  return s;
}

void BM_StoreRowChangeRewritingFormulas(benchmark::State& state) {
  auto& s = formula_store();
  for (auto _ : state) {
    state.PauseTiming();
    vx::StructuralChangeInput in;
    in.sheet_id = s.sheet;
    in.axis = vx::StructuralAxis::Row;
    in.mode = s.deleted ? vx::StructuralMode::Insert : vx::StructuralMode::Delete;
    in.index = 0;
    in.count = 1;
    in.cell_writes = s.rewrites();
    state.ResumeTiming();
    auto r = vx::celva::apply_structural_change(s.conn, in);
    if (!r) state.SkipWithError(r.error().message.c_str());
    s.deleted = !s.deleted;
  }
}

void BM_DirectFormulaUpdates(benchmark::State& state) {
  auto& s = formula_direct();
  auto& c = s.conn.connection();
  const std::string thex = s.conn.tenant_hex();
  for (auto _ : state) {
    state.PauseTiming();
    // The same texts, each at the cell the formula is in before the change (nothing moves here):
    // every write changes the value, as the rewrites do.
    std::vector<vx::StructuralCellWrite> writes = s.rewrites();
    if (s.deleted) {
      for (auto& w : writes) --w.row;
    }
    state.ResumeTiming();
    auto tx = vx::db::Transaction::begin(c);
    bool ok = static_cast<bool>(tx);
    auto st = c.prepare(
        "UPDATE celva_cells SET value = ?1, updated_at = ?2 WHERE sheet_id = ?3 AND tenant_id = ?4 AND row = ?5 "
        "AND col = ?6");
    ok = ok && static_cast<bool>(st);
    for (const auto& w : writes) {
      if (!ok) break;
      const std::array<vx::db::ParamRef, 6> v{vx::db::ParamRef("?1", *w.value), vx::db::ParamRef("?2", 2),
                                              vx::db::ParamRef("?3", s.sheet),  vx::db::ParamRef("?4", thex),
                                              vx::db::ParamRef("?5", w.row),    vx::db::ParamRef("?6", w.col)};
      ok = st->bind_all(std::span<const vx::db::ParamRef>(v)) && st->run_no_rows();
      st->reset();
    }
    ok = ok && tx->commit();
    if (!ok) state.SkipWithError("direct updates failed");
    s.deleted = !s.deleted;
  }
}

}  // namespace

BENCHMARK(BM_DirectFormulaUpdates)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_StoreRowChangeRewritingFormulas)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_DirectParkedUpdates)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_StoreInsertRows)->Unit(benchmark::kMillisecond)->Iterations(1);

VX_BENCH_RATIO_MAIN({{"BM_StoreInsertRows", "BM_DirectParkedUpdates"},
                     {"BM_StoreRowChangeRewritingFormulas", "BM_DirectFormulaUpdates"}})
