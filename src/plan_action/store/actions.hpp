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
#include "db/row_shape.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

inline constexpr std::size_t kMaxTitleBytes = 500;
inline constexpr std::size_t kMaxDescriptionBytes = 50000;
inline constexpr std::int32_t kMaxDepth = 2;
// A due date or completion time is a moment a calendar file can carry: years 1 to 9999, as an
// event's times (epoch milliseconds, UTC). Another is refused at create, update and import, with
// the range in the message.
inline constexpr std::int64_t kMinMomentMs = -62'135'596'800'000;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kMaxMomentMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z

// A status or priority outside its names fails the row with "invalid status value: …" /
// "invalid priority value: …"; a depth outside 32 bits with "Integral value out of range …".
ActionStatus action_status_column(db::RowReader& r, int i);
ActionPriority action_priority_column(db::RowReader& r, int i);
std::int32_t action_depth_column(db::RowReader& r, int i);

// The record's columns, the SELECT list of every action read (`kActionRow.list()`).
inline const auto kActionRow = db::row_shape<Action>(
    db::col("id", &Action::id), db::col("tenant_id", &Action::tenant_id), db::col("parent_id", &Action::parent_id),
    db::col("title", &Action::title), db::col("description", &Action::description),
    db::col("status", &Action::status, action_status_column),
    db::col("priority", &Action::priority, action_priority_column), db::col("due_date", &Action::due_date),
    db::col("depth", &Action::depth, action_depth_column), db::col("created_at", &Action::created_at),
    db::col("updated_at", &Action::updated_at), db::col("completed_at", &Action::completed_at),
    db::col("recurrence_rule", &Action::recurrence_rule), db::col("tzid", &Action::tzid),
    db::col("reminder_minutes", &Action::reminder_minutes));

// One row of kActionRow's columns.
Expected<Action, AppError> action_from_row(const db::Row& row);

// The live action with this id in the tenant; none when absent, deleted or another tenant's.
Result<std::optional<Action>> get_action(TenantScopedConn& conn, std::string_view id);

// Validates, checks the parent (NotFound "parent action {id}", MaxDepthExceeded) and inserts.
// Returns the action as written, without reading it back.
Result<Action> create_action(TenantScopedConn& conn, const ActionInput& input);

// Applies the patch in one transaction (absent keeps, null clears, a value sets). A repeating task
// whose status becomes done moves to its next occurrence instead (plan_action/store/repeats.hpp). A new parent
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
