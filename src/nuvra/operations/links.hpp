#pragma once
// The link table: one row per wikilink occurrence, derived from the notes' Markdown. Rows are
// rewritten when a note's Markdown is written and re-pointed when a note is renamed; nothing
// else (create, delete, restore, alias changes) moves them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "nuvra/operations/common.hpp"
#include "nuvra/records.hpp"

namespace vx {

// One resolved edge of the link graph between two live notes.
struct LinkEdge {
  std::string source_note_id;
  std::string target_note_id;
  friend bool operator==(const LinkEdge&, const LinkEdge&) = default;
};
template <>
struct RecordSchema<LinkEdge> {
  static constexpr std::string_view name = "LinkEdge";
  static constexpr auto fields = std::make_tuple(field("source_note_id", &LinkEdge::source_note_id),
                                                 field("target_note_id", &LinkEdge::target_note_id));
};

}  // namespace vx

namespace vx::nuvra {

// Replaces every link row of `source_note_id` by the wikilinks of `markdown`, each resolved
// against the live titles, then the live aliases of live notes. Runs as one write: a failure
// leaves the note's previous rows in place.
Result<void> rebuild_note_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown);

// The live note whose title equals `title` under the database's lower() (ASCII folding only),
// else the live note holding it as a live alias, else none. Titles win over aliases.
Result<std::optional<std::string>> resolve_title_to_id(TenantScopedConn& conn, std::string_view title);

// attach == false: the rows that point at `note_id` by `title` become unresolved.
// attach == true: the unresolved rows whose target is `title` now point at `note_id`.
Result<void> retarget_title_links(TenantScopedConn& conn, std::string_view title, std::string_view note_id,
                                  bool attach);

// One backlink row: link id, source id, source title, target title, context, created_at.
Expected<Backlink, AppError> next_backlink_row(const db::Row& row);

// The links of live notes that point at the note, resolved or unresolved by its current title,
// newest first. NotFound (message = the id) when the note does not exist.
Result<std::vector<Backlink>> list_backlinks(TenantScopedConn& conn, std::string_view note_id);

// Breadth-first walk both ways from the note to a depth of 1 or 2 (`max_depth` clamped), over
// resolved links between live notes. Each note once, with its first discovery.
Result<std::vector<NoteNeighbor>> list_neighbors(TenantScopedConn& conn, std::string_view note_id,
                                                 std::int64_t max_depth);

// Each resolved (source, target) pair between live notes once.
Result<std::vector<LinkEdge>> list_all_links(TenantScopedConn& conn);

}  // namespace vx::nuvra
