#pragma once
// The note of a day and the notes made from a template.

#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

// The note of `input.date` under `input.pattern` (templates.hpp): the live note titled as the day's
// name (the one brought in from the pattern's folder first, then the oldest), or, when there is
// none, a new one made from the live template note `input.template_id` (none: empty), its
// placeholders filled with that title, the day and `input.time`. InvalidInput, in French, for a
// date or a time that does not read; NotFound (the id) for a template that is not a live note.
// A new note is placed at `file` in the folder of notes the pattern's folder (else the template)
// was brought in from, when there is one: it goes out there, and that file brought in is it.
Result<DailyNote> open_daily_note(TenantScopedConn& conn, const DailyNoteInput& input);

// A new note titled `title` from the live template note `template_id`, its placeholders filled
// with the title, `date` and `time` (the caller's day and time, "2026-12-20" and "09:30"), the
// template's tags on it too (the same for a new day's note).
Result<Note> create_from_template(TenantScopedConn& conn, std::string_view template_id, std::string_view title,
                                  std::string_view date, std::string_view time);

// The live notes brought in from the folder `folder` (a vault's templates folder, "Modèles"),
// below it at any depth, by title.
Result<std::vector<NoteHead>> list_templates(TenantScopedConn& conn, std::string_view folder);

}  // namespace vx::nuvra
