#pragma once
// Slide overlays (`slidra_slide_overlays`, one per slide of a document) and overlay settings
// (`slidra_overlay_settings`, the master of a document). Writes reach only documents of the current
// tenant: any other document id, unknown or another tenant's, is refused as the foreign key refuses
// an unknown one, DatabaseError "FOREIGN KEY constraint failed".

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "slidra/records.hpp"

namespace vx::slidra {

// Inserts the slide's overlay or replaces its text; the row keeps its id and created_at.
Expected<SlideOverlay, StoreError> upsert_slide_overlay(TenantScopedConn& conn, const SlideOverlayInput& input);

// The document's overlays by slide index ascending.
Expected<std::vector<SlideOverlay>, StoreError> list_slide_overlays(TenantScopedConn& conn,
                                                                    std::string_view document_id);

// Removes the slide's overlay if there is one.
Expected<void, StoreError> delete_slide_overlay(TenantScopedConn& conn, std::string_view document_id,
                                                std::int64_t slide_index);

// Saves the document's master (null: none); answered from the input and the time.
Expected<OverlaySettings, StoreError> save_overlay_settings(TenantScopedConn& conn, const OverlaySettingsInput& input);

// The document's settings, or none when never saved.
Expected<std::optional<OverlaySettings>, StoreError> load_overlay_settings(TenantScopedConn& conn,
                                                                           std::string_view document_id);

}  // namespace vx::slidra
