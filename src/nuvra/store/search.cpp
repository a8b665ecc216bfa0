#include "nuvra/store/search.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "nuvra/search_query.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"

namespace vx::nuvra {

namespace {

// The score as SQLite converts it (an integer score included).
double score(db::RowReader& r, int i) { return r.row().real(i); }

// After the note's columns: the extract and the score (lower is better) of each hit.
const auto kHitTail = db::row_shape<NoteSearchHit>(db::col("snip", &NoteSearchHit::snippet),
                                                   db::col("rank", &NoteSearchHit::rank, score));
const std::string kHitNote = kNoteRow.list("n");

// The index holds live notes only (its triggers drop a note when it is deleted); the tenant filter
// is the one that matters. The full-text table is the outer loop (CROSS JOIN fixes the order) and
// the hits come in the order of its own rank column, which the index sorts as it matches: the
// engine then stops at the limit, and only the notes returned are read past the index and get an
// extract. Sorting by a score expression instead would make an extract for every match.
const std::string kSearchJoined = fmt::format(
    "SELECT {}, snippet(nuvra_notes_fts, -1, :hs, :he, '\u2026', 12) AS snip, fts.rank AS rank "
    "FROM nuvra_notes_fts fts CROSS JOIN nuvra_notes n ON n.rowid = fts.rowid "
    "WHERE nuvra_notes_fts MATCH :q AND n.tenant_id = :thex AND n.deleted_at IS NULL "
    "ORDER BY fts.rank LIMIT :limit",
    kHitNote);

// When every note of the database is the tenant's, the matches are scored and cut on the index
// alone, and only the hits' rows are read.
const std::string kSearchIndexOnly = fmt::format(
    "SELECT {}, best.snip, best.score AS rank FROM ("
    "  SELECT rowid AS rid, snippet(nuvra_notes_fts, -1, :hs, :he, '\u2026', 12) AS snip, rank AS score "
    "  FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH :q ORDER BY rank LIMIT :limit) best "
    "CROSS JOIN nuvra_notes n ON n.rowid = best.rid "
    "WHERE n.tenant_id = :thex AND n.deleted_at IS NULL "
    "ORDER BY best.score ASC",
    kHitNote);

// Among the notes a tag search kept (a JSON array of ids): those whose text holds the words, best
// first; or, with no words, the most recent first (pinned ones ahead, as the list shows them), the
// start of their text as the extract.
const std::string kSearchTaggedWords = fmt::format(
    "SELECT {}, snippet(nuvra_notes_fts, -1, :hs, :he, '\u2026', 12) AS snip, fts.rank AS rank "
    "FROM nuvra_notes_fts fts CROSS JOIN nuvra_notes n ON n.rowid = fts.rowid "
    "WHERE nuvra_notes_fts MATCH :q AND n.tenant_id = :thex AND n.deleted_at IS NULL "
    "AND n.id IN (SELECT value FROM json_each(:ids)) "
    "ORDER BY fts.rank LIMIT :limit",
    kHitNote);
const std::string kSearchTaggedOnly = fmt::format(
    "SELECT {}, substr(coalesce(n.content_text, n.content_md), 1, 160) AS snip, 0 AS rank "
    "FROM nuvra_notes n WHERE n.tenant_id = :thex AND n.deleted_at IS NULL "
    "AND n.id IN (SELECT value FROM json_each(:ids)) "
    "ORDER BY n.pinned DESC, n.updated_at DESC LIMIT :limit",
    kHitNote);

// Two probes of the tenant index: is there a note of any other tenant, deleted ones included?
constexpr std::string_view kOtherTenantNotes =
    "SELECT EXISTS (SELECT 1 FROM nuvra_notes WHERE tenant_id < :thex) "
    "OR EXISTS (SELECT 1 FROM nuvra_notes WHERE tenant_id > :thex)";

Expected<NoteSearchHit, AppError> hit_row(const db::Row& row) {
  VX_TRY(Note note, kNoteRow.read(row));
  VX_TRY(NoteSearchHit hit, kHitTail.read(row, kNoteRow.size()));
  static_cast<Note&>(hit) = std::move(note);
  return hit;
}

// The live notes holding every tag asked for, as a JSON array of their ids.
Result<std::string> notes_with_tags(TenantScopedConn& conn, const std::vector<std::string>& asked) {
  VX_TRY(auto pairs, list_all_note_tags(conn));
  // For each note, which of the asked tags it answers (one bit each; a query asks for few).
  std::map<std::string, std::uint64_t> found;
  const std::size_t n = std::min<std::size_t>(asked.size(), 64);
  for (const auto& pair : pairs) {
    for (std::size_t k = 0; k < n; ++k) {
      if (tag_answers(pair[1], asked[k])) found[pair[0]] |= std::uint64_t{1} << k;
    }
  }
  const std::uint64_t all = n == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << n) - 1;
  Json ids = Json::array();
  for (const auto& [id, bits] : found) {
    if (bits == all) ids.push_back(id);
  }
  return write_json(ids);
}

Result<std::vector<NoteSearchHit>> search_tagged(TenantScopedConn& conn, const SearchTerms& terms, std::int64_t limit) {
  std::optional<db::Transaction> read;
  if (!conn.connection().in_transaction()) {
    VX_TRY(auto tx, from_app<StoreError>(db::Transaction::begin(conn.connection(), db::TxMode::Deferred)));
    read.emplace(std::move(tx));
  }
  VX_TRY(std::string ids, notes_with_tags(conn, terms.tags));
  if (ids == "[]") return std::vector<NoteSearchHit>{};
  auto query = build_fts_query(terms.text);
  if (!query)
    return from_app<StoreError>(conn.query_all(kSearchTaggedOnly, {{":ids", ids}, {":limit", limit}}, hit_row));
  return from_app<StoreError>(conn.query_all(
      kSearchTaggedWords,
      {{":hs", kHighlightStart}, {":he", kHighlightEnd}, {":q", *query}, {":ids", ids}, {":limit", limit}}, hit_row));
}

}  // namespace

Result<std::vector<NoteSearchHit>> search_notes(TenantScopedConn& conn, std::string_view typed, std::int64_t limit,
                                                SearchPlan plan) {
  // Notes saved before the core made their plain-text copy are found by their words too.
  if (!conn.connection().in_transaction()) VX_CHECK(fill_note_texts(conn));
  if (SearchTerms terms = split_search_terms(typed); !terms.tags.empty()) {
    return search_tagged(conn, terms, std::clamp<std::int64_t>(limit, 1, kMaxSearchLimit));
  }
  auto query = build_fts_query(typed);
  if (!query) return std::vector<NoteSearchHit>{};
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxSearchLimit);
  // The probe and the search read one snapshot, so a note of another tenant cannot slip in between.
  std::optional<db::Transaction> read;
  if (plan == SearchPlan::Auto && !conn.connection().in_transaction()) {
    VX_TRY(auto tx, from_app<StoreError>(db::Transaction::begin(conn.connection(), db::TxMode::Deferred)));
    read.emplace(std::move(tx));
  }
  if (plan == SearchPlan::Auto) {
    VX_TRY(auto others, from_app<StoreError>(
                            conn.query_one(kOtherTenantNotes, {}, [](const db::Row& r) { return r.int64(0) != 0; })));
    plan = (others && !*others) ? SearchPlan::IndexOnly : SearchPlan::Joined;
  }
  return from_app<StoreError>(
      conn.query_all(plan == SearchPlan::IndexOnly ? kSearchIndexOnly : kSearchJoined,
                     {{":hs", kHighlightStart}, {":he", kHighlightEnd}, {":q", *query}, {":limit", clamped}}, hit_row));
}

}  // namespace vx::nuvra
