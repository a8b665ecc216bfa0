#pragma once
// The blob store of deck versions (`slidra_deck_blobs`): a version keeps the deck's light form, in
// which every large "data:" string is a reference "valtrix-blob:" + its 64-digit BLAKE3 hash, and
// each content is stored once per tenant, deck and hash.
//
// The light form is the deck read with the light reading (127 levels at most, a repeated member
// keeps its last value), its large contents externalised, written compact with members in
// ascending key order: decks that differ only in white space or member order give the same text.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "db/errors.hpp"
#include "db/light_form.hpp"
#include "db/tenant.hpp"
#include "slidra/records.hpp"

namespace vx::slidra {

using db::SnapshotBlob;

struct DeckVersionParts {
  Deck deck;                        // as read, its document dropped once the light form is made
  std::string light_json;           // what the version row stores
  std::vector<SnapshotBlob> blobs;  // one per distinct hash, in the order first met
};

// The light form of a deck text, database-free. Internal "présentation illisible : {}" when the
// text cannot be read (damaged, or nested 128 levels or more).
Expected<std::string, StoreError> deck_light_form(std::string_view deck_json, std::vector<SnapshotBlob>& blobs);

// The live deck of that id with its light form and blobs. "identifiant vide", NotFound
// "présentation {id}", or the light form's failure.
Expected<DeckVersionParts, StoreError> prepare_deck_version(TenantScopedConn& conn, std::string_view deck_id);

// INSERT OR IGNORE of each blob in list order; the first failure stops the loop.
Expected<void, StoreError> store_deck_blobs(TenantScopedConn& conn, std::string_view deck_id,
                                            const std::vector<SnapshotBlob>& blobs, std::int64_t now);

// The stored content of (tenant, deck, hash), or none.
Expected<std::optional<std::string>, StoreError> find_deck_blob(TenantScopedConn& conn, std::string_view deck_id,
                                                                std::string_view hash);

// Puts every reference of `value` back from the deck's blobs, in walk order; a reference without
// a stored content fails with Internal "contenu de version introuvable : {hash}". Only exactly a
// reference (the prefix and 64 lower-case hex digits) is looked up: other text is content.
Expected<void, StoreError> rehydrate_deck_blobs(TenantScopedConn& conn, Json& value, std::string_view deck_id);

// Deletes the deck's blobs whose hash no remaining version of the deck contains.
Expected<void, StoreError> purge_unreferenced_deck_blobs(TenantScopedConn& conn, std::string_view deck_id);

}  // namespace vx::slidra
