#pragma once
// Tags and aliases: short labels and other names of a note, compared through the database's
// lower() (ASCII letters folded only), removed softly, and revived (same id, same created_at)
// when added again. A tag is unique per note; an alias is unique per tenant, so adding a removed
// alias revives it for the note that now asks, whichever note held it before.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/row_shape.hpp"
#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

inline constexpr std::size_t kMaxTagBytes = 50;
inline constexpr std::size_t kMaxAliasBytes = 500;

// Whose each alias is, without the alias row's own id and time.
inline const auto kAliasOwnerRow =
    db::row_shape<NoteAlias>(db::col("alias", &NoteAlias::alias), db::col("note_id", &NoteAlias::note_id));

Result<NoteTag> add_tag(TenantScopedConn& conn, std::string_view note_id, std::string_view tag);
// The tag is matched exactly as sent (not trimmed); no matching live tag is not an error.
Result<void> remove_tag(TenantScopedConn& conn, std::string_view note_id, std::string_view tag);
Result<std::vector<NoteTag>> list_tags_for_note(TenantScopedConn& conn, std::string_view note_id);
// The distinct live tag texts, soft-deleted notes' included, in byte order.
Result<std::vector<std::string>> list_all_tags(TenantScopedConn& conn);
// (note id, tag) of every live tag of a live note.
Result<std::vector<std::vector<std::string>>> list_all_note_tags(TenantScopedConn& conn);

// The live row of that alias in the tenant: possibly another note's, when that note holds it live.
Result<NoteAlias> add_alias(TenantScopedConn& conn, std::string_view note_id, std::string_view alias);
// Matched exactly as sent; an empty note id or alias is simply matched against nothing.
Result<void> remove_alias(TenantScopedConn& conn, std::string_view note_id, std::string_view alias);
Result<std::vector<NoteAlias>> list_aliases_for_note(TenantScopedConn& conn, std::string_view note_id);

// The writes of add_tag and add_alias without their checks and read-back, for a caller that checked
// (the folder import): the tag revived or inserted on the note; the alias revived for the note
// (from whichever note held it) or inserted.
Result<void> put_tag(TenantScopedConn& conn, std::string_view note_id, std::string_view tag, std::string_view dev,
                     std::int64_t now);
Result<void> put_alias(TenantScopedConn& conn, std::string_view note_id, std::string_view alias, std::string_view dev,
                       std::int64_t now);

// The note holding `alias` live in the tenant, or none.
Result<std::optional<std::string>> alias_owner(TenantScopedConn& conn, std::string_view alias);

// Whether every tag and alias can go on the note `note_id` (empty for a note not made yet) as they
// are: within their lengths, and no alias held live by another note.
Result<bool> labels_fit(TenantScopedConn& conn, std::string_view note_id, const std::vector<std::string>& tags,
                        const std::vector<std::string>& aliases);

}  // namespace vx::nuvra
