/*
 * Takes, lists, restores, renames and deletes versions of decks. Taking one prepares the light
 * form and its blobs from the live deck, then opens a write scope in which write_version stores
 * the blobs and the row. Restoring goes the other way: the light form is parsed, its references
 * are filled from the blobs and the result overwrites the live document. Deleting removes the row
 * and then the blobs it alone used, within one scope. A failure inside a scope returns before
 * commit is reached, so blobs and rows have to change together.
 */
#include "slidra/store/snapshot_store.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/store_kit.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "slidra/store/deck_rules.hpp"
#include "slidra/store/deck_store.hpp"

namespace vx::slidra {
namespace {

constexpr std::string_view kInsert =
    "INSERT INTO slidra_deck_snapshots (id, tenant_id, deck_id, name, deck_json, label, snapshot_at, kind) "
    "VALUES (:id, :thex, :deck, :name, :deck_json, :label, :now, :kind)";

// Versions of every kind count here, so an automatic version is also skipped when the newest one
// is manual or a variant with the same text.
constexpr std::string_view kLatest =
    "SELECT deck_json FROM slidra_deck_snapshots WHERE tenant_id = :thex AND deck_id = :deck "
    "ORDER BY snapshot_at DESC, id DESC LIMIT 1";  // ids increase within a millisecond

const auto kSnapshotRow = db::row_shape<DeckSnapshot>(
    db::col("id", &DeckSnapshot::id), db::col("deck_id", &DeckSnapshot::deck_id), db::col("name", &DeckSnapshot::name),
    db::col("deck_json", &DeckSnapshot::deck_json), db::col("label", &DeckSnapshot::label),
    db::col("snapshot_at", &DeckSnapshot::snapshot_at), db::col("kind", &DeckSnapshot::kind));

const std::string kList = fmt::format(
    "SELECT {} FROM slidra_deck_snapshots WHERE tenant_id = :thex AND deck_id = :deck "
    "ORDER BY snapshot_at DESC, id DESC",
    kSnapshotRow.list());

// What a restore reads of a version: the deck it restores and the document.
const auto kRestoredRow = db::row_shape<DeckSnapshot>(db::col("deck_id", &DeckSnapshot::deck_id),
                                                      db::col("deck_json", &DeckSnapshot::deck_json));

const std::string kSelectForRestore =
    fmt::format("SELECT {} FROM slidra_deck_snapshots WHERE tenant_id = :thex AND id = :id", kRestoredRow.list());

// Read by delete_deck_snapshot while the row still exists, since the purge needs the deck id
// afterwards.
constexpr std::string_view kSelectDeckId =
    "SELECT deck_id FROM slidra_deck_snapshots WHERE tenant_id = :thex AND id = :id";

// Leaves the name alone: a restored deck keeps its present name even if the version was taken
// under another one.
constexpr std::string_view kRestoreDeck =
    "UPDATE slidra_decks SET deck_json = :deck_json, updated_at = :now, device_id = :device "
    "WHERE tenant_id = :thex AND id = :deck AND deleted_at IS NULL";

// Labelling an automatic version makes it manual, while a variant stays a variant. Clearing the
// label later does not undo this: 'auto' given "v1" becomes 'manual', and stays so once the label
// is NULL again.
constexpr std::string_view kRename =
    "UPDATE slidra_deck_snapshots SET label = :label, "
    "kind = CASE WHEN :label IS NOT NULL AND kind = 'auto' THEN 'manual' ELSE kind END "
    "WHERE tenant_id = :thex AND id = :id";

constexpr std::string_view kDelete = "DELETE FROM slidra_deck_snapshots WHERE tenant_id = :thex AND id = :id";

// Milestones are counted within versions, variants apart: 3 auto, 2 manual and 1 variant give
// versions 5, milestones 2, variants 1. last_milestone skips manual versions without a label, so
// it can be null while milestones is above zero. The expressions name the alias s, which
// kSummaries has to keep.
const auto kSummaryRow = db::row_shape<DeckSnapshotSummary>(
    db::col("deck_id", &DeckSnapshotSummary::deck_id),
    db::col("SUM(CASE WHEN s.kind <> 'variant' THEN 1 ELSE 0 END) AS versions", &DeckSnapshotSummary::versions),
    db::col("SUM(CASE WHEN s.kind = 'manual' THEN 1 ELSE 0 END) AS milestones", &DeckSnapshotSummary::milestones),
    db::col("SUM(CASE WHEN s.kind = 'variant' THEN 1 ELSE 0 END) AS variants", &DeckSnapshotSummary::variants),
    db::col("(SELECT m.label FROM slidra_deck_snapshots m WHERE m.tenant_id = s.tenant_id AND m.deck_id = s.deck_id "
            "AND m.kind = 'manual' AND m.label IS NOT NULL ORDER BY m.snapshot_at DESC, m.id DESC LIMIT 1) "
            "AS last_milestone",
            &DeckSnapshotSummary::last_milestone),
    db::col("MAX(s.snapshot_at) AS last_at", &DeckSnapshotSummary::last_at));

// Reads the versions table alone: a deck without versions gives no row, and a soft-deleted deck
// whose versions remain still gives one.
const std::string kSummaries = fmt::format(
    "SELECT {} FROM slidra_deck_snapshots s WHERE s.tenant_id = :thex GROUP BY s.deck_id", kSummaryRow.list("s"));

StoreError version_not_found(std::string_view id) { return StoreError::not_found("version " + std::string(id)); }

Expected<DeckSnapshotSummary, AppError> summary_from_row(const db::Row& row) { return kSummaryRow.read(row); }

// Blobs first, then the row, all under the scope the caller opened.
Expected<DeckSnapshot, StoreError> write_version(TenantScopedConn& conn, const DeckVersionParts& parts,
                                                 std::optional<std::string> label, std::string kind) {
  // Opens no scope itself, so a caller without one could leave blobs stored when the row's insert
  // fails. The blobs and the row share one clock reading.
  DeckSnapshot s;
  s.snapshot_at = now_epoch_ms();
  VX_CHECK(store_deck_blobs(conn, parts.deck.id, parts.blobs, s.snapshot_at));
  s.id = new_uuid_v7_hex();
  s.deck_id = parts.deck.id;
  s.name = parts.deck.name;
  // The answer carries the light form too, with references in place of large contents; the full
  // document comes back only through a restore.
  s.deck_json = parts.light_json;
  s.label = std::move(label);
  s.kind = std::move(kind);
  VX_CHECK(from_app<StoreError>(conn.execute(kInsert, {{":id", s.id},
                                                       {":deck", s.deck_id},
                                                       {":name", s.name},
                                                       {":deck_json", std::string_view(s.deck_json)},
                                                       {":label", s.label},
                                                       {":now", s.snapshot_at},
                                                       {":kind", s.kind}})));
  return s;
}

}  // namespace

Expected<DeckSnapshot, AppError> next_deck_snapshot_row(const db::Row& row) { return kSnapshotRow.read(row); }

Expected<DeckSnapshot, StoreError> insert_deck_version(TenantScopedConn& conn, const DeckVersionParts& parts,
                                                       std::optional<std::string> label, std::string kind) {
  // The parts are already prepared, so the scope spans the writes alone and the lock is held
  // briefly.
  VX_TRY(auto scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(auto snapshot, write_version(conn, parts, std::move(label), std::move(kind)));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return snapshot;
}

Expected<DeckSnapshot, StoreError> create_deck_snapshot(TenantScopedConn& conn, const DeckSnapshotInput& input) {
  // Kind and label are settled first, so bad input is refused before a large deck is read.
  VX_TRY(std::string kind, resolve_version_kind(input.kind));
  VX_TRY(auto label, validate_version_label(input.label));
  // Reading, hashing and writing the light form happen before the write lock is taken.
  VX_TRY(auto parts, prepare_deck_version(conn, input.deck_id));
  return insert_deck_version(conn, parts, std::move(label), std::move(kind));
}

Expected<std::optional<DeckSnapshot>, StoreError> auto_deck_snapshot(TenantScopedConn& conn, std::string_view deck_id) {
  // Prepared before the scope is opened, so the lock does not wait on reading and hashing, even
  // when the version turns out to be a duplicate.
  VX_TRY(auto parts, prepare_deck_version(conn, deck_id));
  VX_TRY(auto scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  // Compared under the write lock, so a version taken meanwhile by another command counts.
  VX_TRY(auto latest, from_app<StoreError>(conn.query_one(kLatest, {{":deck", parts.deck.id}},
                                                          [&](const db::Row& r) -> Expected<bool, AppError> {
                                                            VX_TRY(std::string text, r.try_text(0));
                                                            // Comparing texts is enough to notice a changed
                                                            // image, because its hash stands in the light form.
                                                            return text == parts.light_json;
                                                          })));
  // Three outcomes: no version yet (none) and a different text (false) both go on to write; an
  // equal text (true) returns without a commit, and none tells the caller that nothing was added.
  if (latest && *latest) return std::optional<DeckSnapshot>{};
  VX_TRY(auto snapshot, write_version(conn, parts, std::nullopt, "auto"));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return std::optional<DeckSnapshot>{std::move(snapshot)};
}

Expected<std::vector<DeckSnapshot>, StoreError> list_deck_snapshots(TenantScopedConn& conn, std::string_view deck_id) {
  VX_CHECK(check_id_not_empty(deck_id));
  return from_app<StoreError>(conn.query_all(kList, {{":deck", deck_id}}, next_deck_snapshot_row));
}

// Overwrites the live document without taking a version of it first, so a caller who may want the
// present state back has to save it beforehand. The versions themselves are not touched.
Expected<Deck, StoreError> restore_deck_snapshot(TenantScopedConn& conn, std::string_view snapshot_id) {
  VX_CHECK(check_id_not_empty(snapshot_id));
  VX_TRY(auto stored, from_app<StoreError>(conn.query_one(kSelectForRestore, {{":id", snapshot_id}}, kRestoredRow)));
  if (!stored) return std::unexpected(version_not_found(snapshot_id));
  // The same reading the light form was made with, so its depth limit fits what was stored.
  auto value = parse_json(stored->deck_json, kJsonLightRead);
  if (!value) return std::unexpected(StoreError::internal("version illisible : " + value.error().message));
  // The parsed value replaces the text, so its memory is given up before the blobs come back;
  // otherwise both would be held while the document grows to full size.
  stored->deck_json.clear();
  stored->deck_json.shrink_to_fit();
  // Has to come before the text is written: a missing blob fails here, while the live deck is
  // still unchanged.
  VX_CHECK(rehydrate_deck_blobs(conn, *value, stored->deck_id));
  // Members come out in sorted order, so the restored text can differ from the one first received
  // although its content is the same.
  std::string text = db::write_sorted_json(*value);
  *value = nullptr;
  auto now = now_epoch_ms();
  VX_TRY(std::string device, from_app<StoreError>(conn.device_id_hex()));
  db::Params params;
  params.reserve(5);
  // Moved in one by one, as a braced list would copy the whole document again.
  params.emplace_back(":deck_json", db::Value(std::move(text)));
  params.emplace_back(":now", now);
  params.emplace_back(":device", std::move(device));
  params.emplace_back(":deck", stored->deck_id);
  VX_TRY(auto changed, from_app<StoreError>(conn.execute(kRestoreDeck, params)));
  // A version outlives the soft delete of its deck. Restoring it then matches no live row, and the
  // error names the deck, not the version.
  if (changed == 0) return std::unexpected(deck_not_found(stored->deck_id));
  VX_TRY(auto deck, get_deck(conn, stored->deck_id));
  if (!deck) return std::unexpected(deck_not_found(stored->deck_id));
  return std::move(*deck);
}

Expected<void, StoreError> rename_deck_snapshot(TenantScopedConn& conn, std::string_view id,
                                                const std::optional<std::string>& label) {
  VX_CHECK(check_id_not_empty(id));
  VX_TRY(auto stored_label, validate_version_label(label));
  // A blank label arrives here as none and is stored as NULL, which removes the label.
  VX_TRY(auto changed, from_app<StoreError>(conn.execute(kRename, {{":label", stored_label}, {":id", id}})));
  if (changed == 0) return std::unexpected(version_not_found(id));
  return {};
}

Expected<void, StoreError> delete_deck_snapshot(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(check_id_not_empty(id));
  // Opened before the lookup, so the row read, the row deleted and the blobs purged belong to one
  // scope.
  VX_TRY(auto scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(auto deck_id, from_app<StoreError>(conn.query_one(kSelectDeckId, {{":id", id}},
                                                           [](const db::Row& r) { return r.try_text(0); })));
  if (!deck_id) return std::unexpected(version_not_found(id));
  VX_CHECK(from_app<StoreError>(conn.execute(kDelete, {{":id", id}})));
  // After the row's delete, never before: the purge keeps blobs that a remaining version contains,
  // and the version being deleted would still count as one. A blob shared with another version of
  // the deck stays.
  VX_CHECK(purge_unreferenced_deck_blobs(conn, *deck_id));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

Expected<std::vector<DeckSnapshotSummary>, StoreError> deck_snapshot_summaries(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kSummaries, {}, summary_from_row));
}

}  // namespace vx::slidra
