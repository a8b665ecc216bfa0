/*
 * Keeps deck versions small by moving large contents out of the deck JSON into a blob table keyed
 * by tenant, deck and hash. prepare_deck_version reads a deck and splits it into light JSON and
 * blobs, store_deck_blobs writes the blobs, and rehydrate_deck_blobs puts them back into a parsed
 * version. purge_unreferenced_deck_blobs drops blobs that no stored version of the deck mentions,
 * so it must run after a new version's row is written, or it would delete that version's fresh
 * blobs.
 */
#include "slidra/store/deck_blobs.hpp"

#include <algorithm>
#include <utility>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "slidra/store/deck_rules.hpp"
#include "slidra/store/deck_store.hpp"

namespace vx::slidra {
namespace {

// OR IGNORE turns a conflict with an existing row into a no-op, so versions that share a blob can
// each store it without an error.
constexpr std::string_view kInsertBlob =
    "INSERT OR IGNORE INTO slidra_deck_blobs (tenant_id, deck_id, hash, data, created_at) "
    "VALUES (:thex, :deck, :hash, :data, :now)";

constexpr std::string_view kFindBlob =
    "SELECT data FROM slidra_deck_blobs WHERE tenant_id = :thex AND deck_id = :deck AND hash = :hash";

// A blob lives while its hash occurs anywhere in a version of the same deck.
constexpr std::string_view kPurge =
    "DELETE FROM slidra_deck_blobs WHERE tenant_id = :thex AND deck_id = :deck AND NOT EXISTS ("
    "SELECT 1 FROM slidra_deck_snapshots s WHERE s.tenant_id = slidra_deck_blobs.tenant_id "
    "AND s.deck_id = slidra_deck_blobs.deck_id AND instr(s.deck_json, slidra_deck_blobs.hash) > 0)";

// Walks as externalize_blobs does: array elements in order, object members in ascending key order.
Expected<void, StoreError> rehydrate_walk(TenantScopedConn& conn, Json& v, std::string_view deck_id) {
  if (v.is_string()) {
    auto& s = v.get_ref<std::string&>();
    auto hash = db::blob_reference_hash(s);
    // Ordinary strings stay as they are.
    if (!hash) return {};
    VX_TRY(auto found, find_deck_blob(conn, deck_id, *hash));
    // A missing blob ends the walk with an error. Strings visited earlier are already replaced, so
    // the value must not be used after a failure.
    if (!found) return std::unexpected(StoreError::internal("contenu de version introuvable : " + std::string(*hash)));
    s = std::move(*found);
    return {};
  }
  if (v.is_array()) {
    for (auto& e : v) VX_CHECK(rehydrate_walk(conn, e, deck_id));
  } else if (v.is_object()) {
    // Iterators are sorted instead of the object itself. They stay valid because the walk changes
    // values but adds or removes no keys.
    std::vector<Json::iterator> members;
    members.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it) members.push_back(it);
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.key() < b.key(); });
    for (auto& it : members) VX_CHECK(rehydrate_walk(conn, it.value(), deck_id));
  }
  return {};
}

}  // namespace

// Fills `blobs` as a second result. Unreadable JSON returns before the list is touched.
Expected<std::string, StoreError> deck_light_form(std::string_view deck_json, std::vector<SnapshotBlob>& blobs) {
  auto parsed = parse_json(deck_json, kJsonLightRead);
  if (!parsed) return std::unexpected(StoreError::internal("présentation illisible : " + parsed.error().message));
  db::externalize_blobs(*parsed, blobs);
  return db::write_sorted_json(*parsed);
}

Expected<DeckVersionParts, StoreError> prepare_deck_version(TenantScopedConn& conn, std::string_view deck_id) {
  VX_CHECK(check_id_not_empty(deck_id));
  VX_TRY(auto deck, get_deck(conn, deck_id));
  if (!deck) return std::unexpected(deck_not_found(deck_id));
  DeckVersionParts parts;
  // Must come before the move below, which takes the deck's text away.
  VX_TRY(parts.light_json, deck_light_form(deck->deck_json, parts.blobs));
  parts.deck = std::move(*deck);
  parts.deck.deck_json.clear();
  // clear() alone would keep the buffer, so this asks for the full document's memory back. Callers
  // get the deck with an empty deck_json and have to use light_json.
  parts.deck.deck_json.shrink_to_fit();
  return parts;
}

Expected<void, StoreError> store_deck_blobs(TenantScopedConn& conn, std::string_view deck_id,
                                            const std::vector<SnapshotBlob>& blobs, std::int64_t now) {
  // An empty list succeeds without a statement. The first failure stops the loop, and rows already
  // written stay unless the caller's transaction rolls them back.
  for (const auto& b : blobs) {
    VX_CHECK(from_app<StoreError>(
        conn.execute(kInsertBlob, {{":deck", deck_id}, {":hash", b.hash}, {":data", b.data}, {":now", now}})));
  }
  return {};
}

// No matching row gives an empty optional, not an error; rehydrate_walk is what turns that into a
// failure.
Expected<std::optional<std::string>, StoreError> find_deck_blob(TenantScopedConn& conn, std::string_view deck_id,
                                                                std::string_view hash) {
  return from_app<StoreError>(
      conn.query_one(kFindBlob, {{":deck", deck_id}, {":hash", hash}}, [](const db::Row& r) { return r.try_text(0); }));
}

Expected<void, StoreError> rehydrate_deck_blobs(TenantScopedConn& conn, Json& value, std::string_view deck_id) {
  return rehydrate_walk(conn, value, deck_id);
}

Expected<void, StoreError> purge_unreferenced_deck_blobs(TenantScopedConn& conn, std::string_view deck_id) {
  // With two versions sharing a blob, deleting one keeps it and deleting the second lets it go.
  // The match is a plain text search, so a hash that appears anywhere in a version's JSON keeps
  // its blob.
  VX_CHECK(from_app<StoreError>(conn.execute(kPurge, {{":deck", deck_id}})));
  return {};
}

}  // namespace vx::slidra
