/*
 * Reads, creates, changes and soft-deletes single actions through a tenant-scoped connection.
 * Input is checked before a write, and a failed check or statement goes back to the caller as an
 * ActionError. Create and update build the whole Action in memory, write it and return that same
 * value. The recurrence rule, time zone and reminder stand outside the INSERT and UPDATE texts, so
 * check_schedule and write_schedule handle them in a step of their own. Update and delete open a
 * WriteScope, and their changes count only once it commits.
 */
#include "plan_action/store/actions.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/patch.hpp"
#include "base/text.hpp"
#include "db/uuid.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/repeats.hpp"

namespace vx::plan_action {

namespace {

// The column list comes from kActionRow, which also reads the rows, so the SELECT order and the
// reading order cannot drift apart.
const std::string kSelectAction = fmt::format(
    "SELECT {} FROM actions WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL", kActionRow.list());

// One :now fills both created_at and updated_at. The three schedule columns are not named here;
// create_action leaves them to write_schedule.
constexpr std::string_view kInsertAction =
    "INSERT INTO actions (id, tenant_id, parent_id, title, description, status, priority, due_date, depth, "
    "created_at, updated_at, completed_at, device_id) VALUES (:id, :thex, :parent_id, :title, :description, "
    ":status, :priority, :due_date, :depth, :now, :now, NULL, :dev)";

// Overwrites every column it names, changed or not, so the values bound must come from a record
// read in the same transaction. Depth and created_at are left out and keep their stored values.
constexpr std::string_view kUpdateAction =
    "UPDATE actions SET title = :title, description = :description, status = :status, priority = :priority, "
    "due_date = :due_date, parent_id = :parent_id, completed_at = :completed_at, updated_at = :now, "
    "device_id = :dev WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";

// Whether :id stands on the parent chain that starts at :pid (the new parent itself included).
// UNION stops at a row already seen, so even a damaged chain that loops ends.
constexpr std::string_view kIsOnParentChain =
    "WITH RECURSIVE chain(id, parent_id) AS ("
    "SELECT id, parent_id FROM actions WHERE tenant_id = :thex AND id = :pid "
    "UNION SELECT a.id, a.parent_id FROM actions a JOIN chain c ON a.id = c.parent_id WHERE a.tenant_id = :thex) "
    "SELECT EXISTS (SELECT 1 FROM chain WHERE id = :id)";

// The deleted_at condition makes a second delete match no row, which keeps the first deletion time
// and lets delete_action report NotFound.
constexpr std::string_view kSoftDelete =
    "UPDATE actions SET deleted_at = :now, updated_at = :now, device_id = :dev "
    "WHERE tenant_id = :thex AND id = :id AND deleted_at IS NULL";
// Takes the same parameters as kSoftDelete, with :id now matched against parent_id. Grandchildren
// are not touched and stay under their own parent.
constexpr std::string_view kOrphanChildren =
    "UPDATE actions SET parent_id = NULL, updated_at = :now, device_id = :dev "
    "WHERE tenant_id = :thex AND parent_id = :id AND deleted_at IS NULL";

// Counts bytes, not characters: 500 bytes pass and 501 fail, so 251 two-byte UTF-8 letters (502
// bytes) are already too long.
Result<void> check_title_bytes(std::size_t bytes) {
  if (bytes > kMaxTitleBytes) {
    return std::unexpected(ActionError::invalid_input(fmt::format("title too long (max {})", kMaxTitleBytes)));
  }
  return {};
}

// The caller must trim first; a title of blanks alone would otherwise pass.
Result<void> check_title_not_empty(std::string_view trimmed) {
  if (trimmed.empty()) return std::unexpected(ActionError::invalid_input("title must not be empty"));
  return {};
}

// An absent description passes, and so does an empty one; the limit is in bytes and inclusive.
Result<void> check_description(const std::optional<std::string>& description) {
  if (description && description->size() > kMaxDescriptionBytes) {
    return std::unexpected(
        ActionError::invalid_input(fmt::format("description too long (max {})", kMaxDescriptionBytes)));
  }
  return {};
}

// Both bounds are inclusive and an absent moment passes. Negative values are ordinary: -1 is the
// last millisecond before 1970.
Result<void> check_moment(std::string_view what, const std::optional<std::int64_t>& ms) {
  if (!ms || (*ms >= kMinMomentMs && *ms <= kMaxMomentMs)) return {};
  return std::unexpected(ActionError::invalid_input(
      fmt::format("{} must be between 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z (epoch ms {}..={}, got {})",
                  what, kMinMomentMs, kMaxMomentMs, *ms)));
}

template <class E>
E enum_column(db::RowReader& r, int i, std::string_view what) {
  const std::string text = r.text(i);
  // A read that has already failed returns here, so its own error is not replaced by a misleading
  // "invalid value" message.
  if (!r.ok()) return E{};
  auto value = enum_from_text<E>(text);
  if (!value) {
    // For index 5 and the text "paused" the message ends "index: 5, invalid status value: paused".
    r.fail(
        AppError::db(fmt::format("Conversion error from type Text at index: {}, invalid {} value: {}", i, what, text)));
    // Only a placeholder, equal to the first enumerator; the failure recorded in the reader is
    // what marks the row as bad.
    return E{};
  }
  return *value;
}

}  // namespace

ActionError action_absent(std::string_view id) {
  return ActionError::not_found(fmt::format("action {} (cross-tenant or absent)", id));
}

ActionStatus action_status_column(db::RowReader& r, int i) { return enum_column<ActionStatus>(r, i, "status"); }

ActionPriority action_priority_column(db::RowReader& r, int i) { return enum_column<ActionPriority>(r, i, "priority"); }

std::int32_t action_depth_column(db::RowReader& r, int i) {
  const std::int64_t depth = r.int64(i);
  // The range is tested before narrowing, since a cast alone would turn 2147483648 into
  // -2147483648.
  if (depth < INT32_MIN || depth > INT32_MAX) {
    r.fail(AppError::db(fmt::format("Integral value out of range at index {}: {}", i, depth)));
    return 0;
  }
  return static_cast<std::int32_t>(depth);
}

Expected<Action, AppError> action_from_row(const db::Row& row) { return kActionRow.read(row); }

Result<std::optional<Action>> get_action(TenantScopedConn& conn, std::string_view id) {
  // A missing row is a success holding an empty optional; only a database or conversion failure
  // becomes an error.
  return from_app<ActionError>(conn.query_one(kSelectAction, {{":id", id}}, action_from_row));
}

Result<Action> require_action(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::optional<Action> found, get_action(conn, id));
  if (!found) return std::unexpected(action_absent(id));
  return std::move(*found);
}

Result<Action> create_action(TenantScopedConn& conn, const ActionInput& input) {
  // Trimming comes before measuring, so surrounding blanks do not count towards the limit here,
  // unlike in update_action.
  std::string title = vx::trimmed(input.title);
  VX_CHECK(check_title_not_empty(title));
  VX_CHECK(check_title_bytes(title.size()));
  VX_CHECK(check_description(input.description));
  VX_CHECK(check_moment("due_date", input.due_date));

  std::int32_t depth = 0;  // the input's own depth is ignored: it follows from the parent
  if (input.parent_id) {
    VX_TRY(std::optional<Action> parent, get_action(conn, *input.parent_id));
    if (!parent) return std::unexpected(ActionError::not_found(fmt::format("parent action {}", *input.parent_id)));
    // A parent at depth 0 gives a child at 1, a parent at 1 gives 2, and a parent at 2 is refused.
    if (parent->depth >= kMaxDepth) return std::unexpected(ActionError::max_depth_exceeded());
    depth = parent->depth + 1;
  }

  Action a;
  a.id = new_uuid_v7_hex();
  a.tenant_id = conn.tenant_hex();
  a.parent_id = input.parent_id;
  a.title = std::move(title);
  a.description = input.description;
  a.status = input.status.value_or(ActionStatus::Todo);
  a.priority = input.priority.value_or(ActionPriority::Medium);
  a.due_date = input.due_date;
  a.depth = depth;
  // One clock reading serves both fields, which matches the single :now the INSERT binds from
  // created_at.
  a.created_at = a.updated_at = now_epoch_ms();
  a.recurrence_rule = input.recurrence_rule;
  a.tzid = input.tzid;
  a.reminder_minutes = input.reminder_minutes;
  // Runs on the assembled record, because the schedule fields are judged together with the rest of
  // the action, and before the INSERT, so a refused schedule leaves no row.
  VX_CHECK(check_schedule(a));
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));

  VX_CHECK(from_app<ActionError>(conn.execute(kInsertAction, {{":id", a.id},
                                                              {":parent_id", a.parent_id},
                                                              {":title", a.title},
                                                              {":description", a.description},
                                                              {":status", to_text(a.status)},
                                                              {":priority", to_text(a.priority)},
                                                              {":due_date", a.due_date},
                                                              {":depth", a.depth},
                                                              {":now", a.created_at},
                                                              {":dev", dev}})));
  // Skipped when none of the three fields is present, as the INSERT has nothing to add to in that
  // case.
  if (a.recurrence_rule || a.tzid || a.reminder_minutes) VX_CHECK(write_schedule(conn, a));
  return a;
}

// Checks that need only the patch run first, before a transaction is opened. The stored action is
// then read, the patch laid over it, a completed repeating task advanced, and the result written
// and committed. A return before the commit leaves the stored action as it was.
Result<Action> update_action(TenantScopedConn& conn, std::string_view id, const ActionPatch& patch) {
  // The title is measured as sent, its emptiness after trimming.
  if (patch.title) {
    VX_CHECK(check_title_not_empty(vx::trim_white_space(*patch.title)));
    VX_CHECK(check_title_bytes(patch.title->size()));
  }
  // Only a set value is checked; clearing a field or leaving it out has nothing to measure.
  if (patch.description.is_set()) VX_CHECK(check_description(patch.description.value));
  if (patch.due_date.is_set()) VX_CHECK(check_moment("due_date", patch.due_date.value));
  if (patch.completed_at.is_set()) VX_CHECK(check_moment("completed_at", patch.completed_at.value));

  // Read, merge and write in one transaction: two updates of one action queue up, and each keeps
  // the fields the other changed.
  VX_TRY(WriteScope scope, from_app<ActionError>(WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Action> stored, get_action(conn, id));
  if (!stored) return std::unexpected(ActionError::not_found(fmt::format("action {}", id)));

  // Clearing the parent makes the action a root and needs no lookup.
  if (patch.parent_id.is_set()) {
    const std::string& pid = patch.parent_id.value;
    VX_TRY(std::optional<Action> parent, get_action(conn, pid));
    if (!parent) return std::unexpected(ActionError::not_found(fmt::format("parent action {}", pid)));
    // The walk goes upwards from the new parent. With A above B above C, moving A under C visits
    // C, B and A, finds A and is refused; moving C under A visits A alone and is allowed. Naming
    // the action as its own parent matches at the first row.
    VX_TRY(std::optional<std::int64_t> on_chain,
           from_app<ActionError>(conn.query_one(kIsOnParentChain, {{":pid", pid}, {":id", id}},
                                                [](const db::Row& r) { return r.int64(0); })));
    if (on_chain.value_or(0) != 0) {
      return std::unexpected(
          ActionError::invalid_input("parent_id must not be the action itself or one of its descendants"));
    }
  }

  // Must be taken before the move and the merge below, which replace the status.
  const ActionStatus before = stored->status;
  Action a = std::move(*stored);
  if (patch.title) a.title = vx::trimmed(*patch.title);
  vx::apply_patch(a.description, patch.description);
  vx::apply_patch(a.status, patch.status);
  vx::apply_patch(a.priority, patch.priority);
  vx::apply_patch(a.due_date, patch.due_date);
  vx::apply_patch(a.parent_id, patch.parent_id);
  vx::apply_patch(a.completed_at, patch.completed_at);
  vx::apply_patch(a.recurrence_rule, patch.recurrence_rule);
  vx::apply_patch(a.tzid, patch.tzid);
  vx::apply_patch(a.reminder_minutes, patch.reminder_minutes);
  // Keeps the patched record as it stood before completion, so that a rule changed by
  // completed_occurrence can be noticed below.
  const Action merged = a;
  // Only the step into Done counts: patching an action that is already done does not advance it
  // again.
  if (a.status == ActionStatus::Done && before != ActionStatus::Done) a = completed_occurrence(std::move(a), before);
  // True when the patch sets or clears one of the three fields, even to the value already stored,
  // or when completion itself altered the rule. Otherwise the stored schedule columns are left
  // alone.
  const bool schedule_changed = patch.recurrence_rule.is_set() || patch.recurrence_rule.is_clear() ||
                                patch.tzid.is_set() || patch.tzid.is_clear() || patch.reminder_minutes.is_set() ||
                                patch.reminder_minutes.is_clear() || a.recurrence_rule != merged.recurrence_rule;
  if (schedule_changed) VX_CHECK(check_schedule(a));
  a.updated_at = now_epoch_ms();
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));

  VX_CHECK(from_app<ActionError>(conn.execute(kUpdateAction, {{":title", a.title},
                                                              {":description", a.description},
                                                              {":status", to_text(a.status)},
                                                              {":priority", to_text(a.priority)},
                                                              {":due_date", a.due_date},
                                                              {":parent_id", a.parent_id},
                                                              {":completed_at", a.completed_at},
                                                              {":now", a.updated_at},
                                                              {":dev", dev},
                                                              {":id", id}})));
  // Inside the same transaction as the UPDATE, so the record and its schedule are committed
  // together.
  if (schedule_changed) VX_CHECK(write_schedule(conn, a));
  VX_CHECK(from_app<ActionError>(scope.commit()));
  return a;
}

Result<void> delete_action(TenantScopedConn& conn, std::string_view id) {
  // Read once, so the deleted action and its detached children carry the same time.
  const std::int64_t now = now_epoch_ms();
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));
  const db::Params params{{":now", now}, {":dev", dev}, {":id", id}};

  // The delete and the detaching of the children happen together or not at all: no live action
  // is left pointing at a deleted parent.
  VX_TRY(WriteScope scope, from_app<ActionError>(WriteScope::open(conn.connection())));
  VX_TRY(std::uint64_t changed, from_app<ActionError>(conn.execute(kSoftDelete, params)));
  // Returning here, before the children are detached, leaves the children of an action that is
  // absent or already deleted untouched.
  if (changed == 0) return std::unexpected(ActionError::not_found(fmt::format("action {}", id)));
  // The count of changed rows is not looked at, since an action without children is normal.
  VX_CHECK(from_app<ActionError>(conn.execute(kOrphanChildren, params)));
  VX_CHECK(from_app<ActionError>(scope.commit()));
  return {};
}

}  // namespace vx::plan_action
