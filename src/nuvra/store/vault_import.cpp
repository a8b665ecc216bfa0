#include "nuvra/store/vault_import.hpp"

#include <algorithm>
#include <array>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "nuvra/store/attachments.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

namespace {

constexpr std::size_t kProgressEvery = 250;
constexpr std::size_t kMaxMissingTargets = 100;
// New notes written by one statement.
constexpr std::size_t kBatch = 100;

struct Found {
  std::string rel_path;
  std::string note_id;
  std::string hash;
  bool deleted = false;
  bool exists = false;
};

// A deleted_at that is there: the note is in the trash.
bool in_trash(db::RowReader& r, int i) { return r.opt_int64(i).has_value(); }

// What the folder made before, by file: the note (if still there), whether it is in the trash,
// and the hash of what its file gave.
const auto kFoundRow =
    db::row_shape<Found>(db::col("s.rel_path", &Found::rel_path), db::col("s.note_id", &Found::note_id),
                         db::col("s.content_hash", &Found::hash), db::col("n.deleted_at", &Found::deleted, in_trash),
                         db::col("n.id IS NOT NULL AS note_exists", &Found::exists));
const std::string kSourcesOf = fmt::format(
    "SELECT {} FROM nuvra_note_sources s "
    "LEFT JOIN nuvra_notes n ON n.id = s.note_id AND n.tenant_id = s.tenant_id "
    "WHERE s.tenant_id = :thex AND s.origin = :origin",
    kFoundRow.list());
const std::string kLiveAliases = fmt::format(
    "SELECT {} FROM nuvra_note_aliases WHERE tenant_id = :thex AND deleted_at IS NULL", kAliasOwnerRow.list());
constexpr std::string_view kRemovedAliases =
    "SELECT alias FROM nuvra_note_aliases WHERE tenant_id = :thex AND deleted_at IS NOT NULL";
constexpr std::string_view kUpdateNote =
    "UPDATE nuvra_notes SET title = :title, content_md = :md, content_text = :text, "
    "created_at = coalesce(:created, created_at), updated_at = :updated, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex";
constexpr std::string_view kUpsertSource =
    "INSERT INTO nuvra_note_sources (tenant_id, note_id, origin, rel_path, content_hash, imported_at) "
    "VALUES (:thex, :nid, :origin, :rel, :hash, :now) ON CONFLICT (tenant_id, origin, rel_path) DO UPDATE SET "
    "note_id = excluded.note_id, content_hash = excluded.content_hash, imported_at = excluded.imported_at";
// A link row that reaches no note.
struct DanglingLink {
  std::string id;
  std::string source_note_id;
  std::string target_title;
};
const auto kDanglingRow = db::row_shape<DanglingLink>(db::col("id", &DanglingLink::id),
                                                      db::col("source_note_id", &DanglingLink::source_note_id),
                                                      db::col("target_title", &DanglingLink::target_title));
const std::string kDanglingLinks =
    fmt::format("SELECT {} FROM nuvra_links WHERE tenant_id = :thex AND target_note_id IS NULL", kDanglingRow.list());
constexpr std::string_view kAttachLink =
    "UPDATE nuvra_links SET target_note_id = :nid WHERE id = :id AND tenant_id = :thex";
// The links of the folder's notes, from its sources through each note's links: whether each
// reached a note, and the title of each that did not.
struct FolderLink {
  bool resolved = false;
  std::optional<std::string> missing_title;  // the target of one that did not
};
const auto kFolderLinkRow = db::row_shape<FolderLink>(
    db::col("l.target_note_id IS NOT NULL AS resolved", &FolderLink::resolved),
    db::col("CASE WHEN l.target_note_id IS NULL THEN l.target_title END AS missing_title", &FolderLink::missing_title));
const std::string kFolderLinks = fmt::format(
    "SELECT {} "
    "FROM nuvra_note_sources s JOIN nuvra_links l INDEXED BY idx_nuvra_links_source ON l.source_note_id = s.note_id "
    "WHERE s.tenant_id = :thex AND s.origin = :origin AND l.tenant_id = :thex",
    kFolderLinkRow.list());

struct Written {
  std::string id;
  std::string title;
  std::vector<std::string> aliases;
  std::string markdown;
  bool fresh = false;
  const std::vector<WikilinkRef>* wikilinks = nullptr;  // a new note's, as the file was read
};

// Rows of one table written many to a statement. Each row opens with the values all rows share,
// bound by name (`shared`: "(:thex, :now, " with `shared_names` distinct names in it, so that they
// take the first positions), then its own `width` values, bound by position. Rows wait until a
// statement's worth is there; finish() writes the rest.
class RowBatch {
 public:
  static constexpr std::size_t kRows = 100;

  RowBatch(std::string head, std::string shared, int shared_names, int width, std::string tail)
      : head_(std::move(head)),
        shared_(std::move(shared)),
        tail_(std::move(tail)),
        first_(shared_names + 1),
        width_(width) {}

  Result<void> add(TenantScopedConn& conn, const db::Params& shared, std::vector<db::Value> row) {
    rows_.push_back(std::move(row));
    return rows_.size() == kRows ? write(conn, shared) : Result<void>{};
  }

  Result<void> finish(TenantScopedConn& conn, const db::Params& shared) {
    return rows_.empty() ? Result<void>{} : write(conn, shared);
  }

 private:
  std::string sql_for(std::size_t n) const {
    std::string sql = head_;
    int at = first_;
    for (std::size_t k = 0; k < n; ++k) {
      if (k) sql += ", ";
      sql += shared_;
      for (int c = 0; c < width_; ++c) sql += fmt::format("{}?{}", c ? ", " : "", at++);
      sql += ')';
    }
    return sql + tail_;
  }

  Result<void> write(TenantScopedConn& conn, const db::Params& shared) {
    if (rows_.size() == kRows && full_.empty()) full_ = sql_for(kRows);
    const std::string sql = rows_.size() == kRows ? full_ : sql_for(rows_.size());
    VX_TRY(db::CachedStatement st, from_app<StoreError>(conn.prepare_bound(sql, shared)));
    int at = first_;
    for (const auto& row : rows_) {
      for (const auto& v : row) VX_CHECK(from_app<StoreError>(st->bind(at++, v)));
    }
    VX_CHECK(from_app<StoreError>(st->run_no_rows()));
    rows_.clear();
    return {};
  }

  std::string head_, shared_, tail_, full_;
  int first_, width_;
  std::vector<std::vector<db::Value>> rows_;
};

void issue(NoteImportReport& report, const std::string& path, std::string_view why,
           std::optional<std::string> detail = std::nullopt) {
  report.issues.push_back({path, std::string(why), std::move(detail)});
}

// The writes of one import: the statements prepared once, what the tenant's aliases are now.
class Importer {
 public:
  Importer(TenantScopedConn& conn, std::string origin, NoteImportReport& report)
      : conn_(conn), origin_(std::move(origin)), report_(report) {}

  Result<void> start() {
    VX_TRY(dev_, from_app<StoreError>(conn_.device_id_hex()));
    now_ = now_epoch_ms();
    VX_TRY(auto rows, from_app<StoreError>(conn_.query_all(kSourcesOf, {{":origin", origin_}}, kFoundRow)));
    for (auto& f : rows) {
      std::string rel = f.rel_path;
      known_.emplace(std::move(rel), std::move(f));
    }
    VX_TRY(auto aliases, from_app<StoreError>(conn_.query_all(kLiveAliases, {}, kAliasOwnerRow)));
    for (auto& a : aliases) alias_owner_.emplace(ascii_lower(a.alias), std::move(a.note_id));
    VX_TRY(auto removed,
           from_app<StoreError>(conn_.query_all(kRemovedAliases, {}, [](const db::Row& r) { return r.try_text(0); })));
    for (const auto& alias : removed) removed_aliases_.insert(ascii_lower(alias));
    return {};
  }

  Result<void> note(const GatheredNote& g) {
    const VaultNote& note = g.note;
    if (note.had_controls) issue(report_, note.rel_path, reason::kControls);
    const std::int64_t updated = note.updated_ms.value_or(g.mtime_ms);
    const auto found = known_.find(note.rel_path);
    Written w{{}, note.title, {}, note.content_md, false};
    if (found != known_.end() && found->second.exists) {
      if (found->second.deleted) {
        issue(report_, note.rel_path, reason::kInTrash);
        return {};
      }
      if (found->second.hash == g.hash) {
        ++report_.unchanged;
        return {};
      }
      w.id = found->second.note_id;
      VX_CHECK(update(g, w.id, updated));
      ++report_.updated;
    } else {
      // New notes go in by batches (insert_new): one statement for many rows.
      pending_.push_back({&g, new_uuid_v7_hex(), note.created_ms.value_or(std::min(g.mtime_ms, updated)), updated});
      ++report_.created;
      return pending_.size() == kBatch ? insert_new() : Result<void>{};
    }
    VX_CHECK(source(w.id, note.rel_path, g.hash));
    written_.push_back(std::move(w));
    return {};
  }

  // The new notes waiting, in one statement, then what goes with each: its tags, aliases, files
  // and source. One statement for many rows: the full-text index takes them in one go, where a
  // statement per row would have it write its pending terms out each time.
  Result<void> insert_new() {
    if (pending_.empty()) return {};
    const std::size_t n = pending_.size();
    auto& sql = batch_sql_[n];
    if (sql.empty()) {
      sql =
          "WITH t(x) AS (SELECT :thex) INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, "
          "color_id, color_hex, created_at, updated_at, deleted_at, device_id) SELECT column1, (SELECT x FROM t), "
          "column2, column3, column7, NULL, NULL, column4, column5, NULL, column6 FROM (VALUES ";
      for (std::size_t k = 0; k < n; ++k) {
        const std::size_t at = 2 + 7 * k;
        sql += fmt::format("{}(?{}, ?{}, ?{}, ?{}, ?{}, ?{}, ?{})", k ? ", " : "", at, at + 1, at + 2, at + 3, at + 4,
                           at + 5, at + 6);
      }
      sql += ")";
    }
    VX_TRY(db::CachedStatement insert, from_app<StoreError>(conn_.prepare_bound(sql, {})));
    for (std::size_t k = 0; k < n; ++k) {
      const auto& p = pending_[k];
      const int at = static_cast<int>(2 + 7 * k);
      VX_CHECK(from_app<StoreError>(insert->bind_text(at, p.id)));
      VX_CHECK(from_app<StoreError>(insert->bind_text(at + 1, p.gathered->note.title)));
      VX_CHECK(from_app<StoreError>(insert->bind_text(at + 2, p.gathered->note.content_md)));
      VX_CHECK(from_app<StoreError>(insert->bind(at + 3, p.created)));
      VX_CHECK(from_app<StoreError>(insert->bind(at + 4, p.updated)));
      VX_CHECK(from_app<StoreError>(insert->bind_text(at + 5, dev_)));
      VX_CHECK(from_app<StoreError>(insert->bind_text(at + 6, p.gathered->note.content_text)));
    }
    VX_CHECK(from_app<StoreError>(insert->run_no_rows()));
    for (const auto& p : pending_) {
      const GatheredNote& g = *p.gathered;
      Written w{p.id, g.note.title, {}, g.note.content_md, true, &g.note.wikilinks};
      VX_CHECK(new_labels(w.id, g.note, w.aliases));
      if (!g.attachments.empty()) VX_CHECK(replace_attachments(conn_, w.id, contents_of(g)));
      VX_CHECK(sources_.add(conn_, source_names(), {w.id, g.note.rel_path, g.hash}));
      written_.push_back(std::move(w));
    }
    pending_.clear();
    return {};
  }

  // The rows still waiting in the batches: what the links' resolution reads must be written.
  Result<void> finish_rows() {
    VX_CHECK(insert_new());
    VX_CHECK(tags_.finish(conn_, label_names()));
    VX_CHECK(aliases_.finish(conn_, label_names()));
    return sources_.finish(conn_, source_names());
  }

  // Every note of the folder is in: now each link can find its note, whatever the files' order.
  Result<void> links(const OnProgress& progress) {
    VX_CHECK(finish_rows());
    VX_TRY(LinkIndex index, LinkIndex::load(conn_));
    std::size_t done = 0;
    for (const auto& w : written_) {
      if (progress && done % kProgressEvery == 0) progress("links", done, written_.size());
      ++done;
      if (!w.fresh) {
        VX_CHECK(write_note_links(conn_, w.id, w.markdown, index, false));
        continue;
      }
      // A new note has no links yet: its rows join the batch, in the order of its text.
      const auto source = index.source_of(w.id);
      const std::int64_t now = now_epoch_ms();
      for (const auto& ref : *w.wikilinks) {
        VX_CHECK(
            links_.add(conn_, {}, {new_uuid_v7_hex(), w.id, index.resolve(ref, source), ref.target, ref.context, now}));
      }
    }
    VX_CHECK(links_.finish(conn_, {}));
    // Links written earlier in other notes, left without a note, that name a new title or alias.
    std::unordered_map<std::string, std::string> named;
    std::unordered_set<std::string> ids;
    for (const auto& w : written_) {
      ids.insert(w.id);
      named.emplace(ascii_lower(w.title), w.id);
    }
    for (const auto& w : written_) {
      for (const auto& a : w.aliases) named.emplace(ascii_lower(a), w.id);
    }
    VX_TRY(auto dangling, from_app<StoreError>(conn_.query_all(kDanglingLinks, {}, kDanglingRow)));
    for (const auto& [link, source, title] : dangling) {
      if (ids.contains(source)) continue;
      if (auto n = named.find(ascii_lower(title)); n != named.end()) {
        VX_CHECK(from_app<StoreError>(conn_.execute(kAttachLink, {{":nid", n->second}, {":id", link}})));
      }
    }
    if (progress) progress("links", written_.size(), written_.size());
    return {};
  }

 private:
  static std::vector<AttachmentContent> contents_of(const GatheredNote& g) {
    std::vector<AttachmentContent> out;
    for (const auto& [name, file] : g.attachments) out.push_back({name, file->media_type, file->hash, file->data});
    return out;
  }

  Result<void> source(const std::string& id, const std::string& rel_path, const std::string& hash) {
    VX_CHECK(from_app<StoreError>(conn_.execute(
        kUpsertSource, {{":nid", id}, {":origin", origin_}, {":rel", rel_path}, {":hash", hash}, {":now", now_}})));
    return {};
  }

  // Whether the tag fits a note; reported when it does not.
  bool tag_fits(const VaultNote& note, const std::string& tag) {
    if (tag.size() <= kMaxTagBytes) return true;
    issue(report_, note.rel_path, reason::kTagTooLong, tag);
    return false;
  }

  // Whether the alias can go on the note `id` (no other live note holds it), and then taken for
  // it; reported when it cannot.
  bool claim_alias(const VaultNote& note, const std::string& id, const std::string& alias) {
    auto& owner = alias_owner_[ascii_lower(alias)];
    if ((!owner.empty() && owner != id) || alias.size() > kMaxAliasBytes) {
      issue(report_, note.rel_path, reason::kAliasTaken, alias);
      return false;
    }
    owner = id;
    return true;
  }

  db::Params label_names() const { return {{":now", now_}, {":dev", dev_}}; }
  db::Params source_names() const { return {{":origin", origin_}, {":now", now_}}; }

  // A new note's tags and aliases: nothing to remove, and no removed tag of its own to bring back
  // (the note is new), so they go in by batches. An alias removed earlier, from whichever note,
  // comes back through put_alias instead.
  Result<void> new_labels(const std::string& id, const VaultNote& note, std::vector<std::string>& kept) {
    for (const auto& t : note.tags) {
      if (!tag_fits(note, t)) continue;
      VX_CHECK(tags_.add(conn_, label_names(), {new_uuid_v7_hex(), id, t}));
    }
    for (const auto& a : note.aliases) {
      if (!claim_alias(note, id, a)) continue;
      if (removed_aliases_.contains(ascii_lower(a))) {
        VX_CHECK(put_alias(conn_, id, a, dev_, now_));
      } else {
        VX_CHECK(aliases_.add(conn_, label_names(), {new_uuid_v7_hex(), id, a}));
      }
      kept.push_back(a);
    }
    return {};
  }

  // A note whose file changed: set to what the file says now, tags and aliases exactly.
  Result<void> update(const GatheredNote& g, const std::string& id, std::int64_t updated) {
    const VaultNote& note = g.note;
    VX_TRY(std::optional<Note> before, get_note(conn_, id));
    VX_CHECK(from_app<StoreError>(conn_.execute(kUpdateNote, {{":title", note.title},
                                                              {":md", note.content_md},
                                                              {":text", note.content_text},
                                                              {":created", note.created_ms},
                                                              {":updated", updated},
                                                              {":dev", dev_},
                                                              {":id", id}})));
    // A new title: the links that reached the note by its old one no longer do.
    if (before && before->title != note.title) VX_CHECK(retarget_title_links(conn_, before->title, id, false));

    std::unordered_set<std::string> wanted;
    for (const auto& t : note.tags) wanted.insert(ascii_lower(t));
    VX_TRY(std::vector<NoteTag> tags, list_tags_for_note(conn_, id));
    for (const auto& t : tags) {
      if (!wanted.contains(ascii_lower(t.tag))) VX_CHECK(remove_tag(conn_, id, t.tag));
    }
    for (const auto& t : note.tags) {
      if (tag_fits(note, t)) VX_CHECK(add_tag(conn_, id, t));
    }

    wanted.clear();
    for (const auto& a : note.aliases) wanted.insert(ascii_lower(a));
    VX_TRY(std::vector<NoteAlias> aliases, list_aliases_for_note(conn_, id));
    for (const auto& a : aliases) {
      if (wanted.contains(ascii_lower(a.alias))) continue;
      VX_CHECK(remove_alias(conn_, id, a.alias));
      alias_owner_.erase(ascii_lower(a.alias));
      removed_aliases_.insert(ascii_lower(a.alias));
    }
    for (const auto& a : note.aliases) {
      if (claim_alias(note, id, a)) VX_CHECK(add_alias(conn_, id, a));
    }
    return replace_attachments(conn_, id, contents_of(g));
  }

  TenantScopedConn& conn_;
  std::string origin_;
  NoteImportReport& report_;
  std::string dev_;
  std::int64_t now_ = 0;
  std::unordered_map<std::string, Found> known_;
  std::unordered_map<std::string, std::string> alias_owner_;  // lower(alias) -> note, live ones
  std::unordered_set<std::string> removed_aliases_;             // lower(alias), removed ones
  RowBatch tags_{"INSERT OR IGNORE INTO nuvra_note_tags (tenant_id, created_at, device_id, id, note_id, tag) VALUES ",
                 "(:thex, :now, :dev, ", 3, 3, ""};
  RowBatch aliases_{
      "INSERT OR IGNORE INTO nuvra_note_aliases (tenant_id, created_at, device_id, id, note_id, alias) VALUES ",
      "(:thex, :now, :dev, ", 3, 3, ""};
  RowBatch links_{
      "INSERT INTO nuvra_links (tenant_id, id, source_note_id, target_note_id, target_title, context, created_at) "
      "VALUES ",
      "(:thex, ", 1, 6, ""};
  RowBatch sources_{
      "INSERT INTO nuvra_note_sources (tenant_id, origin, imported_at, note_id, rel_path, content_hash) VALUES ",
      "(:thex, :origin, :now, ", 3, 3,
      " ON CONFLICT (tenant_id, origin, rel_path) DO UPDATE SET note_id = excluded.note_id, "
      "content_hash = excluded.content_hash, imported_at = excluded.imported_at"};
  std::vector<Written> written_;
  struct Pending {
    const GatheredNote* gathered;
    std::string id;
    std::int64_t created;
    std::int64_t updated;
  };
  std::vector<Pending> pending_;
  std::unordered_map<std::size_t, std::string> batch_sql_;  // by row count
};

}  // namespace

Result<NoteImportReport> store_gathered(TenantScopedConn& conn, GatheredFolder folder, const OnProgress& progress) {
  NoteImportReport report;
  report.folder = folder.origin;
  report.files = static_cast<std::int64_t>(folder.note_files);
  report.issues = std::move(folder.issues);

  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  Importer importer(conn, folder.origin, report);
  VX_CHECK(importer.start());
  std::size_t done = 0;
  for (const auto& g : folder.notes) {
    if (progress && done % kProgressEvery == 0) progress("write", done, folder.notes.size());
    ++done;
    VX_CHECK(importer.note(g));
  }
  if (progress) progress("write", folder.notes.size(), folder.notes.size());
  VX_CHECK(importer.links(progress));

  std::set<std::string> missing;
  VX_CHECK(from_app<StoreError>(
      conn.query(kFolderLinks, {{":origin", folder.origin}}, [&](const db::Row& r) -> Expected<void, AppError> {
        VX_TRY(FolderLink link, kFolderLinkRow.read(r));
        ++report.links;
        if (link.resolved) ++report.links_resolved;
        else if (link.missing_title) missing.insert(std::move(*link.missing_title));
        return {};
      })));
  for (auto& m : missing) {
    if (report.missing_targets.size() == kMaxMissingTargets) break;
    report.missing_targets.push_back(m);
  }
  for (const auto& g : folder.notes) report.attachments += static_cast<std::int64_t>(g.attachments.size());
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return report;
}

Result<NoteImportReport> import_folder(TenantScopedConn& conn, const std::string& path, const StorageState& storage,
                                       const TransferLimits& limits, const OnProgress& progress) {
  VX_TRY(ChosenFolder folder, ChosenFolder::open(path, storage));
  VX_TRY(GatheredFolder gathered, gather_folder(folder, limits, progress));
  return store_gathered(conn, std::move(gathered), progress);
}

}  // namespace vx::nuvra
