#include "nuvra/store/links.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/transfer/vault.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

namespace {

constexpr std::string_view kDeleteLinks = "DELETE FROM nuvra_links WHERE source_note_id = :sid AND tenant_id = :thex";
constexpr std::string_view kInsertLink =
    "INSERT INTO nuvra_links (id, tenant_id, source_note_id, target_note_id, target_title, context, created_at) "
    "VALUES (:id, :thex, :sid, :tid, :title, :ctx, :now)";
// A note answering to a title: its id and title, and the place it was brought in from.
const auto kTitledRow =
    db::row_shape<TitledNote>(db::col("id", &TitledNote::id), db::col("title", &TitledNote::title),
                              db::col("s.origin", &TitledNote::origin), db::col("s.rel_path", &TitledNote::rel_path));
const auto kSourceRow =
    db::row_shape<LinkSource>(db::col("origin", &LinkSource::origin), db::col("rel_path", &LinkSource::rel_path));
const auto kBacklinkRow = db::row_shape<Backlink>(
    db::col("id", &Backlink::link_id), db::col("source_note_id", &Backlink::source_note_id),
    db::col("src.title", &Backlink::source_title), db::col("target_title", &Backlink::target_title),
    db::col("context", &Backlink::context), db::col("created_at", &Backlink::created_at));
// A note reached by a link; the walk fills in the rest.
const auto kNeighborRow =
    db::row_shape<NoteNeighbor>(db::col("id", &NoteNeighbor::note_id), db::col("title", &NoteNeighbor::title));
const auto kEdgeRow = db::row_shape<LinkEdge>(db::col("source_note_id", &LinkEdge::source_note_id),
                                              db::col("target_note_id", &LinkEdge::target_note_id));

constexpr std::string_view kResolveTitle =
    "SELECT id FROM nuvra_notes WHERE tenant_id = :thex AND deleted_at IS NULL AND lower(title) = lower(:title) "
    "LIMIT 1";
// Notes sharing a title: the oldest first, each with the folder it was brought in from, if any.
// Sources are joined by the note's id alone (ids are unique across tenants, and a source names a
// note of its own tenant), so that the lookup goes through the note's index, not the tenant's rows.
const std::string kResolveTitles = fmt::format(
    "SELECT {} FROM nuvra_notes n "
    "LEFT JOIN nuvra_note_sources s INDEXED BY idx_nuvra_note_sources_note ON s.note_id = n.id "
    "WHERE n.tenant_id = :thex AND n.deleted_at IS NULL AND lower(n.title) = lower(:title) "
    "ORDER BY n.created_at, n.id LIMIT 64",
    kTitledRow.list("n"));
const std::string kSourceOf = fmt::format(
    "SELECT {} FROM nuvra_note_sources WHERE tenant_id = :thex AND note_id = :sid LIMIT 1", kSourceRow.list());
constexpr std::string_view kResolvePath =
    "SELECT s.note_id FROM nuvra_note_sources s JOIN nuvra_notes n ON n.id = s.note_id "
    "WHERE s.tenant_id = :thex AND s.origin = :origin AND lower(s.rel_path) = lower(:path) AND n.deleted_at IS NULL "
    "LIMIT 1";
// Every live note's title and place, and every live alias of a live note, for LinkIndex: in the
// order the single lookups above take them.
const std::string kIndexTitles = fmt::format(
    "SELECT {} FROM nuvra_notes n "
    "LEFT JOIN nuvra_note_sources s INDEXED BY idx_nuvra_note_sources_note ON s.note_id = n.id "
    "WHERE n.tenant_id = :thex AND n.deleted_at IS NULL ORDER BY n.created_at, n.id",
    kTitledRow.list("n"));
const std::string kIndexAliases = fmt::format(
    "SELECT {} FROM nuvra_note_aliases a JOIN nuvra_notes n ON n.id = a.note_id "
    "WHERE a.tenant_id = :thex AND a.deleted_at IS NULL AND n.deleted_at IS NULL",
    kAliasOwnerRow.list("a"));
constexpr std::string_view kResolveAlias =
    "SELECT a.note_id FROM nuvra_note_aliases a JOIN nuvra_notes n ON n.id = a.note_id "
    "WHERE a.tenant_id = :thex AND lower(a.alias) = lower(:title) AND a.deleted_at IS NULL AND n.deleted_at IS NULL "
    "LIMIT 1";
constexpr std::string_view kDetach =
    "UPDATE nuvra_links SET target_note_id = NULL "
    "WHERE tenant_id = :thex AND target_note_id = :nid AND lower(target_title) = lower(:title)";
constexpr std::string_view kAttach =
    "UPDATE nuvra_links SET target_note_id = :nid "
    "WHERE tenant_id = :thex AND target_note_id IS NULL AND lower(target_title) = lower(:title)";
const std::string kBacklinks = fmt::format(
    "SELECT {} FROM nuvra_links l JOIN nuvra_notes src ON src.id = l.source_note_id "
    "WHERE l.tenant_id = :thex AND src.deleted_at IS NULL "
    "AND (l.target_note_id = :nid OR (l.target_note_id IS NULL AND lower(l.target_title) = lower(:title))) "
    "ORDER BY l.created_at DESC",
    kBacklinkRow.list("l"));
// Within one expansion the rows come in the order the links were written (text order of each
// source), which keeps the walk's output stable from one call to the next.
const std::string kOutgoing = fmt::format(
    "SELECT {} FROM nuvra_links l JOIN nuvra_notes n ON n.id = l.target_note_id "
    "WHERE l.tenant_id = :thex AND l.source_note_id = :cid AND n.deleted_at IS NULL ORDER BY l.rowid",
    kNeighborRow.list("n"));
const std::string kIncoming = fmt::format(
    "SELECT {} FROM nuvra_links l JOIN nuvra_notes n ON n.id = l.source_note_id "
    "WHERE l.tenant_id = :thex AND l.target_note_id = :cid AND n.deleted_at IS NULL ORDER BY l.rowid",
    kNeighborRow.list("n"));
const std::string kAllLinks = fmt::format(
    "SELECT DISTINCT {} FROM nuvra_links l "
    "JOIN nuvra_notes src ON src.id = l.source_note_id JOIN nuvra_notes tgt ON tgt.id = l.target_note_id "
    "WHERE l.tenant_id = :thex AND l.target_note_id IS NOT NULL AND src.deleted_at IS NULL AND tgt.deleted_at IS NULL",
    kEdgeRow.list("l"));

std::string_view folder_of(std::string_view rel_path) {
  const auto slash = rel_path.rfind('/');
  return slash == std::string_view::npos ? std::string_view{} : rel_path.substr(0, slash);
}

// Of the notes answering to a title (oldest first), the one a note placed at `source` names: when
// there are several, the one beside it in the folder it came from, else one of the same folder
// tree, else the oldest.
const std::string& pick_titled(const std::vector<TitledNote>& titled, const std::optional<LinkSource>& source) {
  const TitledNote* pick = &titled.front();
  if (titled.size() == 1 || !source) return pick->id;
  int best = 0;
  for (const auto& p : titled) {
    const bool same_origin = p.origin && *p.origin == source->origin;
    const int score = same_origin && p.rel_path && folder_of(*p.rel_path) == folder_of(source->rel_path) ? 2
                      : same_origin                                                                      ? 1
                                                                                                         : 0;
    if (score > best) {
      best = score;
      pick = &p;
    }
  }
  return pick->id;
}

// The path a target holding '/' names below an imported folder.
std::string note_path_of(std::string_view target) {
  std::string path(target);
  if (!ascii_lower(path).ends_with(".md")) path += ".md";
  return path;
}

using Resolve = std::function<Result<std::optional<std::string>>(const WikilinkRef& ref)>;

// The file a Markdown link of a note placed at `source` names, below the same imported folder.
std::optional<std::string> linked_path(const WikilinkRef& ref, const std::optional<LinkSource>& source) {
  if (!ref.path || !source) return std::nullopt;
  return path_below(folder_part(source->rel_path), *ref.path);
}

// Writes the link rows of `markdown` for `source_note_id`, each target resolved once by `resolve`
// (inside the write nothing else can change the titles or aliases). The rows there are deleted
// first unless `fresh` says the note has none yet. In a write scope of its own, unless the caller
// holds one that a failure undoes whole (`own_scope` false).
Result<void> write_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown,
                         const Resolve& resolve, bool fresh, bool own_scope = true) {
  std::optional<WriteScope> scope;
  if (own_scope) {
    VX_TRY(WriteScope s, from_app<StoreError>(WriteScope::open(conn.connection())));
    scope.emplace(std::move(s));
  }
  if (!fresh) VX_CHECK(from_app<StoreError>(conn.execute(kDeleteLinks, {{":sid", source_note_id}})));

  const auto refs = extract_note_links(markdown);
  if (!refs.empty()) {
    // One prepared insert for every link: what stays the same (the tenant with it) is bound once,
    // and each row binds only its own four values, by position.
    VX_TRY(db::CachedStatement insert,
           from_app<StoreError>(conn.prepare_bound(kInsertLink, {{":sid", source_note_id}, {":now", now_epoch_ms()}})));
    const int at_id = insert->parameter_index(":id"), at_tid = insert->parameter_index(":tid"),
              at_title = insert->parameter_index(":title"), at_ctx = insert->parameter_index(":ctx");
    // A target repeated in one text is resolved once — keyed as the database's lower() folds (A-Z
    // only), so that targets it cannot tell apart share one resolution; a file named by a Markdown
    // link apart.
    std::unordered_map<std::string, std::optional<std::string>> resolved;
    for (const auto& ref : refs) {
      auto key = ascii_lower(ref.target);
      if (ref.path) key += '\0' + ascii_lower(*ref.path);
      auto it = resolved.find(key);
      if (it == resolved.end()) {
        VX_TRY(std::optional<std::string> target, resolve(ref));
        it = resolved.emplace(std::move(key), std::move(target)).first;
      }
      insert->reset();
      VX_CHECK(from_app<StoreError>(insert->bind_text(at_id, new_uuid_v7_hex())));
      VX_CHECK(
          from_app<StoreError>(it->second ? insert->bind_text(at_tid, *it->second) : insert->bind(at_tid, nullptr)));
      VX_CHECK(from_app<StoreError>(insert->bind_text(at_title, ref.target)));
      VX_CHECK(from_app<StoreError>(insert->bind_text(at_ctx, ref.context)));
      VX_CHECK(from_app<StoreError>(insert->run_no_rows()));
    }
  }
  return scope ? from_app<StoreError>(scope->commit()) : Result<void>{};
}

}  // namespace

Result<std::optional<LinkSource>> link_source_of(TenantScopedConn& conn, std::string_view note_id) {
  return from_app<StoreError>(conn.query_one(kSourceOf, {{":sid", note_id}}, kSourceRow));
}

Result<std::optional<std::string>> resolve_note_link(TenantScopedConn& conn, const WikilinkRef& ref,
                                                     const std::optional<LinkSource>& source) {
  if (auto path = linked_path(ref, source)) {
    auto text0 = [](const db::Row& r) { return r.try_text(0); };
    VX_TRY(std::optional<std::string> by_path,
           from_app<StoreError>(conn.query_one(kResolvePath, {{":origin", source->origin}, {":path", *path}}, text0)));
    if (by_path) return by_path;
  }
  return resolve_link_target(conn, ref.target, source);
}

Result<std::optional<std::string>> resolve_link_target(TenantScopedConn& conn, std::string_view target,
                                                       const std::optional<LinkSource>& source) {
  VX_TRY(std::vector<TitledNote> titled,
         from_app<StoreError>(conn.query_all(kResolveTitles, {{":title", target}}, kTitledRow)));
  if (!titled.empty()) return std::optional<std::string>(pick_titled(titled, source));
  auto text0 = [](const db::Row& r) { return r.try_text(0); };
  VX_TRY(std::optional<std::string> by_alias,
         from_app<StoreError>(conn.query_one(kResolveAlias, {{":title", target}}, text0)));
  if (by_alias || !source || target.find('/') == std::string_view::npos) return by_alias;
  // A path below the folder the linking note came from ("projets/Plan" for projets/Plan.md).
  return from_app<StoreError>(
      conn.query_one(kResolvePath, {{":origin", source->origin}, {":path", note_path_of(target)}}, text0));
}

Result<std::optional<std::string>> resolve_link_from(TenantScopedConn& conn, std::string_view source_note_id,
                                                     std::string_view target) {
  std::optional<LinkSource> source;
  if (!source_note_id.empty()) {
    VX_TRY(source, link_source_of(conn, source_note_id));
  }
  // A Markdown link's file ("Projets/Plan A.md"), as its link row resolves it.
  if (target.size() > 3 && ascii_lower(target.substr(target.size() - 3)) == ".md" &&
      target.find_first_of("|[]") == std::string_view::npos) {
    const auto slash = target.rfind('/');
    const std::string_view file = slash == std::string_view::npos ? target : target.substr(slash + 1);
    const WikilinkRef ref{
        std::string(trim_white_space(file.substr(0, file.size() - 3))), {}, {}, false, std::string(target)};
    if (!ref.target.empty()) return resolve_note_link(conn, ref, source);
  }
  const auto parts = split_wikilink(target);
  if (parts.target.empty()) return std::optional<std::string>{};
  return resolve_link_target(conn, parts.target, source);
}

Result<std::optional<std::string>> resolve_title_to_id(TenantScopedConn& conn, std::string_view title) {
  const db::Params params{{":title", title}};
  auto text0 = [](const db::Row& r) { return r.try_text(0); };
  VX_TRY(std::optional<std::string> by_title, from_app<StoreError>(conn.query_one(kResolveTitle, params, text0)));
  if (by_title) return by_title;
  return from_app<StoreError>(conn.query_one(kResolveAlias, params, text0));
}

Result<void> rebuild_note_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown) {
  // The note's place is read only when a link needs it.
  std::optional<std::optional<LinkSource>> source;
  return write_links(
      conn, source_note_id, markdown,
      [&](const WikilinkRef& ref) -> Result<std::optional<std::string>> {
        if (!source) {
          VX_TRY(std::optional<LinkSource> s, link_source_of(conn, source_note_id));
          source = std::move(s);
        }
        return resolve_note_link(conn, ref, *source);
      },
      false);
}

Result<LinkIndex> LinkIndex::load(TenantScopedConn& conn) {
  LinkIndex index;
  VX_TRY(auto notes, from_app<StoreError>(conn.query_all(kIndexTitles, {}, kTitledRow)));
  for (auto& n : notes) {
    if (n.origin && n.rel_path) {
      index.sources_.emplace(n.id, LinkSource{*n.origin, *n.rel_path});
      index.paths_.emplace(*n.origin + '\0' + ascii_lower(*n.rel_path), n.id);
    }
    auto& same = index.titles_[ascii_lower(n.title)];
    // The database's lookup reads at most 64 of them.
    if (same.size() < 64) same.push_back(std::move(n));
  }
  VX_TRY(auto aliases, from_app<StoreError>(conn.query_all(kIndexAliases, {}, kAliasOwnerRow)));
  for (auto& a : aliases) index.aliases_.emplace(ascii_lower(a.alias), std::move(a.note_id));
  return index;
}

std::optional<std::string> LinkIndex::resolve(std::string_view target, const std::optional<LinkSource>& source) const {
  const std::string key = ascii_lower(target);
  if (auto t = titles_.find(key); t != titles_.end()) return pick_titled(t->second, source);
  if (auto a = aliases_.find(key); a != aliases_.end()) return a->second;
  if (!source || target.find('/') == std::string_view::npos) return std::nullopt;
  if (auto p = paths_.find(source->origin + '\0' + ascii_lower(note_path_of(target))); p != paths_.end())
    return p->second;
  return std::nullopt;
}

std::optional<std::string> LinkIndex::resolve(const WikilinkRef& ref, const std::optional<LinkSource>& source) const {
  if (auto path = linked_path(ref, source)) {
    if (auto p = paths_.find(source->origin + '\0' + ascii_lower(*path)); p != paths_.end()) return p->second;
  }
  return resolve(ref.target, source);
}

std::optional<LinkSource> LinkIndex::source_of(const std::string& note_id) const {
  auto s = sources_.find(note_id);
  return s == sources_.end() ? std::nullopt : std::optional<LinkSource>(s->second);
}

Result<void> write_note_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown,
                              const LinkIndex& index, bool fresh) {
  const auto source = index.source_of(std::string(source_note_id));
  return write_links(
      conn, source_note_id, markdown,
      [&](const WikilinkRef& ref) -> Result<std::optional<std::string>> { return index.resolve(ref, source); }, fresh,
      false);
}

Result<void> retarget_title_links(TenantScopedConn& conn, std::string_view title, std::string_view note_id,
                                  bool attach) {
  auto r = conn.execute(attach ? kAttach : kDetach, {{":nid", note_id}, {":title", title}});
  VX_CHECK_AS(r, from_app<StoreError>);
  return {};
}

Result<std::vector<Backlink>> list_backlinks(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty note_id"));
  VX_TRY(std::optional<Note> note, get_note(conn, note_id));
  if (!note) return std::unexpected(StoreError::not_found(std::string(note_id)));
  return from_app<StoreError>(conn.query_all(kBacklinks, {{":nid", note_id}, {":title", note->title}}, kBacklinkRow));
}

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
    if (depth >= limit) continue;
    // Outgoing links first: a note linked both ways from `id` is reported as outgoing.
    using Way = std::pair<std::string_view, NeighborDirection>;
    for (auto [sql, direction] :
         {Way{kOutgoing, NeighborDirection::Outgoing}, Way{kIncoming, NeighborDirection::Incoming}}) {
      VX_TRY(auto rows, from_app<StoreError>(conn.query_all(sql, {{":cid", id}}, kNeighborRow)));
      for (auto& near : rows) {
        if (!visited.insert(near.note_id).second) continue;
        near.depth = depth + 1;
        near.direction = direction;
        if (depth > 0) near.via_note_id = id;
        queue.emplace_back(near.note_id, depth + 1);
        out.push_back(std::move(near));
      }
    }
  }
  return out;
}

Result<std::vector<LinkEdge>> list_all_links(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kAllLinks, {}, kEdgeRow));
}

}  // namespace vx::nuvra
