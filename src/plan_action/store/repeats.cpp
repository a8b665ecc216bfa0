/*
 * Handles the schedule of an action (repetition, time zone, reminder) and the trash. Completing a
 * repeating action is computed in memory: completed_occurrence asks an installed function for the
 * next due date and returns the action moved on to it, leaving the writing to the caller. That
 * function is shared by the whole process behind a mutex. Trash operations act only on rows whose
 * deleted_at is set.
 */
#include "plan_action/store/repeats.hpp"

#include <fmt/format.h>

#include <mutex>

#include "base/clock.hpp"

#include "base/text.hpp"
#include "plan_action/store/actions.hpp"

namespace vx::plan_action {

namespace {

constexpr std::string_view kSetSchedule =
    "UPDATE actions SET recurrence_rule = :rule, tzid = :tzid, reminder_minutes = :reminder "
    "WHERE tenant_id = :thex AND id = :id";
// The window bounds the due date, not the moment the reminder fires, so a caller must look far
// enough ahead to cover the reminder's minutes. It includes :from and excludes :to, so adjacent
// windows do not return an action twice.
const std::string kWithReminders = fmt::format(
    "SELECT {} FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL AND reminder_minutes IS NOT NULL "
    "AND due_date >= :from AND due_date < :to AND status NOT IN ('done', 'cancelled') ORDER BY due_date ASC",
    kActionRow.list());
const std::string kTrashed = fmt::format(
    "SELECT {}, deleted_at FROM actions WHERE tenant_id = :thex AND deleted_at IS NOT NULL "
    "ORDER BY deleted_at DESC, id ASC LIMIT 500",
    kActionRow.list());
// Back under its parent only when that one is live.
constexpr std::string_view kRestore =
    "UPDATE actions SET deleted_at = NULL, updated_at = :now, device_id = :dev, "
    "parent_id = CASE WHEN parent_id IS NOT NULL AND EXISTS (SELECT 1 FROM actions p WHERE p.tenant_id = :thex "
    "AND p.id = actions.parent_id AND p.deleted_at IS NULL) THEN parent_id ELSE NULL END "
    "WHERE tenant_id = :thex AND id = :id AND deleted_at IS NOT NULL";
constexpr std::string_view kPurge =
    "DELETE FROM actions WHERE tenant_id = :thex AND id = :id AND deleted_at IS NOT NULL";

std::mutex g_mu;
NextOccurrence g_next;

// The rule's COUNT part, its value and where it stands; none when it has none.
struct CountPart {
  std::int64_t value = 0;
  std::size_t begin = 0, end = 0;
};
std::optional<CountPart> count_part(const std::string& rule) {
  const std::string lower = ascii_lower(rule);
  std::size_t at = 0;
  while ((at = lower.find("count=", at)) != std::string::npos) {
    // Accepts the match only at the start of a part, so a longer name that ends in "count=" is
    // passed over.
    if (at == 0 || lower[at - 1] == ';') break;
    at += 6;
  }
  if (at == std::string::npos) return std::nullopt;
  CountPart c;
  c.begin = at + 6;
  c.end = c.begin;
  // Stops after ten digits, which keeps the value well within 64 bits.
  while (c.end < rule.size() && rule[c.end] >= '0' && rule[c.end] <= '9' && c.end - c.begin < 10) {
    c.value = c.value * 10 + (rule[c.end] - '0');
    ++c.end;
  }
  if (c.end == c.begin) return std::nullopt;
  return c;
}

}  // namespace

void set_next_occurrence(NextOccurrence next) {
  std::lock_guard lock(g_mu);
  g_next = std::move(next);
}

// Checks sizes and ranges only; the text of the rule and of the zone is not parsed. A reminder
// without a due date passes, but kWithReminders never selects it.
Result<void> check_schedule(const Action& a) {
  if (a.recurrence_rule && a.recurrence_rule->size() > kMaxRuleBytes) {
    return std::unexpected(ActionError::invalid_input(fmt::format("recurrence_rule too long (max {})", kMaxRuleBytes)));
  }
  if (a.recurrence_rule && !a.due_date) {
    return std::unexpected(ActionError::invalid_input("recurrence_rule needs a due date"));
  }
  if (a.tzid && a.tzid->size() > 128) return std::unexpected(ActionError::invalid_input("tzid too long (max 128)"));
  if (a.reminder_minutes && (*a.reminder_minutes < 0 || *a.reminder_minutes > kMaxReminderMinutes)) {
    return std::unexpected(ActionError::invalid_input(
        fmt::format("reminder_minutes must be in 0..={} (got {})", kMaxReminderMinutes, *a.reminder_minutes)));
  }
  return {};
}

// Writes only the three schedule columns, yet needs the whole action because the check looks at
// its due date. Absent values clear the stored ones.
Result<void> write_schedule(TenantScopedConn& conn, const Action& a) {
  VX_CHECK(check_schedule(a));
  VX_CHECK(from_app<ActionError>(conn.execute(
      kSetSchedule,
      {{":rule", a.recurrence_rule}, {":tzid", a.tzid}, {":reminder", a.reminder_minutes}, {":id", a.id}})));
  return {};
}

// The action comes in already completed, with the status it had before. It is returned unchanged,
// and so stays completed, when it does not repeat, no function is installed, the count is used up
// or there is no next date.
Action completed_occurrence(Action a, ActionStatus before) {
  if (!a.recurrence_rule || !a.due_date || vx::trim_white_space(*a.recurrence_rule).empty()) return a;
  NextOccurrence next;
  {
    std::lock_guard lock(g_mu);
    // Copied so that the call below runs without the lock; a slow function then blocks nobody, and
    // it may itself call set_next_occurrence.
    next = g_next;
  }
  if (!next) return a;
  const std::string rule(vx::trim_white_space(*a.recurrence_rule));
  const auto count = count_part(rule);
  // The count includes the occurrence just completed, so at 1 or less none is left.
  if (count && count->value <= 1) return a;
  auto due = next(rule, a.tzid, *a.due_date, *a.due_date);
  if (!due) return a;
  a.due_date = due;
  a.completed_at.reset();
  // An action that was already done or cancelled reopens as to do, since keeping that status would
  // leave the new occurrence closed.
  a.status = before == ActionStatus::Done || before == ActionStatus::Cancelled ? ActionStatus::Todo : before;
  if (count) {
    // Rewrites just the digits and keeps the rest of the rule: in "FREQ=DAILY;COUNT=3" they span
    // 17 to 18, giving "FREQ=DAILY;COUNT=2".
    a.recurrence_rule = rule.substr(0, count->begin) + std::to_string(count->value - 1) + rule.substr(count->end);
  }
  return a;
}

Result<std::vector<Action>> actions_with_reminders(TenantScopedConn& conn, std::int64_t from, std::int64_t to) {
  return from_app<ActionError>(conn.query_all(kWithReminders, {{":from", from}, {":to", to}}, action_from_row));
}

Result<std::vector<TrashedAction>> list_trashed_actions(TenantScopedConn& conn) {
  return from_app<ActionError>(conn.query_all(kTrashed, {}, [](const db::Row& r) -> Expected<TrashedAction, AppError> {
    VX_TRY(Action a, action_from_row(r));
    // deleted_at is the column right after the action's own, and the WHERE clause guarantees it is
    // not null.
    return TrashedAction{std::move(a), r.int64(kActionRow.size())};
  }));
}

Result<Action> restore_action(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::string dev, from_app<ActionError>(conn.device_id_hex()));
  VX_TRY(WriteScope scope, from_app<ActionError>(WriteScope::open(conn.connection())));
  VX_TRY(std::uint64_t changed,
         from_app<ActionError>(conn.execute(kRestore, {{":now", now_epoch_ms()}, {":dev", dev}, {":id", id}})));
  // No row changed means the id is unknown to this tenant or the action is not in the trash; both
  // are reported as not found.
  if (changed == 0) return std::unexpected(ActionError::not_found(fmt::format("action {}", id)));
  // Read back before the commit, so the caller gets the new updated_at and the parent as the
  // statement left it. Only this row is restored, not its deleted children.
  VX_TRY(Action back, require_action(conn, id));
  VX_CHECK(from_app<ActionError>(scope.commit()));
  return back;
}

// A live action is never removed here: it matches no row and gives not found, so it must be
// deleted to the trash first.
Result<void> purge_action(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::uint64_t changed, from_app<ActionError>(conn.execute(kPurge, {{":id", id}})));
  if (changed == 0) return std::unexpected(ActionError::not_found(fmt::format("action {}", id)));
  return {};
}

}  // namespace vx::plan_action
