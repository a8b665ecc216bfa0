#include "celva/store/search.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "base/try.hpp"
#include "celva/store/layout.hpp"
#include "db/fts_query.hpp"
#include "db/sole_tenant.hpp"
#include "db/sqlite.hpp"

namespace vx::celva {

namespace {

const auto kHitRow = db::row_shape<CellTextHit>(
    db::col("spreadsheet_id", &CellTextHit::spreadsheet_id),
    db::col("spreadsheet_name", &CellTextHit::spreadsheet_name), db::col("sheet_id", &CellTextHit::sheet_id),
    db::col("sheet_name", &CellTextHit::sheet_name), db::col("row", &CellTextHit::row),
    db::col("col", &CellTextHit::col), db::col("snip", &CellTextHit::snippet), db::col("score", &CellTextHit::rank));

// The tail both plans share: the chosen hits' places and their extracts, best first. A cell's
// place is read from the cell: the index follows its contents, not where it sits. The extract is
// made for the chosen hits alone, in one more pass over the match that picks them by a plain filter
// (the unary plus keeps it from the full-text table, which would otherwise run the whole match
// again for each hit); it is of what was typed, or of what is shown when nothing was.
constexpr std::string_view kHits =
    ", texts AS MATERIALIZED ("
    "  SELECT rowid AS rid, bounded_snippet(celva_cells_fts, CASE WHEN value IS NOT NULL THEN 0 ELSE 1 END, "
    "  :hs, :he, '\u2026', 16) AS snip FROM celva_cells_fts "
    "  WHERE celva_cells_fts MATCH :q AND +rowid IN (SELECT rid FROM best)) "
    "SELECT s.spreadsheet_id AS spreadsheet_id, w.name AS spreadsheet_name, c.sheet_id AS sheet_id, "
    "s.name AS sheet_name, c.row AS row, c.col AS col, coalesce(texts.snip, '') AS snip, best.score AS score "
    "FROM best CROSS JOIN celva_cells c ON c.rowid = best.rid "
    "JOIN celva_sheets s ON s.id = c.sheet_id "
    "JOIN celva_spreadsheets w ON w.id = s.spreadsheet_id "
    "LEFT JOIN texts ON texts.rid = best.rid "
    "WHERE c.tenant_id = :thex "
    "ORDER BY best.score ASC, w.name, s.order_index, c.row, c.col";

// The best matches among the tenant's cells: the engine reads a cell for every match to apply the
// tenant filter (the index has no tenant of its own).
const std::string kSearchJoined =
    "WITH best AS MATERIALIZED ("
    "  SELECT f.rowid AS rid, bm25(celva_cells_fts) AS score FROM celva_cells_fts f "
    "  JOIN celva_cells c ON c.rowid = f.rowid "
    "  WHERE celva_cells_fts MATCH :q AND c.tenant_id = :thex "
    "  ORDER BY score ASC LIMIT :limit)" +
    std::string(kHits);

// When every cell of the database is the tenant's, the matches are ranked and cut on the index
// alone, and only the hits' cells are read.
const std::string kSearchIndexOnly =
    "WITH best AS MATERIALIZED ("
    "  SELECT rowid AS rid, bm25(celva_cells_fts) AS score FROM celva_cells_fts "
    "  WHERE celva_cells_fts MATCH :q ORDER BY score ASC LIMIT :limit)" +
    std::string(kHits);

constexpr std::string_view kMarkStart = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kMarkEnd = "\xEE\x80\x81";    // U+E001

}  // namespace

Result<std::vector<CellTextHit>> search_cell_text(TenantScopedConn& conn, std::string_view typed, std::int64_t limit) {
  auto query = db::fts_prefix_query(typed);
  if (!query) return std::vector<CellTextHit>{};
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxCellTextHits);
  // The probe and the search read one snapshot.
  std::optional<db::Transaction> read;
  VX_TRY(const bool alone, from_app<StoreError>(db::sole_tenant(conn, "celva_cells", read)));
  VX_TRY(std::vector<CellTextHit> hits,
         from_app<StoreError>(
             conn.query_all(alone ? kSearchIndexOnly : kSearchJoined,
                            {{":q", *query}, {":hs", kMarkStart}, {":he", kMarkEnd}, {":limit", clamped}}, kHitRow)));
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
