#pragma once
// Tasks that repeat and remind, and the trash of tasks.
//
// A repeating task carries an RRULE read from its due date in its zone's wall clock. Completing it
// (its status becoming done) moves it to the next occurrence instead: its due date is that
// occurrence's, its status todo again, and a COUNT in its rule one less; a rule with no occurrence
// left lets it be done. The occurrences are the calendar's to compute: it installs the function
// at start (set_next_occurrence); without one, a repeating task is simply completed.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

inline constexpr std::size_t kMaxRuleBytes = 1000;
// A reminder at most ten thousand years ahead, as the calendar's.
inline constexpr std::int64_t kMaxReminderMinutes = 5'259'600'000;

// The first occurrence of `rule` strictly after `after`, the series starting at `start` in
// `tzid`'s wall clock; none when the rule has none left or cannot be read.
using NextOccurrence = std::function<std::optional<std::int64_t>(
    const std::string& rule, const std::optional<std::string>& tzid, std::int64_t start, std::int64_t after)>;
void set_next_occurrence(NextOccurrence next);

// InvalidInput "recurrence_rule too long (max 1000)", "recurrence_rule needs a due date",
// "reminder_minutes must be in 0..=5259600000 (got …)".
Result<void> check_schedule(const Action& a);

// Writes the action's rule, zone and reminder.
Result<void> write_schedule(TenantScopedConn& conn, const Action& a);

// The action after its completion, as the rule says: moved to its next occurrence (todo, not
// completed, COUNT one less), or as it is when nothing is left.
Action completed_occurrence(Action a, ActionStatus before);

// The live tasks of the tenant with a reminder and a due date in [from, to), by due date.
Result<std::vector<Action>> actions_with_reminders(TenantScopedConn& conn, std::int64_t from, std::int64_t to);

// The trash: deleted tasks, most recently deleted first (at most 500).
Result<std::vector<TrashedAction>> list_trashed_actions(TenantScopedConn& conn);
// Brings a deleted task back: under its parent when that one is live, otherwise as a root.
// NotFound "action {id}" when it is not in the trash.
Result<Action> restore_action(TenantScopedConn& conn, std::string_view id);
// Deletes a task of the trash for good, with its tags and sources.
Result<void> purge_action(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::plan_action
