#pragma once
// The link table: one row per wikilink occurrence, derived from the notes' Markdown. Rows are
// rewritten when a note's Markdown is written, re-pointed when a note is renamed, and the
// unresolved ones naming a note's title attached to it when it is created or restored; nothing
// else (delete, alias changes) moves them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"
#include "nuvra/wikilinks.hpp"

namespace vx::nuvra {

// Replaces every link row of `source_note_id` by the wikilinks of `markdown`, each resolved
// against the live titles, then the live aliases of live notes. Runs as one write: a failure
// leaves the note's previous rows in place.
Result<void> rebuild_note_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown);

// The live note whose title equals `title` under the database's lower() (ASCII folding only),
// else the live note holding it as a live alias, else none. Titles win over aliases.
Result<std::optional<std::string>> resolve_title_to_id(TenantScopedConn& conn, std::string_view title);

// Where a note was brought in from: the imported folder (its real path) and the file below it.
struct LinkSource {
  std::string origin;
  std::string rel_path;
};
Result<std::optional<LinkSource>> link_source_of(TenantScopedConn& conn, std::string_view note_id);

// The note a link of a note placed at `source` names: a live title (when several notes share it,
// the one in the same folder of the same import, then one of the same import, then the oldest),
// else a live alias, else, for a target holding '/', the note imported from that path below the
// same folder ("projets/Plan" names projets/Plan.md).
Result<std::optional<std::string>> resolve_link_target(TenantScopedConn& conn, std::string_view target,
                                                       const std::optional<LinkSource>& source);

// A link as extracted (extract_note_links): a Markdown link's file from the folder of the note
// placed at `source`, below the same imported folder; otherwise, and for a wikilink, its target as
// resolve_link_target reads it.
Result<std::optional<std::string>> resolve_note_link(TenantScopedConn& conn, const WikilinkRef& ref,
                                                     const std::optional<LinkSource>& source);

// The titles, aliases and imported places of the tenant's live notes, read once, answering as
// resolve_link_target does: for writing the links of many notes in one transaction, where nothing
// else changes them meanwhile.
// A note answering to a title, with the place it was imported from (none for a note made here).
struct TitledNote {
  std::string id;
  std::optional<std::string> origin;
  std::optional<std::string> rel_path;
  std::string title;
};

class LinkIndex {
 public:
  static Result<LinkIndex> load(TenantScopedConn& conn);
  std::optional<std::string> resolve(std::string_view target, const std::optional<LinkSource>& source) const;
  // A link as extracted: a Markdown link's file first (from the linking note's folder, below the
  // same imported folder), then its title as any link.
  std::optional<std::string> resolve(const WikilinkRef& ref, const std::optional<LinkSource>& source) const;
  std::optional<LinkSource> source_of(const std::string& note_id) const;

 private:
  std::unordered_map<std::string, std::vector<TitledNote>> titles_;
  std::unordered_map<std::string, std::string> aliases_;
  std::unordered_map<std::string, std::string> paths_;  // origin '\0' lower(rel_path) -> note
  std::unordered_map<std::string, LinkSource> sources_;
};

// rebuild_note_links with the targets resolved by `index`; `fresh`: the note has no link rows yet.
// Inside the caller's write scope, whose failure undoes everything it wrote: none of its own.
Result<void> write_note_links(TenantScopedConn& conn, std::string_view source_note_id, std::string_view markdown,
                              const LinkIndex& index, bool fresh);

// The note a link typed in the note `source_note_id` (empty: in no note) to `target` reaches, as
// the link rows resolve it; the target is read as a wikilink's inner text ("Plan#Étapes|voir"
// names Plan), or, ending in ".md", as a Markdown link's file ("../Projets/Plan A.md").
Result<std::optional<std::string>> resolve_link_from(TenantScopedConn& conn, std::string_view source_note_id,
                                                     std::string_view target);

// attach == false: the rows that point at `note_id` by `title` become unresolved.
// attach == true: the unresolved rows whose target is `title` now point at `note_id`.
Result<void> retarget_title_links(TenantScopedConn& conn, std::string_view title, std::string_view note_id,
                                  bool attach);

// The links of live notes that point at the note, resolved or unresolved by its current title,
// newest first. NotFound (message = the id) when the note does not exist.
Result<std::vector<Backlink>> list_backlinks(TenantScopedConn& conn, std::string_view note_id);

// Breadth-first walk both ways from the note to a depth of 1 or 2 (`max_depth` clamped), over
// resolved links between live notes. Each note once, with its first discovery: at depth 2 the
// note it was reached through, and the direction of the link between those two.
Result<std::vector<NoteNeighbor>> list_neighbors(TenantScopedConn& conn, std::string_view note_id,
                                                 std::int64_t max_depth);

// Each resolved (source, target) pair between live notes once.
Result<std::vector<LinkEdge>> list_all_links(TenantScopedConn& conn);

}  // namespace vx::nuvra
