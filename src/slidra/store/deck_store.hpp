#pragma once
// The deck store (`slidra_decks`): whole decks as JSON texts stored as received, soft-deleted,
// every statement limited to the current tenant and every one but the create to live rows.

#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "slidra/records.hpp"

namespace vx::slidra {

// Name checked first, then the document; the row is inserted and the record answered as written.
Expected<Deck, StoreError> create_deck(TenantScopedConn& conn, DeckInput input);

// The live deck of that id, or none (unknown, another tenant's, or deleted).
Expected<std::optional<Deck>, StoreError> get_deck(TenantScopedConn& conn, std::string_view id);

// Live decks, most recently changed first (ties: id descending), with their size in bytes.
Expected<std::vector<DeckSummary>, StoreError> list_decks(TenantScopedConn& conn);

// Replaces the name, the document or both; the deck is read back after the write.
Expected<Deck, StoreError> update_deck(TenantScopedConn& conn, std::string_view id, DeckPatch patch);

// Soft delete; a second delete is NotFound. Versions and blobs stay.
Expected<void, StoreError> delete_deck(TenantScopedConn& conn, std::string_view id);

// NotFound "présentation {id}".
StoreError deck_not_found(std::string_view id);

}  // namespace vx::slidra
