#include "plan_action/store/search.hpp"

#include <algorithm>

#include "db/fts_query.hpp"
#include "db/row_shape.hpp"

namespace vx::plan_action {

namespace {

const auto kHitRow =
    db::row_shape<ActionTextHit>(db::col("id", &ActionTextHit::id), db::col("title", &ActionTextHit::title),
                                 db::col("snip", &ActionTextHit::snippet), db::col("status", &ActionTextHit::status),
                                 db::col("due_date", &ActionTextHit::due_date), db::col("score", &ActionTextHit::rank));

// The best matches are chosen first, among the tenant's live tasks (open ones ahead, which needs
// each match's row), and the extract is made for those only, in one more pass over the match that
// picks them by a plain filter (the unary plus keeps it from the full-text table, which would
// otherwise run the whole match again for each hit).
constexpr std::string_view kSearch =
    "WITH best AS MATERIALIZED ("
    "  SELECT f.rowid AS rid, bm25(actions_fts) AS score, "
    "         a.status IN ('done', 'cancelled') AS closed FROM actions_fts f "
    "  JOIN actions a ON a.rowid = f.rowid "
    "  WHERE actions_fts MATCH :q AND a.tenant_id = :thex AND a.deleted_at IS NULL "
    "  ORDER BY closed ASC, score ASC LIMIT :limit), "
    "texts AS MATERIALIZED ("
    "  SELECT rowid AS rid, bounded_snippet(actions_fts, 1, :hs, :he, '\u2026', 16) AS snip FROM actions_fts "
    "  WHERE actions_fts MATCH :q AND +rowid IN (SELECT rid FROM best)) "
    "SELECT a.id AS id, a.title AS title, coalesce(texts.snip, '') AS snip, "
    "a.status AS status, a.due_date AS due_date, best.score AS score "
    "FROM best CROSS JOIN actions a ON a.rowid = best.rid LEFT JOIN texts ON texts.rid = best.rid "
    "ORDER BY best.closed ASC, best.score ASC";

constexpr std::string_view kMarkStart = "\xEE\x80\x80";  // U+E000
constexpr std::string_view kMarkEnd = "\xEE\x80\x81";    // U+E001

}  // namespace

Result<std::vector<ActionTextHit>> search_action_text(TenantScopedConn& conn, std::string_view typed,
                                                      std::int64_t limit) {
  auto query = db::fts_prefix_query(typed);
  if (!query) return std::vector<ActionTextHit>{};
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxActionTextHits);
  return from_app<ActionError>(
      conn.query_all(kSearch, {{":q", *query}, {":hs", kMarkStart}, {":he", kMarkEnd}, {":limit", clamped}}, kHitRow));
}

}  // namespace vx::plan_action
