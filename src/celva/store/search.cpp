#include "celva/store/search.hpp"

#include <algorithm>
#include <vector>

#include "base/try.hpp"
#include "celva/store/layout.hpp"
#include "db/fts_query.hpp"

namespace vx::celva {

namespace {

const auto kHitRow = db::row_shape<CellTextHit>(
    db::col("spreadsheet_id", &CellTextHit::spreadsheet_id),
    db::col("spreadsheet_name", &CellTextHit::spreadsheet_name), db::col("sheet_id", &CellTextHit::sheet_id),
    db::col("sheet_name", &CellTextHit::sheet_name), db::col("row", &CellTextHit::row),
    db::col("col", &CellTextHit::col), db::col("snip", &CellTextHit::snippet), db::col("score", &CellTextHit::rank));

// The best matches are chosen first among the tenant's cells, and the extract is made for those
// only. A cell's place is read from the cell: the index follows its contents, not where it sits.
constexpr std::string_view kSearch =
    "WITH best AS ("
    "  SELECT f.rowid AS rid, bm25(celva_cells_fts) AS score FROM celva_cells_fts f "
    "  JOIN celva_cells c ON c.rowid = f.rowid "
    "  WHERE celva_cells_fts MATCH :q AND c.tenant_id = :thex "
    "  ORDER BY score ASC LIMIT :limit) "
    "SELECT s.spreadsheet_id AS spreadsheet_id, w.name AS spreadsheet_name, c.sheet_id AS sheet_id, "
    "s.name AS sheet_name, c.row AS row, c.col AS col, "
    "coalesce(CASE WHEN c.value IS NOT NULL THEN bounded_snippet(celva_cells_fts, 0, :hs, :he, '\u2026', 16) "
    "ELSE bounded_snippet(celva_cells_fts, 1, :hs, :he, '\u2026', 16) END, '') AS snip, best.score AS score "
    "FROM best CROSS JOIN celva_cells_fts ON celva_cells_fts.rowid = best.rid "
    "CROSS JOIN celva_cells c ON c.rowid = best.rid "
    "JOIN celva_sheets s ON s.id = c.sheet_id "
    "JOIN celva_spreadsheets w ON w.id = s.spreadsheet_id "
    "WHERE celva_cells_fts MATCH :q "
    "ORDER BY best.score ASC, w.name, s.order_index, c.row, c.col";

constexpr std::string_view kMarkStart = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kMarkEnd = "\xEE\x80\x81";    // U+E001

}  // namespace

Result<std::vector<CellTextHit>> search_cell_text(TenantScopedConn& conn, std::string_view typed, std::int64_t limit) {
  auto query = db::fts_prefix_query(typed);
  if (!query) return std::vector<CellTextHit>{};
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxCellTextHits);
  VX_TRY(std::vector<CellTextHit> hits,
         from_app<StoreError>(conn.query_all(
             kSearch, {{":q", *query}, {":hs", kMarkStart}, {":he", kMarkEnd}, {":limit", clamped}}, kHitRow)));
  // The statement reads the cells' keys; a hit is shown at its position, and hits of one sheet
  // with the same score keep their order by position.
  LayoutCache layouts(conn);
  std::vector<CellTextHit> placed;
  placed.reserve(hits.size());
  for (CellTextHit& h : hits) {
    VX_TRY(const SheetLayout* layout, layouts.of(h.sheet_id));
    auto at = layout->positions(h.row, h.col);
    if (!at) continue;
    h.row = at->first;
    h.col = at->second;
    placed.push_back(std::move(h));
  }
  for (auto first = placed.begin(); first != placed.end();) {
    auto last = std::find_if(first, placed.end(), [&](const CellTextHit& h) {
      return h.rank != first->rank || h.sheet_id != first->sheet_id;
    });
    std::sort(first, last, [](const CellTextHit& a, const CellTextHit& b) {
      return a.row != b.row ? a.row < b.row : a.col < b.col;
    });
    first = last;
  }
  return placed;
}

}  // namespace vx::celva
