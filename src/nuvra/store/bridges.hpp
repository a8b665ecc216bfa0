#pragma once
// Bridges: a note tied to an artefact of another module, named only by a kind and an opaque
// reference that is stored and compared byte for byte, never interpreted (a file path included).
// A note holds at most one row per (kind, reference), live or removed: adding a removed bridge
// again revives that row.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "nuvra/records.hpp"
#include "nuvra/store/common.hpp"

namespace vx::nuvra {

// InvalidInput "artefact_kind must be one of [\"scribo_document\", ...]" for a kind outside the
// six (case matters).
Result<void> check_artefact_kind(std::string_view kind);

// Runs one of this module's fixed bridge SELECTs with named parameters (":tenant" added when the
// statement names it) and reads every row. Never called with text from outside.
Expected<std::vector<NoteBridge>, AppError> query_bridges(TenantScopedConn& conn, std::string_view sql,
                                                          const db::Params& params);

// The live bridge of (note, kind, reference), or none.
Expected<std::optional<NoteBridge>, AppError> find_live_bridge(TenantScopedConn& conn, std::string_view note_id,
                                                               std::string_view kind, std::string_view ref);

// The read-back after the add sequence: none is Internal "bridge insert vanished".
Result<NoteBridge> require_inserted_bridge(std::optional<NoteBridge> bridge);

// The checks, then revive-or-insert, then the live row (an existing live bridge comes back as it is).
Result<NoteBridge> create_bridge(TenantScopedConn& conn, const BridgeInput& input);
// Soft delete; NotFound (message = the id) when no live bridge has this id.
Result<void> delete_bridge(TenantScopedConn& conn, std::string_view id);
Result<std::vector<NoteBridge>> list_bridges_for_note(TenantScopedConn& conn, std::string_view note_id);
Result<std::vector<NoteBridge>> list_bridges_for_artefact(TenantScopedConn& conn, std::string_view kind,
                                                          std::string_view ref);
// Live bridges of live notes, by note title (ASCII letters folded), then newest bridge first.
Result<std::vector<NoteLinkingArtefact>> list_notes_linking_artefact(TenantScopedConn& conn, std::string_view kind,
                                                                     std::string_view ref);

}  // namespace vx::nuvra
