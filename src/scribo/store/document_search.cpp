#include "scribo/store/document_search.hpp"

#include <algorithm>

#include "db/fts_query.hpp"
#include "db/row_shape.hpp"

namespace vx::scribo {

namespace {

const auto kHitRow = db::row_shape<DocumentTextHit>(
    db::col("id", &DocumentTextHit::id), db::col("title", &DocumentTextHit::title),
    db::col("snip", &DocumentTextHit::snippet), db::col("updated_at", &DocumentTextHit::updated_at),
    db::col("score", &DocumentTextHit::rank));

// The best matches are chosen first (the tenant's live rows only), and the extract is made for
// those alone: an extract for every match would cost as much as the texts are long.
constexpr std::string_view kSearch =
    "WITH best AS ("
    "  SELECT f.rowid AS rid, bm25(scribo_documents_fts) AS score FROM scribo_documents_fts f "
    "  JOIN scribo_documents d ON d.rowid = f.rowid "
    "  WHERE scribo_documents_fts MATCH :q AND d.tenant_id = :thex AND d.deleted_at IS NULL "
    "  ORDER BY score ASC LIMIT :limit) "
    "SELECT d.id AS id, d.title AS title, "
    "coalesce(bounded_snippet(scribo_documents_fts, 1, :hs, :he, '\u2026', 16), '') AS snip, "
    "d.updated_at AS updated_at, best.score AS score "
    "FROM best CROSS JOIN scribo_documents_fts ON scribo_documents_fts.rowid = best.rid "
    "CROSS JOIN scribo_documents d ON d.rowid = best.rid "
    "WHERE scribo_documents_fts MATCH :q "
    "ORDER BY best.score ASC, d.updated_at DESC";

}  // namespace

Expected<std::vector<DocumentTextHit>, StoreError> search_document_text(TenantScopedConn& conn, std::string_view typed,
                                                                        std::int64_t limit) {
  auto query = db::fts_prefix_query(typed);
  if (!query) return std::vector<DocumentTextHit>{};
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxDocumentTextHits);
  return from_app<StoreError>(conn.query_all(
      kSearch, {{":q", *query}, {":hs", kDocumentMarkStart}, {":he", kDocumentMarkEnd}, {":limit", clamped}}, kHitRow));
}

}  // namespace vx::scribo
