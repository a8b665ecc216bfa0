/*
 * Runs the notes' full-text search and returns ranked hits with a highlighted extract. The typed
 * text goes through build_fts_query first; the index supplies match, extract and score, while the
 * joined note row supplies the rest and decides tenant and deletion.
 */
#include "nuvra/operations/search.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "nuvra/operations/notes.hpp"
#include "nuvra/search_query.hpp"

namespace vx::nuvra {

namespace {

// In snippet(), -1 lets SQLite choose the column and 12 caps the extract's length in tokens. bm25
// scores better matches lower, hence the ascending order.
const std::string kSearch = fmt::format(
    "SELECT n.id, n.title, n.content_md, n.content_text, n.color_id, n.created_at, n.updated_at, n.deleted_at, "
    "n.pinned, n.color_hex, snippet(nuvra_notes_fts, -1, :hs, :he, '\u2026', 12) AS snip, "
    "bm25(nuvra_notes_fts) AS rank "
    "FROM nuvra_notes_fts fts JOIN nuvra_notes n ON n.rowid = fts.rowid "
    "WHERE nuvra_notes_fts MATCH :q AND n.tenant_id = :thex AND n.deleted_at IS NULL "
    "ORDER BY rank ASC LIMIT :limit");

std::expected<NoteSearchHit, AppError> hit_row(const db::Row& row) {
  auto note = map_note_row(row);
  if (!note) return std::unexpected(note.error());
  NoteSearchHit hit;
  static_cast<Note&>(hit) = std::move(*note);
  // The ten columns before this one are the note's, so adding one to them in kSearch shifts the
  // indexes 10 and 11.
  auto snip = row.try_text(10);
  if (!snip) return std::unexpected(snip.error());
  hit.snippet = std::move(*snip);
  hit.rank = row.real(11);  // an integer score is converted
  return hit;
}

}  // namespace

Result<std::vector<NoteSearchHit>> search_notes(TenantScopedConn& conn, std::string_view typed, std::int64_t limit) {
  auto query = build_fts_query(typed);
  if (!query) return std::vector<NoteSearchHit>{};
  // The lower bound matters: SQLite reads a negative LIMIT as no limit, so -1 becomes 1 here.
  const std::int64_t clamped = std::clamp<std::int64_t>(limit, 1, kMaxSearchLimit);
  return store(conn.query_all(kSearch,
                              {{":hs", kHighlightStart},
                               {":he", kHighlightEnd},
                               {":q", *query},
                               {":thex", conn.tenant_hex()},
                               {":limit", clamped}},
                              hit_row));
}

}  // namespace vx::nuvra
