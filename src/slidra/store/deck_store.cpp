/*
 * Runs fixed SQL statements on the deck table through the tenant's connection, which has to supply
 * :thex since no call here passes it. A write checks its input first, then takes the time and the
 * device id, and executes. Update and delete read the count of changed rows to tell a deck that is
 * not there from a success. Documents can be many megabytes, so they are moved or viewed on their
 * way to a statement.
 */
#include "slidra/store/deck_store.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/store_kit.hpp"
#include "db/uuid.hpp"
#include "slidra/store/deck_rules.hpp"

namespace vx::slidra {
namespace {

constexpr std::string_view kInsert =
    "INSERT INTO slidra_decks (tenant_id, id, name, deck_json, created_at, updated_at, deleted_at, device_id) "
    "VALUES (:thex, :id, :name, :deck, :now, :now, NULL, :device)";

// Gives kSelect its column list and also reads its rows, so a column added here reaches both.
const auto kDeckRow =
    db::row_shape<Deck>(db::col("id", &Deck::id), db::col("name", &Deck::name), db::col("deck_json", &Deck::deck_json),
                        db::col("created_at", &Deck::created_at), db::col("updated_at", &Deck::updated_at));

// A deck without its document, the document's size in bytes in its stead.
const auto kSummaryRow = db::row_shape<DeckSummary>(
    db::col("id", &DeckSummary::id), db::col("name", &DeckSummary::name),
    db::col("created_at", &DeckSummary::created_at), db::col("updated_at", &DeckSummary::updated_at),
    db::col("LENGTH(CAST(deck_json AS BLOB)) AS size_bytes", &DeckSummary::size_bytes));

const std::string kSelect = fmt::format(
    "SELECT {} FROM slidra_decks WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL", kDeckRow.list());

const std::string kList = fmt::format(
    "SELECT {} FROM slidra_decks WHERE tenant_id = :thex AND deleted_at IS NULL ORDER BY updated_at DESC, id DESC",
    kSummaryRow.list());

// A NULL parameter means "keep": with :name set and :deck NULL, the name changes and deck_json
// stays as stored. updated_at and device_id change in either case.
constexpr std::string_view kUpdate =
    "UPDATE slidra_decks SET name = COALESCE(:name, name), deck_json = COALESCE(:deck, deck_json), "
    "updated_at = :now, device_id = :device WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";

// The row stays and is only stamped. The condition on deleted_at makes a second delete change 0
// rows, so the first deletion time is never overwritten.
constexpr std::string_view kDelete =
    "UPDATE slidra_decks SET deleted_at = :now, updated_at = :now, device_id = :device "
    "WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";

Expected<DeckSummary, AppError> summary_from_row(const db::Row& row) { return kSummaryRow.read(row); }

// Parameters moved in one by one: an initializer list would copy a document of many megabytes
// once more on its way to the statement.
template <class... V>
db::Params params(std::pair<const char*, V>&&... p) {
  db::Params out;
  out.reserve(sizeof...(V));
  (out.emplace_back(p.first, db::Value(std::move(p.second))), ...);
  return out;
}

}  // namespace

StoreError deck_not_found(std::string_view id) { return StoreError::not_found("présentation " + std::string(id)); }

Expected<Deck, StoreError> create_deck(TenantScopedConn& conn, DeckInput input) {
  VX_TRY(std::string name, validate_deck_name(input.name));
  VX_CHECK(validate_deck_json(input.deck_json));
  Deck d;
  d.id = new_uuid_v7_hex();
  d.name = std::move(name);
  // One clock reading serves both fields, as :now fills both columns in kInsert, so the answer
  // matches the row.
  d.created_at = d.updated_at = now_epoch_ms();
  VX_TRY(std::string device, from_app<StoreError>(conn.device_id_hex()));
  // The id and name are copied into their pairs because the answer still needs them; the document
  // goes in as a view.
  VX_CHECK(from_app<StoreError>(conn.execute(
      kInsert,
      params(std::pair{":id", d.id}, std::pair{":name", d.name}, std::pair{":deck", std::string_view(input.deck_json)},
             std::pair{":now", d.created_at}, std::pair{":device", std::move(device)}))));
  // Moved only after the insert has run: the statement was given a view of this string, which an
  // earlier move would have emptied.
  d.deck_json = std::move(input.deck_json);
  return d;
}

Expected<std::optional<Deck>, StoreError> get_deck(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_id_not_empty(id));
  return from_app<StoreError>(conn.query_one(kSelect, {{":id", id}}, kDeckRow));
}

Expected<std::vector<DeckSummary>, StoreError> list_decks(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kList, {}, summary_from_row));
}

Expected<Deck, StoreError> update_deck(TenantScopedConn& conn, std::string_view id, DeckPatch patch) {
  VX_CHECK(check_id_not_empty(id));
  std::optional<std::string> name;
  if (patch.name) {
    VX_TRY(name, validate_deck_name(*patch.name));
  }
  // Reached only with a valid name or none, so a blank name is refused for being blank, not as an
  // empty patch.
  if (!name && !patch.deck_json) return std::unexpected(StoreError::invalid_input("aucune modification demandée"));
  if (patch.deck_json) VX_CHECK(validate_deck_json(*patch.deck_json));
  auto now = now_epoch_ms();
  VX_TRY(std::string device, from_app<StoreError>(conn.device_id_hex()));
  // An absent name or document is bound as NULL, which COALESCE in kUpdate turns into the stored
  // value. Both are moved from, so the patch cannot be used for the answer.
  VX_TRY(auto changed,
         from_app<StoreError>(conn.execute(
             kUpdate, params(std::pair{":name", std::move(name)},
                             std::pair{":deck", patch.deck_json ? db::Value(std::move(*patch.deck_json)) : db::Value()},
                             std::pair{":now", now}, std::pair{":device", std::move(device)}, std::pair{":id", id}))));
  if (changed == 0) return std::unexpected(deck_not_found(id));
  VX_TRY(auto deck, get_deck(conn, id));
  // The write and the read-back are two statements with no scope opened here, so the deck may have
  // been deleted in between.
  if (!deck) return std::unexpected(deck_not_found(id));
  return std::move(*deck);
}

Expected<void, StoreError> delete_deck(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_id_not_empty(id));
  auto now = now_epoch_ms();
  VX_TRY(std::string device, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(auto changed, from_app<StoreError>(conn.execute(kDelete, {{":now", now}, {":device", device}, {":id", id}})));
  if (changed == 0) return std::unexpected(deck_not_found(id));
  return {};
}

}  // namespace vx::slidra
