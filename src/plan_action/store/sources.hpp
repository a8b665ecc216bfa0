#pragma once
// Anchors of actions to artefacts of the other modules. Removing an anchor is a soft delete; adding
// it again revives the row (keeping its first created_at). An artefact reported gone keeps its
// anchor, flagged with source_removed_at.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

inline constexpr std::size_t kMaxSourceLabelBytes = 500;
inline constexpr std::size_t kMaxSourceDeepLinkBytes = 2000;

// Checks in this order: label length, deep link length, empty type or id; then the action.
// created_at 0 is stamped with the current time. A live anchor of the same triple is a
// DatabaseError (the primary key), never overwritten.
Result<void> add_source(TenantScopedConn& conn, const ActionSource& source);
Result<void> remove_source(TenantScopedConn& conn, std::string_view action_id, std::string_view type,
                           std::string_view id);
// Flags the live anchor with `now` (taken by the caller before the blocking work).
Result<void> mark_source_removed(TenantScopedConn& conn, std::string_view action_id, std::string_view type,
                                 std::string_view id, std::int64_t now);
Result<std::vector<ActionSource>> list_sources_for_action(TenantScopedConn& conn, std::string_view action_id);
// One entry per distinct id asked, an empty list for an id of no live action of the tenant.
Result<std::map<std::string, std::vector<ActionSource>>> list_sources_for_actions(
    TenantScopedConn& conn, const std::vector<std::string>& action_ids);

// The eight record columns of a source row, in record order.
Expected<ActionSource, AppError> source_from_row(const db::Row& row);

}  // namespace vx::plan_action
