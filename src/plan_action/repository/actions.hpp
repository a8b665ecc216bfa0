#pragma once
// Actions: the record, its limits and the single-action operations of the commands.
//
// Every statement names the tenant (:thex) and leaves soft-deleted rows out. Depth is fixed when
// an action is created (0 for a root, the parent's depth plus one below it, at most 2) and never
// recomputed afterwards; completed_at is never derived from the status.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/records.hpp"
#include "plan_action/repository/common.hpp"

namespace vx::plan_action {

inline constexpr std::size_t kMaxTitleBytes = 500;
inline constexpr std::size_t kMaxDescriptionBytes = 50000;
inline constexpr std::int32_t kMaxDepth = 2;

// The twelve record columns, in the order action_from_row reads them.
inline constexpr std::string_view kActionColumns =
    "id, tenant_id, parent_id, title, description, status, priority, due_date, depth, created_at, updated_at, "
    "completed_at";

// One row of the twelve columns. A status or priority outside its names fails the row with
// "invalid status value: …" / "invalid priority value: …".
Expected<Action, AppError> action_from_row(const db::Row& row);

// The live action with this id in the tenant; none when absent, deleted or another tenant's.
Result<std::optional<Action>> get_action(TenantScopedConn& conn, std::string_view id);

// Validates, checks the parent (NotFound "parent action {id}", MaxDepthExceeded) and inserts.
// Returns the action as written, without reading it back.
Result<Action> create_action(TenantScopedConn& conn, const ActionInput& input);

// Applies the patch in one transaction (absent keeps, null clears, a value sets). A new parent
// must be a live action of the tenant, neither the action itself nor one of its descendants;
// depth stays as stored. Returns the merged action, not read back.
Result<Action> update_action(TenantScopedConn& conn, std::string_view id, const ActionPatch& patch);

// Soft delete; the direct live children become roots (their depth unchanged), in one transaction.
Result<void> delete_action(TenantScopedConn& conn, std::string_view id);

// The NotFound of the commands that name an existing action: "action {id} (cross-tenant or absent)".
ActionError action_absent(std::string_view id);

// get_action, absent being action_absent(id).
Result<Action> require_action(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::plan_action
