#pragma once
// Tasks in and out of iCalendar files (VTODO): a task read from a file keeps the file's UID, so
// that importing the same file again updates it; the export gives every live task with its tags.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "plan_action/records.hpp"
#include "plan_action/store/common.hpp"

namespace vx::plan_action {

struct TodoFields {
  std::string uid;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::int64_t> due_date;
  ActionStatus status = ActionStatus::Todo;
  ActionPriority priority = ActionPriority::Medium;
  std::vector<std::string> tags;
  std::optional<std::int64_t> completed_at;
};

enum class TodoImported { Created, Updated };

// Creates the task, or updates the one a former import of the same UID made (its tags then gain
// the file's).
Result<TodoImported> import_todo(TenantScopedConn& conn, const TodoFields& todo);

struct TodoForExport {
  Action action;
  std::vector<std::string> tags;
  std::optional<std::string> ical_uid;
};

// Every live task of the tenant, oldest first.
Result<std::vector<TodoForExport>> todos_for_export(TenantScopedConn& conn);

// RFC 5545's priorities (1 the highest, 9 the lowest, 0 none) and ours.
ActionPriority priority_from_ical(int value);
int priority_to_ical(ActionPriority p);

}  // namespace vx::plan_action
