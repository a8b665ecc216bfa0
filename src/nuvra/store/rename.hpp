#pragma once
// Renaming a note and, when asked, the links that name it: every [[Ancien]], [[Ancien|texte]],
// [[Ancien#Titre]] and ![[Ancien]] of the live notes that reach it by its title is written with the
// new title (heading, shown text and spacing kept), in the same transaction as the rename. Links
// that reach it through an alias still do and are left as typed. Without the rewrite, a rename
// is the note update's: links typed with the old title no longer reach it.

#include <string_view>

#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

// The links of live notes that reach the note by its present title. "empty id"; NotFound (message
// = the id) for no live note.
Result<TitleLinkCount> count_title_links(TenantScopedConn& conn, std::string_view note_id);

// A new title, the title checks of the update; with `rewrite_links`, a title holding [ ] | # or a
// line break is refused (it could not stand in a link), in French.
Result<NoteRename> rename_note(TenantScopedConn& conn, std::string_view note_id, std::string_view title,
                               bool rewrite_links);

}  // namespace vx::nuvra
