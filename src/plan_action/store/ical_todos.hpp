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
  std::optional<std::string> recurrence_rule;
  std::optional<std::string> tzid;
  std::optional<std::int64_t> reminder_minutes;
  // A task of a CalDAV calendar: matched by its UID in that calendar only, and keeping the
  // resource it came from (its ETag the server's, no change waiting).
  std::optional<std::string> calendar_id;
  std::optional<std::string> dav_href;
  std::optional<std::string> dav_etag;
};

enum class TodoImported { Created, Updated };

// Creates the task, or updates the one a former import of the same UID made (its tags then gain
// the file's).
Result<TodoImported> import_todo(TenantScopedConn& conn, const TodoFields& todo);

struct TodoForExport {
  Action action;
  std::vector<std::string> tags;
  std::optional<std::string> ical_uid;
  std::optional<std::string> dav_href;
  std::optional<std::string> dav_etag;
  std::optional<std::string> dav_state;  // "dirty", "deleted"
};

// The tasks of a CalDAV calendar, deleted ones waiting to be deleted on the server included.
Result<std::vector<TodoForExport>> calendar_todos(TenantScopedConn& conn, std::string_view calendar_id);
// Puts a new task into a CalDAV calendar (its change waiting to be sent).
Result<void> move_todo_to_calendar(TenantScopedConn& conn, std::string_view id, std::string_view calendar_id);
// The task now matches what the server holds at `href` with that ETag: no change waits.
Result<void> mark_todo_synced(TenantScopedConn& conn, std::string_view id, std::string_view href,
                              const std::optional<std::string>& etag);
// A local change to send: "dirty" for a task of a CalDAV calendar (nothing for another).
Result<void> mark_todo_changed(TenantScopedConn& conn, std::string_view id);
// The calendar's tasks go back to the local list (their resources forgotten); those whose
// deletion was waiting go for good.
Result<void> release_calendar_todos(TenantScopedConn& conn, std::string_view calendar_id);
// Removes the task for good (the server deleted it, or its deletion reached the server).
Result<void> forget_todo(TenantScopedConn& conn, std::string_view id);
// The task of that resource in that calendar, live or deleted; none.
Result<std::optional<TodoForExport>> todo_by_href(TenantScopedConn& conn, std::string_view calendar_id,
                                                  std::string_view href);

// Every live task of the tenant, oldest first.
Result<std::vector<TodoForExport>> todos_for_export(TenantScopedConn& conn);

// RFC 5545's priorities (1 the highest, 9 the lowest, 0 none) and ours.
ActionPriority priority_from_ical(int value);
int priority_to_ical(ActionPriority p);

}  // namespace vx::plan_action
