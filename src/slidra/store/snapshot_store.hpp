#pragma once
// Versions of a deck (`slidra_deck_snapshots`), each holding the deck's light form.
//
// A version's blobs, its row and (for the automatic version) the comparison with the latest
// version are written in one BEGIN IMMEDIATE transaction: a failed version leaves no blob, and two
// automatic versions of an unchanged deck taken at once add one row. A version delete and the
// purge of the blobs it alone cited form another.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "slidra/records.hpp"
#include "slidra/store/deck_blobs.hpp"

namespace vx::slidra {

// Stores the blobs and the row of a version of `parts`, inside the caller's transaction or one of
// its own.
Expected<DeckSnapshot, StoreError> insert_deck_version(TenantScopedConn& conn, const DeckVersionParts& parts,
                                                       std::optional<std::string> label, std::string kind);

// Checks in the order kind, label, deck id, deck.
Expected<DeckSnapshot, StoreError> create_deck_snapshot(TenantScopedConn& conn, const DeckSnapshotInput& input);

// A version of kind "auto", or none when the light form equals the latest version's (any kind).
Expected<std::optional<DeckSnapshot>, StoreError> auto_deck_snapshot(TenantScopedConn& conn, std::string_view deck_id);

// Every version of the deck, newest first (ties: id descending), light forms as stored.
Expected<std::vector<DeckSnapshot>, StoreError> list_deck_snapshots(TenantScopedConn& conn, std::string_view deck_id);

// Writes the version's content, references put back, over its live deck.
Expected<Deck, StoreError> restore_deck_snapshot(TenantScopedConn& conn, std::string_view snapshot_id);

// Sets or clears the label; labelling an automatic version makes it a milestone.
Expected<void, StoreError> rename_deck_snapshot(TenantScopedConn& conn, std::string_view id,
                                                const std::optional<std::string>& label);

// Deletes the version, then the deck's blobs that no remaining version cites.
Expected<void, StoreError> delete_deck_snapshot(TenantScopedConn& conn, std::string_view id);

// One entry per deck of the tenant that has versions.
Expected<std::vector<DeckSnapshotSummary>, StoreError> deck_snapshot_summaries(TenantScopedConn& conn);

// A version row read strictly, column by column: id, deck_id, name, deck_json, label (NULL as
// none), snapshot_at, kind. A value of another storage class is a database error.
Expected<DeckSnapshot, AppError> next_deck_snapshot_row(const db::Row& row);

}  // namespace vx::slidra
