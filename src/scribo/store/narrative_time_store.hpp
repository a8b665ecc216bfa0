#pragma once
// The narrative time line of a document (`scribo_narrative_time`): named points of the story,
// each with its chronological `story_order` and an optional `narrative_order` (where it comes up
// in the telling). Writes are single statements; the delete is soft and has no undo. Facts keep
// pointing at a deleted time; the reads that join facts to live times leave them out.

#include <cstddef>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"
#include "scribo/records.hpp"

namespace vx::scribo {

inline constexpr std::size_t kNarrativeLabelMax = 200;
inline constexpr std::size_t kNarrativeDescriptionMax = 5000;

Expected<NarrativeTime, AppError> narrative_time_from_row(const db::Row& row);

// The document is checked by the foreign key alone (a deleted document accepts new times).
Expected<NarrativeTime, StoreError> create_narrative_time(TenantScopedConn& conn, const NarrativeTimeInput& input);

// In time-line order: story_order, then creation. Deleted times only when asked, among the live
// ones. "empty document_id" refused; an unknown document gives an empty list.
Expected<std::vector<NarrativeTime>, StoreError> list_narrative_times_for_document(TenantScopedConn& conn,
                                                                                   std::string_view document_id,
                                                                                   bool include_deleted);

// Live or deleted; nullopt when the tenant has none with that id.
Expected<std::optional<NarrativeTime>, StoreError> get_narrative_time(TenantScopedConn& conn, std::string_view id);

// An empty patch answers the stored record and writes nothing. A deleted time is updated and
// stays deleted. NotFound (the id) when the tenant has no such time.
Expected<NarrativeTime, StoreError> update_narrative_time(TenantScopedConn& conn, std::string_view id,
                                                          const NarrativeTimePatch& patch);

// NotFound (the id) when no live time has the id.
Expected<void, StoreError> delete_narrative_time(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::scribo
