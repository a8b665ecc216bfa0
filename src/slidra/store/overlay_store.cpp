/*
 * Stores slide overlays and the master setting of a document, with the ownership test placed
 * inside the SQL rather than in a query beforehand. A write inserts by selecting from a condition
 * on the document, turns a conflict into an update, and then counts changed rows: zero means the
 * document is not the tenant's. Overlays are read back after the write because the stored row may
 * be older than the input; settings are answered from the input. Reads and deletes filter on the
 * tenant and treat a foreign document like an empty one.
 */
#include "slidra/store/overlay_store.hpp"

#include <utility>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/store_kit.hpp"
#include "db/uuid.hpp"
#include "slidra/store/overlay_rules.hpp"

namespace vx::slidra {
namespace {

// The row goes in only for a document of the tenant, and a conflicting row is changed only when
// it is the tenant's: either way no row changes for anyone else's document.
constexpr std::string_view kUpsertOverlay =
    "INSERT INTO slidra_slide_overlays (id, tenant_id, document_id, slide_index, overlay_json, created_at, updated_at) "
    "SELECT :id, :thex, :did, :idx, :overlay, :now, :now "
    "WHERE EXISTS (SELECT 1 FROM scribo_documents d WHERE d.id = :did AND d.tenant_id = :thex) "
    "ON CONFLICT (document_id, slide_index) DO UPDATE SET overlay_json = excluded.overlay_json, "
    "updated_at = excluded.updated_at WHERE slidra_slide_overlays.tenant_id = :thex";

// Shared by kSelectOverlay and kListOverlays, so the row answered after a save and the rows of a
// list carry the same fields.
const auto kOverlayRow = db::row_shape<SlideOverlay>(
    db::col("id", &SlideOverlay::id), db::col("document_id", &SlideOverlay::document_id),
    db::col("slide_index", &SlideOverlay::slide_index), db::col("overlay_json", &SlideOverlay::overlay_json),
    db::col("created_at", &SlideOverlay::created_at), db::col("updated_at", &SlideOverlay::updated_at));

// Finds one row at most: (document_id, slide_index) is the conflict target of kUpsertOverlay,
// which needs a unique key on that pair.
const std::string kSelectOverlay = fmt::format(
    "SELECT {} FROM slidra_slide_overlays WHERE document_id = :did AND slide_index = :idx AND tenant_id = :thex",
    kOverlayRow.list());

const std::string kListOverlays = fmt::format(
    "SELECT {} FROM slidra_slide_overlays WHERE document_id = :did AND tenant_id = :thex ORDER BY slide_index ASC",
    kOverlayRow.list());

constexpr std::string_view kDeleteOverlay =
    "DELETE FROM slidra_slide_overlays WHERE document_id = :did AND slide_index = :idx AND tenant_id = :thex";

// The conflict is on document_id alone, so a document has one settings row. master_id is
// overwritten even by NULL, so saving without a master removes the earlier one instead of keeping
// it.
constexpr std::string_view kSaveSettings =
    "INSERT INTO slidra_overlay_settings (document_id, tenant_id, master_id, updated_at) "
    "SELECT :did, :thex, :master, :now "
    "WHERE EXISTS (SELECT 1 FROM scribo_documents d WHERE d.id = :did AND d.tenant_id = :thex) "
    "ON CONFLICT (document_id) DO UPDATE SET master_id = excluded.master_id, updated_at = excluded.updated_at "
    "WHERE slidra_overlay_settings.tenant_id = :thex";

const auto kSettingsRow = db::row_shape<OverlaySettings>(db::col("document_id", &OverlaySettings::document_id),
                                                         db::col("master_id", &OverlaySettings::master_id),
                                                         db::col("updated_at", &OverlaySettings::updated_at));

const std::string kLoadSettings = fmt::format(
    "SELECT {} FROM slidra_overlay_settings WHERE document_id = :did AND tenant_id = :thex", kSettingsRow.list());

// What the foreign key answers for a document that does not exist, given for one that is not the
// tenant's as well.
StoreError unknown_document() { return StoreError::database("FOREIGN KEY constraint failed"); }

}  // namespace

// The id made here counts only when the row is new. Saving slide 3 twice makes two ids, but the
// conflict branch sets just the text and updated_at, so the second answer shows the first id and
// created_at with the new text. That is why the row is read back and not built from the input.
Expected<SlideOverlay, StoreError> upsert_slide_overlay(TenantScopedConn& conn, const SlideOverlayInput& input) {
  VX_CHECK(check_overlay_input(input));
  auto now = now_epoch_ms();
  VX_TRY(auto changed, from_app<StoreError>(conn.execute(kUpsertOverlay, {{":id", new_uuid_v7_hex()},
                                                                          {":did", input.document_id},
                                                                          {":idx", input.slide_index},
                                                                          {":overlay", input.overlay_json},
                                                                          {":now", now}})));
  // Zero has two causes: the EXISTS test found no document of the tenant, or the conflicting row
  // belongs to another tenant. Both get the same answer, so the caller does not learn that the
  // document exists elsewhere.
  if (changed == 0) return std::unexpected(unknown_document());
  VX_TRY(auto row, from_app<StoreError>(conn.query_one(
                       kSelectOverlay, {{":did", input.document_id}, {":idx", input.slide_index}}, kOverlayRow)));
  // The write has just changed this row, so its absence is an internal failure and not a NotFound.
  if (!row) return std::unexpected(StoreError::internal("upsert vanished"));
  return std::move(*row);
}

Expected<std::vector<SlideOverlay>, StoreError> list_slide_overlays(TenantScopedConn& conn,
                                                                    std::string_view document_id) {
  // Ownership is not checked further: a document of another tenant, or one without overlays, gives
  // an empty list and no error.
  VX_CHECK(check_document_id(document_id));
  return from_app<StoreError>(conn.query_all(kListOverlays, {{":did", document_id}}, kOverlayRow));
}

Expected<void, StoreError> delete_slide_overlay(TenantScopedConn& conn, std::string_view document_id,
                                                std::int64_t slide_index) {
  VX_CHECK(check_document_id(document_id));
  // The count of changed rows is dropped on purpose of the contract: deleting an overlay that is
  // not there succeeds, so the call can be repeated.
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteOverlay, {{":did", document_id}, {":idx", slide_index}})));
  return {};
}

Expected<OverlaySettings, StoreError> save_overlay_settings(TenantScopedConn& conn, const OverlaySettingsInput& input) {
  VX_CHECK(check_settings_input(input));
  // Built before the write and bound from its own fields, so the time answered is the time stored.
  // No read-back is needed, as the settings row has no id or creation time to preserve.
  OverlaySettings saved{input.document_id, input.master_id, now_epoch_ms()};
  VX_TRY(auto changed,
         from_app<StoreError>(conn.execute(
             kSaveSettings, {{":did", saved.document_id}, {":master", saved.master_id}, {":now", saved.updated_at}})));
  // No row changed: the document is not the tenant's, or its settings row belongs to another
  // tenant. Answering the input as saved would report a write that did not happen.
  if (changed == 0) return std::unexpected(unknown_document());
  return saved;
}

Expected<std::optional<OverlaySettings>, StoreError> load_overlay_settings(TenantScopedConn& conn,
                                                                           std::string_view document_id) {
  VX_CHECK(check_document_id(document_id));
  // None and a row whose master is null are different answers: the first was never saved, the
  // second was saved without a master.
  return from_app<StoreError>(conn.query_one(kLoadSettings, {{":did", document_id}}, kSettingsRow));
}

}  // namespace vx::slidra
