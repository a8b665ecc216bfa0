#pragma once
// The overview numbers of the tenant's live actions, from one aggregate statement.

#include <cstdint>

#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

// The rolling week of "due this week": now to now + 7 × 24 h, both ends included.
inline constexpr std::int64_t kWeekMs = 604'800'000;

Result<ActionStats> action_stats(TenantScopedConn& conn, std::int64_t now);

}  // namespace vx::plan_action
