#pragma once
// The note store: single notes, the note lists, and the writes of the note commands.
//
// Every statement names the tenant (:thex) and every write stamps the device (:dev). A write that
// changes the note row and its link rows (create, update with new Markdown or a new title) runs as
// one transaction: it either happens whole or not at all, and two such writes on one note queue up.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/row_shape.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

inline constexpr std::size_t kMaxNoteTitleBytes = 500;
inline constexpr std::size_t kMaxNoteContentBytes = 5'242'880;

// A `pinned` that is not an integer reads as not pinned rather than failing the row.
bool lenient_pinned(db::RowReader& r, int i);

// A note row: every note SELECT lists these columns (`kNoteRow.list()`) and reads the row by them.
// Any unreadable column but `pinned` fails the row.
inline const auto kNoteRow =
    db::row_shape<Note>(db::col("id", &Note::id), db::col("title", &Note::title),
                        db::col("content_md", &Note::content_md), db::col("content_text", &Note::content_text),
                        db::col("color_id", &Note::color_id), db::col("created_at", &Note::created_at),
                        db::col("updated_at", &Note::updated_at), db::col("deleted_at", &Note::deleted_at),
                        db::col("pinned", &Note::pinned, lenient_pinned), db::col("color_hex", &Note::color_hex));

// The note with this id in the tenant, live or soft-deleted. "empty id" for an empty id.
Result<std::optional<Note>> get_note(TenantScopedConn& conn, std::string_view id);

// Live notes (pinned first, then the most recently updated), or the trash (most recently deleted
// first). The first unreadable row fails the whole list.
Result<std::vector<Note>> list_notes(TenantScopedConn& conn, bool deleted);

// The same lists, in the same order, without the notes' texts: what a list draws. `offset` heads are
// passed over, then at most `limit` are answered (a negative limit: all the rest; a negative offset
// counts as none).
Result<std::vector<NoteHead>> list_note_heads(TenantScopedConn& conn, bool deleted, std::int64_t limit = -1,
                                              std::int64_t offset = 0);

// The ids of the notes, live or in the trash, that hold Markdown but no plain-text copy of it (saved
// before the interface sent one), the least recently updated first.
Result<std::vector<std::string>> list_notes_without_text(TenantScopedConn& conn);

// Creates a live, unpinned, uncoloured note and its link rows, and points at it the unresolved
// links of other notes naming its title. Its plain-text copy is made here from its Markdown (a
// `content_text` sent is checked for its size only). Nothing stays when any step fails.
Result<Note> create_note(TenantScopedConn& conn, const NoteInput& input);

// Applies a patch (absent fields keep their values; the plain-text copy is made again from the
// Markdown, never taken from the patch), rebuilds the links when the patch carries Markdown, re-points other notes'
// links when the title changes; returns the note as stored.
Result<Note> update_note(TenantScopedConn& conn, std::string_view id, const NotePatch& patch);

// The plain-text copy of `content_md`, written only while the note still holds exactly that
// Markdown. The copy is the core's (note_text): `content_text` is only checked for its size, for
// the callers that still send one. The copy is derived from the text, not an edit of it: the
// note's updated time and device stay. Whether it was written.
Result<bool> set_note_text(TenantScopedConn& conn, std::string_view id, std::string_view content_md,
                           std::string_view content_text);

// Gives every note of the tenant saved without a plain-text copy (before the core made it) its
// copy, a batch per write, leaving updated times and devices as they were; how many were written.
Result<std::size_t> fill_note_texts(TenantScopedConn& conn);

// Soft delete of a live note; NotFound (message = the id) when there is no live note with it.
Result<void> delete_note(TenantScopedConn& conn, std::string_view id);

// Takes a note out of the trash; updated_at stays. The unresolved links naming its title reach it
// again, as for a created note. NotFound (message = the id) when there is no deleted note with it.
Result<Note> restore_note(TenantScopedConn& conn, std::string_view id);

// Pins or unpins a live note without touching updated_at.
Result<Note> set_pinned(TenantScopedConn& conn, std::string_view id, bool pinned);

// "#" and six hexadecimal digits; the message repeats the text as it came.
Result<void> validate_color_hex(std::string_view text);

// The re-read after an update: none is Internal "updated note vanished".
Result<Note> require_updated_note(std::optional<Note> note);

}  // namespace vx::nuvra
