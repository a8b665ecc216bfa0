/*
 * Keeps notes in the database: creates, reads, lists, updates, trashes, restores and pins them for
 * one tenant. Writes that touch links (create, update, restore) run in one write scope, so that
 * the note's row, its labels and the link rows change together or not at all. Markdown is the
 * source: the plain-text copy, the link rows and any front matter labels are derived from it on
 * the way in. A delete only stamps the row, which restore clears again. A separate pass fills the
 * plain-text copy, batch by batch, for rows that have none.
 */
#include "nuvra/store/notes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/soft_delete.hpp"
#include "db/uuid.hpp"
#include "nuvra/front_matter.hpp"
#include "nuvra/note_text.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/tags.hpp"
#include "nuvra/text.hpp"

namespace vx::nuvra {

namespace {

// No condition on deleted_at: a note in the trash is found too, so get_note and update_note work
// on it as on a live one.
const std::string kSelectNote =
    fmt::format("SELECT {} FROM nuvra_notes WHERE id = :id AND tenant_id = :thex", kNoteRow.list());
const std::string kListLive = fmt::format(
    "SELECT {} FROM nuvra_notes WHERE tenant_id = :thex AND deleted_at IS NULL ORDER BY pinned DESC, updated_at DESC, "
    "id",
    kNoteRow.list());
const std::string kListDeleted = fmt::format(
    "SELECT {} FROM nuvra_notes WHERE tenant_id = :thex AND deleted_at IS NOT NULL ORDER BY deleted_at DESC, id",
    kNoteRow.list());

// The note's columns without its texts, which stay in the row's pages unread.
const auto kHeadRow = db::row_shape<NoteHead>(
    db::col("id", &NoteHead::id), db::col("title", &NoteHead::title), db::col("color_id", &NoteHead::color_id),
    db::col("created_at", &NoteHead::created_at), db::col("updated_at", &NoteHead::updated_at),
    db::col("deleted_at", &NoteHead::deleted_at), db::col("pinned", &NoteHead::pinned, lenient_pinned),
    db::col("color_hex", &NoteHead::color_hex));
// The id last in each order keeps pages apart where times are equal.
const std::string kHeadsLive = fmt::format(
    "SELECT {} FROM nuvra_notes WHERE tenant_id = :thex AND deleted_at IS NULL "
    "ORDER BY pinned DESC, updated_at DESC, id LIMIT :limit OFFSET :offset",
    kHeadRow.list());
const std::string kHeadsDeleted = fmt::format(
    "SELECT {} FROM nuvra_notes WHERE tenant_id = :thex AND deleted_at IS NOT NULL "
    "ORDER BY deleted_at DESC, id LIMIT :limit OFFSET :offset",
    kHeadRow.list());

// White space as the interface trims it, as far as the plain characters go.
constexpr std::string_view kWithoutText =
    "SELECT id FROM nuvra_notes WHERE tenant_id = :thex AND content_text IS NULL "
    "AND trim(content_md, char(32, 9, 10, 11, 12, 13)) <> '' ORDER BY updated_at, id";
// Notes saved before the core made their copy, a batch at a time, through their own index.
struct Untexted {
  std::string id;
  // Both what the copy is made from and what kSetText compares, so it must reach the UPDATE
  // unchanged.
  std::string content_md;
};
const auto kUntextedRow =
    db::row_shape<Untexted>(db::col("id", &Untexted::id), db::col("content_md", &Untexted::content_md));
// No OFFSET is needed: a row given its copy no longer matches, so the same query yields the next
// batch. Unlike kWithoutText it takes blank notes too. With INDEXED BY, SQLite refuses the
// statement if that index is gone or cannot serve it, so the index and this condition must change
// together.
const std::string kUntexted = fmt::format(
    "SELECT {} FROM nuvra_notes INDEXED BY idx_nuvra_notes_without_text "
    "WHERE tenant_id = :thex AND content_text IS NULL LIMIT :limit",
    kUntextedRow.list());
constexpr std::int64_t kTextBatch = 200;

// pinned is not listed and takes the table's default. The single :now gives both times the same
// value.
constexpr std::string_view kInsertNote =
    "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, color_id, color_hex, created_at, "
    "updated_at, deleted_at, device_id) VALUES (:id, :thex, :title, :content_md, :content_text, NULL, NULL, :now, "
    ":now, NULL, :dev)";
constexpr std::string_view kUpdateNote =
    "UPDATE nuvra_notes SET title = :title, content_md = :content_md, content_text = :content_text, "
    "color_id = :color_id, color_hex = :color_hex, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex";
// The test on content_md keeps a copy from landing on a note whose Markdown has changed since it
// was read. updated_at stays as it is, so filling in a copy does not move the note in the lists.
constexpr std::string_view kSetText =
    "UPDATE nuvra_notes SET content_text = :text WHERE id = :id AND tenant_id = :thex AND content_md = :md";
// The deleted_at test makes a second delete match no row, so the first deletion time is kept.
constexpr std::string_view kDeleteNote =
    "UPDATE nuvra_notes SET deleted_at = :now, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";
// updated_at is not reset: the note comes back with the time its deletion wrote there, or that of
// a later update made in the trash, and is sorted by it.
constexpr std::string_view kRestoreNote =
    "UPDATE nuvra_notes SET deleted_at = NULL, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex AND deleted_at IS NOT NULL";
// updated_at is left alone: pinning moves the note between the pinned and unpinned groups without
// changing its rank by time.
constexpr std::string_view kSetPinned =
    "UPDATE nuvra_notes SET pinned = :p, device_id = :dev WHERE id = :id AND tenant_id = :thex AND deleted_at IS NULL";

// The limit is in bytes, not characters, and a text of exactly that size passes.
Result<void> check_content_md(std::size_t bytes) {
  if (bytes > kMaxNoteContentBytes) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("content_md too large (max {} bytes)", kMaxNoteContentBytes)));
  }
  return {};
}

Result<void> check_content_text(std::size_t bytes) {
  if (bytes > kMaxNoteContentBytes) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("content_text too large (max {} bytes)", kMaxNoteContentBytes)));
  }
  return {};
}

Result<void> check_id(std::string_view id) { return vx::check_non_empty(id, "empty id"); }

// An absent field of a patch means "keep what is stored"; any other state replaces it by what the
// patch holds.
template <class T>
std::optional<T> patched(const Patch<T>& p, const std::optional<T>& stored) {
  if (p.is_absent()) return stored;
  return p.stored();
}

// The tags and aliases of a front matter written into the note's Markdown, when all of them can go
// on the note; otherwise none, and the block stays text for the user to correct.
Result<std::optional<SplitNote>> labels_from_markdown(TenantScopedConn& conn, std::string_view note_id,
                                                      std::string_view markdown) {
  // The block must open the text: after even one blank line it is plain Markdown. The test also
  // spares most texts the parsing and the database lookup.
  if (!markdown.starts_with("---")) return std::optional<SplitNote>{};
  SplitNote split = read_front_matter(markdown, FrontMatterKeys::Labels);
  if (!split.front.took_any) return std::optional<SplitNote>{};
  // An empty note_id stands for a note about to be created, which has no row yet.
  VX_TRY(bool fit, labels_fit(conn, note_id, split.front.tags, split.front.aliases));
  if (!fit) return std::optional<SplitNote>{};
  return std::optional<SplitNote>(std::move(split));
}

// Stops at the first label that fails; those already added are undone with the caller's write
// scope, so call it only inside one.
Result<void> add_labels(TenantScopedConn& conn, std::string_view note_id, const FrontMatter& front) {
  for (const auto& tag : front.tags) VX_CHECK(add_tag(conn, note_id, tag));
  for (const auto& alias : front.aliases) VX_CHECK(add_alias(conn, note_id, alias));
  return {};
}

}  // namespace

// A cell that does not read as an integer counts as not pinned instead of failing the whole row;
// any integer but 0 counts as pinned.
bool lenient_pinned(db::RowReader& r, int i) {
  auto pinned = r.row().try_int64(i);
  return pinned && *pinned != 0;
}

// An id that matches nothing gives an empty optional, not an error; callers turn it into NotFound
// or Internal themselves.
Result<std::optional<Note>> get_note(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_id(id));
  return from_app<StoreError>(conn.query_one(kSelectNote, {{":id", id}}, kNoteRow));
}

Result<std::vector<Note>> list_notes(TenantScopedConn& conn, bool deleted) {
  return from_app<StoreError>(conn.query_all(deleted ? kListDeleted : kListLive, {}, kNoteRow));
}

// SQLite reads a limit of -1 as no limit, so any negative one is sent as -1, and a negative offset
// as 0: (-5, -3) returns every head from the first. A limit of 0 returns none.
Result<std::vector<NoteHead>> list_note_heads(TenantScopedConn& conn, bool deleted, std::int64_t limit,
                                              std::int64_t offset) {
  return from_app<StoreError>(conn.query_all(
      deleted ? kHeadsDeleted : kHeadsLive,
      {{":limit", limit < 0 ? std::int64_t{-1} : limit}, {":offset", std::max<std::int64_t>(offset, 0)}}, kHeadRow));
}

// Covers the trash as well, the least recently updated first.
Result<std::vector<std::string>> list_notes_without_text(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kWithoutText, {}, [](const db::Row& r) { return r.try_text(0); }));
}

Result<Note> create_note(TenantScopedConn& conn, const NoteInput& input) {
  VX_TRY(std::string title, vx::checked_title(label_without_controls(input.title), kMaxNoteTitleBytes));
  VX_CHECK(check_content_md(input.content_md.size()));
  // The caller's copy is only measured: the row gets the one made from the Markdown below.
  if (input.content_text) VX_CHECK(check_content_text(input.content_text->size()));

  Note note;
  note.id = new_uuid_v7_hex();
  note.created_at = note.updated_at = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));

  // The row and its links form one write: a create that fails part-way leaves no note behind,
  // so a retry cannot produce a second copy.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  // Tags and aliases written as front matter become the note's, and leave its text.
  VX_TRY(std::optional<SplitNote> labels, labels_from_markdown(conn, "", input.content_md));
  // A reference, not a copy: `labels` must stay whole until the last use of content_md below.
  const std::string& content_md = labels ? labels->markdown : input.content_md;
  std::string content_text = note_text(content_md);
  VX_CHECK(from_app<StoreError>(conn.execute(kInsertNote, {{":id", note.id},
                                                           {":title", title},
                                                           {":content_md", content_md},
                                                           {":content_text", content_text},
                                                           {":now", note.created_at},
                                                           {":dev", dev}})));
  // After the insert, so the labels have a note to go on, and before the links, which are resolved
  // against aliases as well as titles.
  if (labels) VX_CHECK(add_labels(conn, note.id, labels->front));
  VX_CHECK(rebuild_note_links(conn, note.id, content_md));
  // Links written before the note existed, naming it by its title, now reach it.
  VX_CHECK(retarget_title_links(conn, title, note.id, true));
  VX_CHECK(from_app<StoreError>(scope.commit()));

  note.title = std::move(title);
  note.content_md = content_md;
  note.content_text = std::move(content_text);
  return note;
}

Result<Note> update_note(TenantScopedConn& conn, std::string_view id, const NotePatch& patch) {
  VX_CHECK(check_id(id));

  // The stored note is read inside the write so that a concurrent rename cannot slip between the
  // read of the old title and the re-pointing of the links that name it.
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Note> stored, get_note(conn, id));
  if (!stored) return std::unexpected(StoreError::not_found(std::string(id)));

  VX_TRY(std::optional<SplitNote> labels,
         patch.content_md ? labels_from_markdown(conn, id, *patch.content_md) : Result<std::optional<SplitNote>>{});
  // Refers to the text in `labels`, `patch` or `stored`, whichever applies, so none of them may be
  // moved from before the links are rebuilt.
  const std::string& content_md = labels ? labels->markdown : patch.content_md ? *patch.content_md : stored->content_md;
  // The copy is the core's, made from the Markdown the note will hold; what a caller sends for it
  // is not kept.
  std::optional<std::string> content_text = patch.content_md || !stored->content_text
                                                ? std::optional<std::string>(note_text(content_md))
                                                : stored->content_text;
  std::optional<std::int64_t> color_id = patched(patch.color_id, stored->color_id);
  std::optional<std::string> color_hex = patched(patch.color_hex, stored->color_hex);

  VX_TRY(std::string title,
         vx::checked_title(label_without_controls(patch.title ? *patch.title : stored->title), kMaxNoteTitleBytes));
  // Measured on the text the row will hold, once the labels of a front matter have left it.
  VX_CHECK(check_content_md(content_md.size()));
  if (color_hex) VX_CHECK(validate_color_hex(*color_hex));

  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));

  // color_id is left to the table's CHECK: a value outside the palette is a database refusal.
  VX_CHECK(from_app<StoreError>(conn.execute(kUpdateNote, {{":title", title},
                                                           {":content_md", content_md},
                                                           {":content_text", content_text},
                                                           {":color_id", color_id},
                                                           {":color_hex", color_hex},
                                                           {":now", now},
                                                           {":dev", dev},
                                                           {":id", id}})));
  if (labels) VX_CHECK(add_labels(conn, id, labels->front));
  // Link rows depend on the Markdown alone, so a patch without it leaves this note's own rows as
  // they are.
  if (patch.content_md) VX_CHECK(rebuild_note_links(conn, id, content_md));
  // A rename compares bytes: a change of letter case is a rename too.
  if (patch.title && title != stored->title) {
    // Detach before attach: titles match without regard to ASCII case, so in a rename from "Plan"
    // to "PLAN" both calls select the same links. This order frees them, then points them back at
    // the note; the reverse would leave them unresolved. Links that reached the note by an alias
    // are not touched.
    VX_CHECK(retarget_title_links(conn, stored->title, id, false));
    VX_CHECK(retarget_title_links(conn, title, id, true));
  }
  VX_CHECK(from_app<StoreError>(scope.commit()));

  VX_TRY(std::optional<Note> after, get_note(conn, id));
  return require_updated_note(std::move(after));
}

// Stores the copy made here from content_md; content_text is only checked for size. False means
// that no row has both this id and exactly this Markdown, as when the note was edited meanwhile.
Result<bool> set_note_text(TenantScopedConn& conn, std::string_view id, std::string_view content_md,
                           std::string_view content_text) {
  VX_CHECK(check_id(id));
  VX_CHECK(check_content_text(content_text.size()));
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(
                                    kSetText, {{":text", note_text(content_md)}, {":id", id}, {":md", content_md}})));
  return changed > 0;
}

Result<std::size_t> fill_note_texts(TenantScopedConn& conn) {
  std::size_t written = 0;
  // Nearly always there is none: looked for before a write is opened.
  VX_TRY(auto any, from_app<StoreError>(conn.query_all(kUntexted, {{":limit", 1}}, kUntextedRow)));
  if (any.empty()) return written;
  for (;;) {
    // One scope for each batch: a failure loses only the batch under way, and other writers can
    // get in between two. Reading inside it keeps the Markdown from changing before its copy is
    // written.
    VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
    VX_TRY(auto batch, from_app<StoreError>(conn.query_all(kUntexted, {{":limit", kTextBatch}}, kUntextedRow)));
    for (const auto& n : batch) {
      VX_CHECK(from_app<StoreError>(
          conn.execute(kSetText, {{":text", note_text(n.content_md)}, {":id", n.id}, {":md", n.content_md}})));
    }
    VX_CHECK(from_app<StoreError>(scope.commit()));
    written += batch.size();
    // A short batch is the last: 450 notes go as 200, 200 and 50. With exactly 400, a third, empty
    // batch ends the loop.
    if (static_cast<std::int64_t>(batch.size()) < kTextBatch) return written;
  }
}

// Link rows keep pointing at the trashed note; the queries on live notes pass over it, so a
// restore makes those links visible again.
Result<void> delete_note(TenantScopedConn& conn, std::string_view id) {
  return db::soft_delete_row(conn, kDeleteNote, id);
}

Result<Note> restore_note(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_TRY(Note note, db::restore_row(conn, kRestoreNote, id, get_note, "restored note vanished"));
  // Links written while it was in the trash, naming it by its title, now reach it.
  VX_CHECK(retarget_title_links(conn, note.title, note.id, true));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return note;
}

Result<Note> set_pinned(TenantScopedConn& conn, std::string_view id, bool pinned) {
  VX_CHECK(check_id(id));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         from_app<StoreError>(conn.execute(kSetPinned, {{":p", pinned ? 1 : 0}, {":dev", dev}, {":id", id}})));
  // An unknown id, another tenant's note and a note in the trash all end here, since the UPDATE
  // matches only this tenant's live notes.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  VX_TRY(std::optional<Note> note, get_note(conn, id));
  if (!note) return std::unexpected(StoreError::internal("pinned note vanished"));
  return std::move(*note);
}

Result<void> validate_color_hex(std::string_view text) { return vx::check_color_hex(text); }

// For use after a write that found its row: a missing note is then an internal error, not the
// caller's wrong id.
Result<Note> require_updated_note(std::optional<Note> note) {
  if (!note) return std::unexpected(StoreError::internal("updated note vanished"));
  return std::move(*note);
}

}  // namespace vx::nuvra
