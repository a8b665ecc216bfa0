/*
 * Counts the links that reach a note by its title, and renames a note, rewriting those links on
 * request. Both operations find the linking notes with the same query. The rename first builds the
 * new texts in memory, then writes the renamed note, then the other notes with their link rows. It
 * all happens in one write scope whose commit comes last, so an error on the way leaves nothing
 * half renamed.
 */
#include "nuvra/store/rename.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "db/checks.hpp"
#include "db/row_shape.hpp"
#include "nuvra/note_text.hpp"
#include "nuvra/store/links.hpp"
#include "nuvra/store/notes.hpp"
#include "nuvra/text.hpp"
#include "nuvra/transfer/vault.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

namespace {

// A note linking to another by its title, and how many times.
struct LinkingNote {
  std::string note_id;
  std::int64_t links = 0;
};
const auto kLinkingRow = db::row_shape<LinkingNote>(db::col("l.source_note_id", &LinkingNote::note_id),
                                                    db::col("count(*) AS links", &LinkingNote::links));

// Gives one row per linking note. A link typed with an alias has another target_title and drops
// out. SQLite's lower() folds ASCII letters only by default, like the ascii_lower of the rename.
const std::string kLinkingNotes = fmt::format(
    "SELECT {} FROM nuvra_links l JOIN nuvra_notes src ON src.id = l.source_note_id "
    "WHERE l.tenant_id = :thex AND src.deleted_at IS NULL AND l.target_note_id = :nid "
    "AND lower(l.target_title) = lower(:title) GROUP BY l.source_note_id ORDER BY l.source_note_id",
    kLinkingRow.list());
constexpr std::string_view kRewriteText =
    "UPDATE nuvra_notes SET content_md = :md, content_text = :text, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :thex";

// get_note also finds notes in the trash; the deleted_at test turns those into NotFound.
Result<Note> live_note(TenantScopedConn& conn, std::string_view note_id) {
  VX_CHECK(vx::check_non_empty(note_id, "empty id"));
  VX_TRY(std::optional<Note> note, get_note(conn, note_id));
  if (!note || note->deleted_at) return std::unexpected(StoreError::not_found(std::string(note_id)));
  return std::move(*note);
}

Result<std::vector<LinkingNote>> linking_notes(TenantScopedConn& conn, const Note& note) {
  return from_app<StoreError>(conn.query_all(kLinkingNotes, {{":nid", note.id}, {":title", note.title}}, kLinkingRow));
}

}  // namespace

Result<TitleLinkCount> count_title_links(TenantScopedConn& conn, std::string_view note_id) {
  VX_TRY(Note note, live_note(conn, note_id));
  VX_TRY(auto sources, linking_notes(conn, note));
  TitleLinkCount out;
  // Rows count notes and their sum counts links: two notes with 3 and 1 links give notes = 2,
  // links = 4.
  out.notes = static_cast<std::int64_t>(sources.size());
  for (const auto& [id, n] : sources) out.links += n;
  return out;
}

Result<NoteRename> rename_note(TenantScopedConn& conn, std::string_view note_id, std::string_view title,
                               bool rewrite_links) {
  VX_TRY(WriteScope scope, from_app<StoreError>(WriteScope::open(conn.connection())));
  VX_TRY(Note before, live_note(conn, note_id));
  const std::string new_title(trim_white_space(label_without_controls(title)));
  if (rewrite_links && !is_linkable_title(new_title)) {
    return std::unexpected(StoreError::invalid_input(
        "Ce titre contient un caractère qui ne peut pas figurer dans un lien ([, ], |, # ou un saut de ligne) : "
        "les liens ne peuvent pas être réécrits."));
  }
  // Who names the note by its title, read before the rename detaches those links.
  std::vector<LinkingNote> sources;
  // Letter case counts here, so "plan" to "Plan" still rewrites; an identical title leaves
  // `sources` empty and the loop below idle.
  if (rewrite_links && new_title != before.title) {
    VX_TRY(sources, linking_notes(conn, before));
  }

  NoteRename out;
  NotePatch patch;
  patch.title = new_title;
  std::vector<std::pair<std::string, std::string>> rewritten;  // (note, new text)
  for (const auto& [source, n] : sources) {
    VX_TRY(std::optional<Note> s, get_note(conn, source));
    if (!s) continue;
    auto r = rewrite_wikilink_targets(s->content_md, before.title, new_title);
    // A Markdown link names a file: only those that reach this note take its new name, in their folder.
    VX_TRY(std::optional<LinkSource> place, link_source_of(conn, source));
    // The callback can only answer a new path or none, so a failed lookup is kept here, stops
    // further lookups and is returned after the pass.
    std::optional<StoreError> failed;
    auto md_links = rewrite_markdown_link_paths(r.markdown, [&](const WikilinkRef& ref) -> std::optional<std::string> {
      if (failed || ascii_lower(ref.target) != ascii_lower(before.title)) return std::nullopt;
      auto reached = resolve_note_link(conn, ref, place);
      if (!reached) failed = reached.error();
      if (!reached || *reached != std::optional<std::string>(before.id)) return std::nullopt;
      return join_rel(folder_part(*ref.path), new_title + ".md");
    });
    if (failed) return std::unexpected(std::move(*failed));
    r.markdown = std::move(md_links.markdown);
    r.count += md_links.count;
    // Nothing changed in this text: the note is not written here and keeps its updated time.
    if (r.count == 0) continue;
    out.links_rewritten += static_cast<std::int64_t>(r.count);
    ++out.notes_rewritten;
    out.rewritten_note_ids.push_back(source);
    // A note that links to itself changes its text with its title.
    if (source == before.id) patch.content_md = std::move(r.markdown);
    else rewritten.emplace_back(source, std::move(r.markdown));
  }
  // Goes before the rebuilds below, so that the new title is already stored when the other notes'
  // links are made again.
  VX_TRY(out.note, update_note(conn, note_id, patch));

  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  for (const auto& [source, md] : rewritten) {
    // The Markdown and its plain-text copy change together, then the link rows follow, or they
    // would still carry the old title.
    VX_CHECK(from_app<StoreError>(conn.execute(
        kRewriteText, {{":md", md}, {":text", note_text(md)}, {":now", now}, {":dev", dev}, {":id", source}})));
    VX_CHECK(rebuild_note_links(conn, source, md));
  }
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return out;
}

}  // namespace vx::nuvra
