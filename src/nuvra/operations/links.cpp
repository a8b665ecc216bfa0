/*
 * Turns the wikilinks of a note's Markdown into rows and answers questions about the link graph
 * from them. rebuild_note_links rewrites a note's rows, asking resolve_title_to_id for the
 * targets; a row keeps the written title beside the resolved id, which is null when nothing
 * matched. That title lets retarget_title_links move rows when a title changes hands and lets
 * list_backlinks count unresolved rows. The walk and the edge list use resolved rows only.
 */
#include "nuvra/operations/links.hpp"

#include <algorithm>
#include <deque>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"
#include "nuvra/operations/notes.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

namespace {

constexpr std::string_view kDeleteLinks = "DELETE FROM nuvra_links WHERE source_note_id = :sid AND tenant_id = :thex";
constexpr std::string_view kInsertLink =
    "INSERT INTO nuvra_links (id, tenant_id, source_note_id, target_note_id, target_title, context, created_at) "
    "VALUES (:id, :thex, :sid, :tid, :title, :ctx, :now)";
constexpr std::string_view kResolveTitle =
    "SELECT id FROM nuvra_notes WHERE tenant_id = :thex AND deleted_at IS NULL AND lower(title) = lower(:title) "
    "LIMIT 1";
constexpr std::string_view kResolveAlias =
    "SELECT a.note_id FROM nuvra_note_aliases a JOIN nuvra_notes n ON n.id = a.note_id "
    "WHERE a.tenant_id = :thex AND lower(a.alias) = lower(:title) AND a.deleted_at IS NULL AND n.deleted_at IS NULL "
    "LIMIT 1";
// Compares the title as well as the id, so links that reached the note through an alias stay
// attached: detaching "Plan" leaves a row written [[Roadmap]] on its target. Detached rows keep
// their target_title, by which kAttach can find them later.
constexpr std::string_view kDetach =
    "UPDATE nuvra_links SET target_note_id = NULL "
    "WHERE tenant_id = :thex AND target_note_id = :nid AND lower(target_title) = lower(:title)";
// Touches unresolved rows only, so a link already pointing at another note of the same title is
// not taken from it.
constexpr std::string_view kAttach =
    "UPDATE nuvra_links SET target_note_id = :nid "
    "WHERE tenant_id = :thex AND target_note_id IS NULL AND lower(target_title) = lower(:title)";
// The second half of the OR catches a [[Plan]] written before the note "Plan" existed: its row has
// no target, yet its title matches. A row resolved to a different note of that title is left out.
// created_at is the time of the source's last rebuild, not that of the link's first writing.
constexpr std::string_view kBacklinks =
    "SELECT l.id, l.source_note_id, src.title, l.target_title, l.context, l.created_at "
    "FROM nuvra_links l JOIN nuvra_notes src ON src.id = l.source_note_id "
    "WHERE l.tenant_id = :thex AND src.deleted_at IS NULL "
    "AND (l.target_note_id = :nid OR (l.target_note_id IS NULL AND lower(l.target_title) = lower(:title))) "
    "ORDER BY l.created_at DESC";
// Within one expansion the rows come in the order the links were written (text order of each
// source), which keeps the walk's output stable from one call to the next.
constexpr std::string_view kOutgoing =
    "SELECT n.id, n.title FROM nuvra_links l JOIN nuvra_notes n ON n.id = l.target_note_id "
    "WHERE l.tenant_id = :thex AND l.source_note_id = :cid AND n.deleted_at IS NULL ORDER BY l.rowid";
constexpr std::string_view kIncoming =
    "SELECT n.id, n.title FROM nuvra_links l JOIN nuvra_notes n ON n.id = l.source_note_id "
    "WHERE l.tenant_id = :thex AND l.target_note_id = :cid AND n.deleted_at IS NULL ORDER BY l.rowid";
// DISTINCT is needed because a row stands for one occurrence: three links from A to B give one
// edge, while A to B and B to A remain two.
constexpr std::string_view kAllLinks =
    "SELECT DISTINCT l.source_note_id, l.target_note_id FROM nuvra_links l "
    "JOIN nuvra_notes src ON src.id = l.source_note_id JOIN nuvra_notes tgt ON tgt.id = l.target_note_id "
    "WHERE l.tenant_id = :thex AND l.target_note_id IS NOT NULL AND src.deleted_at IS NULL AND tgt.deleted_at IS NULL";

Expected<std::pair<std::string, std::string>, AppError> id_and_title(const db::Row& row) {
  auto id = row.try_text(0);
  if (!id) return std::unexpected(id.error());
  auto title = row.try_text(1);
  if (!title) return std::unexpected(title.error());
  return std::pair{std::move(*id), std::move(*title)};
}

}  // namespace

Result<std::optional<std::string>> resolve_title_to_id(TenantScopedConn& conn, std::string_view title) {
  const db::Params params{{":title", title}};
  auto text0 = [](const db::Row& r) { return r.try_text(0); };
  VX_TRY(std::optional<std::string> by_title, to_store(conn.query_one(kResolveTitle, params, text0)));
  if (by_title) return by_title;
  return to_store(conn.query_one(kResolveAlias, params, text0));
}

Result<void> rebuild_note_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown) {
  VX_TRY(WriteScope scope, to_store(WriteScope::open(conn.connection())));
  VX_CHECK(to_store(conn.execute(kDeleteLinks, {{":sid", source_note_id}})));

  const auto refs = extract_wikilinks(markdown);
  if (!refs.empty()) {
    // One prepared insert for every link: what stays the same (the tenant with it) is bound once,
    // and each row binds only its own four values, by position.
    VX_TRY(db::CachedStatement insert,
           to_store(conn.prepare_bound(kInsertLink, {{":sid", source_note_id}, {":now", now_epoch_ms()}})));
    const int at_id = insert->parameter_index(":id"), at_tid = insert->parameter_index(":tid"),
              at_title = insert->parameter_index(":title"), at_ctx = insert->parameter_index(":ctx");
    // Inside this write nothing else can change the titles or aliases, so a target repeated in
    // one text is resolved once — keyed as the database's lower() folds (A-Z only), so that targets
    // it cannot tell apart share one resolution.
    std::unordered_map<std::string, std::optional<std::string>> resolved;
    for (const auto& ref : refs) {
      // [[Plan]], [[plan]], [[Étapes]] and [[étapes]] make four rows but three lookups, since É is
      // not folded. A target that matches no note is remembered as well, so it too is looked up
      // once.
      auto key = ascii_lower(ref.target);
      auto it = resolved.find(key);
      if (it == resolved.end()) {
        VX_TRY(std::optional<std::string> target, resolve_title_to_id(conn, ref.target));
        it = resolved.emplace(std::move(key), std::move(target)).first;
      }
      // SQLite refuses to bind on a statement that has run and not been reset; a reset keeps the
      // values already bound, so the source, time and tenant carry over.
      insert->reset();
      VX_CHECK(to_store(insert->bind_text(at_id, new_uuid_v7_hex())));
      // The null must be bound explicitly: the value left from the previous row would otherwise
      // make an unresolved link point at that row's note.
      VX_CHECK(to_store(it->second ? insert->bind_text(at_tid, *it->second) : insert->bind(at_tid, nullptr)));
      VX_CHECK(to_store(insert->bind_text(at_title, ref.target)));
      VX_CHECK(to_store(insert->bind_text(at_ctx, ref.context)));
      VX_CHECK(to_store(insert->run_no_rows()));
    }
  }
  return to_store(scope.commit());
}

Result<void> retarget_title_links(TenantScopedConn& conn, std::string_view title, std::string_view note_id,
                                  bool attach) {
  auto r = conn.execute(attach ? kAttach : kDetach, {{":nid", note_id}, {":title", title}});
  if (!r) return std::unexpected(store_error_from_app_error(r.error()));
  return {};
}

Expected<Backlink, AppError> next_backlink_row(const db::Row& row) {
  Backlink b;
  auto link_id = row.try_text(0);
  if (!link_id) return std::unexpected(link_id.error());
  b.link_id = std::move(*link_id);
  auto source = row.try_text(1);
  if (!source) return std::unexpected(source.error());
  b.source_note_id = std::move(*source);
  auto source_title = row.try_text(2);
  if (!source_title) return std::unexpected(source_title.error());
  b.source_title = std::move(*source_title);
  auto target_title = row.try_text(3);
  if (!target_title) return std::unexpected(target_title.error());
  b.target_title = std::move(*target_title);
  auto context = row.try_opt_text(4);
  if (!context) return std::unexpected(context.error());
  b.context = std::move(*context);
  auto created = row.try_int64(5);
  if (!created) return std::unexpected(created.error());
  b.created_at = *created;
  return b;
}

Result<std::vector<Backlink>> list_backlinks(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  // Read first for the note's current title, which the query needs to match unresolved rows.
  VX_TRY(std::optional<Note> note, get_note(conn, note_id));
  if (!note) return std::unexpected(StoreError::not_found(std::string(note_id)));
  return to_store(conn.query_all(kBacklinks, {{":nid", note_id}, {":title", note->title}}, next_backlink_row));
}

// Marks a note as visited when it is found, not when it is expanded, so repeated links report it
// once; the start is marked beforehand and is not reported. With links A to B, B to A and C to B,
// a walk from A to depth 2 gives B at depth 1 as outgoing, then C at depth 2 as incoming, the
// direction being seen from B. An id without links gives an empty list, not NotFound.
Result<std::vector<NoteNeighbor>> list_neighbors(TenantScopedConn& conn, std::string_view note_id,
                                                 std::int64_t max_depth) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  const std::int64_t limit = std::clamp<std::int64_t>(max_depth, 1, 2);

  std::unordered_set<std::string> visited{std::string(note_id)};
  std::deque<std::pair<std::string, std::int64_t>> queue{{std::string(note_id), 0}};
  std::vector<NoteNeighbor> out;

  while (!queue.empty()) {
    auto [id, depth] = std::move(queue.front());
    queue.pop_front();
    // Notes at the limit are queued but not expanded: with a limit of 1, only the start is
    // queried.
    if (depth >= limit) continue;
    // Outgoing links first: a note linked both ways from `id` is reported as outgoing.
    for (auto [sql, direction] :
         {std::pair{kOutgoing, NeighborDirection::Outgoing}, std::pair{kIncoming, NeighborDirection::Incoming}}) {
      VX_TRY(auto rows, to_store(conn.query_all(sql, {{":cid", id}}, id_and_title)));
      for (auto& [nid, title] : rows) {
        if (!visited.insert(nid).second) continue;
        out.push_back({nid, std::move(title), depth + 1, direction});
        // Moved last, since the set and the result above each take a copy of the id.
        queue.emplace_back(std::move(nid), depth + 1);
      }
    }
  }
  return out;
}

Result<std::vector<LinkEdge>> list_all_links(TenantScopedConn& conn) {
  return to_store(conn.query_all(kAllLinks, {}, [](const db::Row& r) -> Expected<LinkEdge, AppError> {
    auto s = r.try_text(0);
    if (!s) return std::unexpected(s.error());
    auto t = r.try_text(1);
    if (!t) return std::unexpected(t.error());
    return LinkEdge{std::move(*s), std::move(*t)};
  }));
}

}  // namespace vx::nuvra
