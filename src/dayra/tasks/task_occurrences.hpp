#pragma once
// Tasks seen by the calendar: the occurrences of a repeating task (which the tasks module asks the
// calendar for when one is completed), and the tasks whose reminder is due.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dayra/reminders/reminders.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

// The first occurrence of `rule` strictly after `after`, the series starting at `start` in the
// wall clock of `tzid` (none: UTC), within ten years of `after`; none when there is none there or
// the rule cannot be read.
std::optional<std::int64_t> next_task_occurrence(const std::string& rule, const std::optional<std::string>& tzid,
                                                 std::int64_t start, std::int64_t after);

// The reminder id of a task: "task:{id}", so that it never meets an event's.
std::string task_reminder_id(std::string_view task_id);

// The tasks whose reminder falls in the minute [now + m, now + m + 60 s) before their due date,
// m being each task's reminder: due at a moment strictly inside it.
Result<std::vector<DueReminder>> due_task_reminders(TenantScopedConn& conn, std::int64_t now);

}  // namespace vx::dayra
