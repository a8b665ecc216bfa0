#pragma once
// The paged action list: one statement per sort, the filter switched on and off by parameters,
// keyset paging on (sort value, id).

#include <cstdint>
#include <string>

#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

inline constexpr std::uint32_t kDefaultPageSize = 50;
inline constexpr std::uint32_t kMaxPageSize = 200;

// 50 when absent, at most 200, 0 read as 1.
std::uint32_t page_size(std::optional<std::uint32_t> limit);

// The fixed statement text of a sort (for query-plan checks).
const std::string& list_statement(ActionSort sort);

Result<ActionPage> list_actions(TenantScopedConn& conn, const ListActionsRequest& request);

}  // namespace vx::plan_action
