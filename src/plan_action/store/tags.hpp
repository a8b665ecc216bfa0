#pragma once
// Flat tags on actions. A removed tag keeps its row; adding it again revives that row. Every read
// goes through a live action of the tenant.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "plan_action/store/common.hpp"

namespace vx::plan_action {

inline constexpr std::size_t kMaxTagBytes = 100;

// Trimmed, non-empty, at most 100 bytes; checked before the action is read.
Result<void> add_tag(TenantScopedConn& conn, std::string_view action_id, std::string_view tag);
// The tag exactly as sent (no trimming); NotFound "tag {} on action {}" when it is not live there.
Result<void> remove_tag(TenantScopedConn& conn, std::string_view action_id, std::string_view tag);
Result<std::vector<std::string>> list_tags_for_action(TenantScopedConn& conn, std::string_view action_id);
// Every tag some live action of the tenant carries, once, in byte order.
Result<std::vector<std::string>> list_all_tags(TenantScopedConn& conn);

}  // namespace vx::plan_action
