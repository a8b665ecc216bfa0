#include "dayra/tasks/task_occurrences.hpp"

#include <algorithm>

#include "dayra/recurrence/expand_event.hpp"
#include "dayra/store/events.hpp"
#include "ipc/state_registry.hpp"
#include "plan_action/plan_action.hpp"

namespace vx::dayra {

namespace {

constexpr std::int64_t kMinute = 60'000;
constexpr std::int64_t kTenYears = 3650LL * 86'400'000;

// The tasks module completes a repeating task with the calendar's expansion.
VX_STATES(dayra_task_occurrences) {
  (void)start;
  plan_action::set_next_occurrence(next_task_occurrence);
}

}  // namespace

std::optional<std::int64_t> next_task_occurrence(const std::string& rule, const std::optional<std::string>& tzid,
                                                 std::int64_t start, std::int64_t after) {
  Event series;
  series.id = "task";
  series.starts_at = start;
  series.ends_at = start;
  series.recurrence_rule = rule;
  series.tzid = tzid;
  const std::int64_t to = std::min(after + kTenYears, kMaxEventMs);
  if (after + 1 >= to) return std::nullopt;
  StepBudget budget(kListingStepBudget);
  auto found = occurrence_starts(series, after, to, &budget);
  if (!found) return std::nullopt;
  for (std::int64_t s : found->starts) {
    if (s > after) return s;
  }
  return std::nullopt;
}

std::string task_reminder_id(std::string_view task_id) { return "task:" + std::string(task_id); }

Result<std::vector<DueReminder>> due_task_reminders(TenantScopedConn& conn, std::int64_t now) {
  // The longest reminder a task may have reaches ten thousand years: read the tasks due within
  // the next minute of every reminder the tenant holds, by due date.
  auto tasks = plan_action::actions_with_reminders(conn, now, kMaxEventMs);
  if (!tasks) return std::unexpected(StoreError::internal("tasks: " + tasks.error().message));
  std::vector<DueReminder> out;
  for (const Action& a : *tasks) {
    if (!a.due_date || !a.reminder_minutes) continue;
    const std::int64_t from = now + *a.reminder_minutes * kMinute;
    if (*a.due_date > from && *a.due_date < from + kMinute) {
      out.push_back(DueReminder{task_reminder_id(a.id), a.title, *a.due_date, *a.reminder_minutes});
    }
  }
  return out;
}

}  // namespace vx::dayra
