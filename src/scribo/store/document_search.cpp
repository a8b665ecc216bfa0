#include "scribo/store/document_search.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "base/try.hpp"
#include "db/fts_query.hpp"
#include "db/row_shape.hpp"
#include "db/sole_tenant.hpp"
#include "db/sqlite.hpp"

namespace vx::scribo {

namespace {

const auto kHitRow = db::row_shape<DocumentTextHit>(
    db::col("id", &DocumentTextHit::id), db::col("title", &DocumentTextHit::title),
    db::col("snip", &DocumentTextHit::snippet), db::col("updated_at", &DocumentTextHit::updated_at),
    db::col("score", &DocumentTextHit::rank));

// The tail both plans share: the chosen hits' rows and their extracts, best first. The extract is
// made for those alone (one for every match would cost as much as the texts are long), in one more
// pass over the match that picks them by a plain filter (the unary plus keeps it from the
// full-text table, which would otherwise run the whole match again for each hit).
constexpr std::string_view kHits =
    ", texts AS MATERIALIZED ("
    "  SELECT rowid AS rid, bounded_snippet(scribo_documents_fts, 1, :hs, :he, '\u2026', 16) AS snip "
    "  FROM scribo_documents_fts "
    "  WHERE scribo_documents_fts MATCH :q AND +rowid IN (SELECT rid FROM best)) "
    "SELECT d.id AS id, d.title AS title, coalesce(texts.snip, '') AS snip, "
    "d.updated_at AS updated_at, best.score AS score "
    "FROM best CROSS JOIN scribo_documents d ON d.rowid = best.rid LEFT JOIN texts ON texts.rid = best.rid "
    "WHERE d.tenant_id = :thex AND d.deleted_at IS NULL "
    "ORDER BY best.score ASC, d.updated_at DESC";

// The best matches among the tenant's live rows: the engine reads a document row for every match
// to apply the tenant filter, past its text.
const std::string kSearchJoined =
    "WITH best AS MATERIALIZED ("
    "  SELECT f.rowid AS rid, bm25(scribo_documents_fts) AS score FROM scribo_documents_fts f "
    "  JOIN scribo_documents d ON d.rowid = f.rowid "
    "  WHERE scribo_documents_fts MATCH :q AND d.tenant_id = :thex AND d.deleted_at IS NULL "
    "  ORDER BY score ASC LIMIT :limit)" +
    std::string(kHits);

// When every document of the database is the tenant's, the matches are ranked and cut on the index
// alone (it holds live documents only), and only the hits' rows are read.
const std::string kSearchIndexOnly =
    "WITH best AS MATERIALIZED ("
    "  SELECT rowid AS rid, bm25(scribo_documents_fts) AS score FROM scribo_documents_fts "
    "  WHERE scribo_documents_fts MATCH :q ORDER BY score ASC LIMIT :limit)" +
    std::string(kHits);

}  // namespace

Expected<std::vector<DocumentTextHit>, StoreError> search_document_text(TenantScopedConn& conn, std::string_view typed,
                                                                        std::int64_t limit) {
  auto query = db::fts_prefix_query(typed);
  if (!query) return std::vector<DocumentTextHit>{};
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxDocumentTextHits);
  // The probe and the search read one snapshot.
  std::optional<db::Transaction> read;
  VX_TRY(const bool alone, from_app<StoreError>(db::sole_tenant(conn, "scribo_documents", read)));
  return from_app<StoreError>(conn.query_all(
      alone ? kSearchIndexOnly : kSearchJoined,
      {{":q", *query}, {":hs", kDocumentMarkStart}, {":he", kDocumentMarkEnd}, {":limit", clamped}}, kHitRow));
}

}  // namespace vx::scribo
