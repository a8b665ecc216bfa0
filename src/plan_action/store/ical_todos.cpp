/*
 * Moves tasks between the actions table and iCalendar or CalDAV data. An import finds the task by
 * UID, updates or creates it, adds tags and, for a calendar task, records the server resource, all
 * inside one write scope. The reads append the UID and the DAV columns to the normal action
 * columns and fetch tags separately. The remaining functions drive dav_state: NULL when nothing
 * waits, 'dirty' for a change to send, 'deleted' for a deletion to send.
 */
#include "plan_action/store/ical_todos.hpp"

#include <fmt/format.h>

#include "plan_action/store/actions.hpp"
#include "plan_action/store/tags.hpp"

namespace vx::plan_action {

namespace {

// Sees only live tasks outside any calendar, so a file whose task was deleted since makes a new
// one, and a calendar task with the same UID is left alone.
constexpr std::string_view kByUid =
    "SELECT id FROM actions WHERE tenant_id = :thex AND ical_uid = :uid AND deleted_at IS NULL "
    "AND calendar_id IS NULL LIMIT 1";
// Unlike kByUid this has no deleted_at test, so a deleted row of the calendar matches as well;
// kSetDav then clears its deleted_at.
constexpr std::string_view kByCalendarUid =
    "SELECT id FROM actions WHERE tenant_id = :thex AND ical_uid = :uid AND calendar_id = :calendar LIMIT 1";
constexpr std::string_view kSetDav =
    "UPDATE actions SET calendar_id = :calendar, dav_href = :href, dav_etag = :etag, dav_state = NULL, "
    "deleted_at = NULL WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kMoveToCalendar =
    "UPDATE actions SET calendar_id = :calendar, dav_state = 'dirty' WHERE tenant_id = :thex AND id = :id";
// A task that never came from a file has no UID yet and takes its own id as one; an existing UID
// is kept, since it is what later imports match on.
constexpr std::string_view kSynced =
    "UPDATE actions SET dav_href = :href, dav_etag = :etag, dav_state = NULL, ical_uid = COALESCE(ical_uid, id) "
    "WHERE tenant_id = :thex AND id = :id";
// Reads deleted_at to choose the state, so a deletion must be written to the row before this runs,
// or the task is marked 'dirty' instead of 'deleted'.
constexpr std::string_view kChanged =
    "UPDATE actions SET dav_state = CASE WHEN deleted_at IS NULL THEN 'dirty' ELSE 'deleted' END "
    "WHERE tenant_id = :thex AND id = :id AND calendar_id IS NOT NULL";
constexpr std::string_view kForget = "DELETE FROM actions WHERE tenant_id = :thex AND id = :id";
constexpr std::string_view kDropDeletedOfCalendar =
    "DELETE FROM actions WHERE tenant_id = :thex AND calendar_id = :calendar AND dav_state = 'deleted'";
constexpr std::string_view kRelease =
    "UPDATE actions SET calendar_id = NULL, dav_href = NULL, dav_etag = NULL, dav_state = NULL "
    "WHERE tenant_id = :thex AND calendar_id = :calendar";
constexpr std::string_view kSetUid = "UPDATE actions SET ical_uid = :uid WHERE tenant_id = :thex AND id = :id";
const std::string kLive = fmt::format(
    "SELECT {}, ical_uid, dav_href, dav_etag, dav_state FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL "
    "ORDER BY created_at ASC, id ASC",
    kActionRow.list());
// A deleted row is returned only while its deletion still waits to be sent; other deleted rows of
// the calendar stay out.
const std::string kOfCalendar = fmt::format(
    "SELECT {}, ical_uid, dav_href, dav_etag, dav_state FROM actions WHERE tenant_id = :thex "
    "AND calendar_id = :calendar AND (deleted_at IS NULL OR dav_state = 'deleted') ORDER BY created_at ASC, id ASC",
    kActionRow.list());
const std::string kByHref = fmt::format(
    "SELECT {}, ical_uid, dav_href, dav_etag, dav_state FROM actions WHERE tenant_id = :thex "
    "AND calendar_id = :calendar AND dav_href = :href LIMIT 1",
    kActionRow.list());

Expected<TodoForExport, AppError> todo_row(const db::Row& r) {
  VX_TRY(Action a, action_from_row(r));
  const int k = static_cast<int>(kActionRow.size());
  VX_TRY(std::optional<std::string> uid, r.try_opt_text(k));
  VX_TRY(std::optional<std::string> href, r.try_opt_text(k + 1));
  VX_TRY(std::optional<std::string> etag, r.try_opt_text(k + 2));
  VX_TRY(std::optional<std::string> state, r.try_opt_text(k + 3));
  // Tags are left empty here; the callers that need them fill them in afterwards.
  return TodoForExport{std::move(a), {}, std::move(uid), std::move(href), std::move(etag), std::move(state)};
}

}  // namespace

// 1 is critical, 2 to 4 high, 6 to 9 low; 5, 0 (no priority) and anything out of range become
// medium.
ActionPriority priority_from_ical(int v) {
  if (v == 1) return ActionPriority::Critical;
  if (v >= 2 && v <= 4) return ActionPriority::High;
  if (v >= 6 && v <= 9) return ActionPriority::Low;
  return ActionPriority::Medium;
}

// Gives one value inside each band of priority_from_ical, so our priority survives a round trip,
// but the file's exact number may not: 2 is read as high and written back as 3.
int priority_to_ical(ActionPriority p) {
  switch (p) {
    case ActionPriority::Critical: return 1;
    case ActionPriority::High: return 3;
    case ActionPriority::Medium: return 5;
    case ActionPriority::Low: return 7;
  }
  return 0;
}

Result<TodoImported> import_todo(TenantScopedConn& conn, const TodoFields& todo) {
  // Opened before the lookup and committed only at the end, so the search, the task, its UID, tags
  // and DAV columns belong to one write. Each failing step returns before the commit.
  VX_TRY(WriteScope scope, from_app<ActionError>(WriteScope::open(conn.connection())));
  VX_TRY(
      std::optional<std::string> existing,
      from_app<ActionError>(
          todo.calendar_id ? conn.query_one(kByCalendarUid, {{":uid", todo.uid}, {":calendar", *todo.calendar_id}},
                                            [](const db::Row& r) { return r.text(0); })
                           : conn.query_one(kByUid, {{":uid", todo.uid}}, [](const db::Row& r) { return r.text(0); })));
  std::string id;
  TodoImported outcome = TodoImported::Created;
  if (existing) {
    ActionPatch patch;
    patch.title = todo.title;
    // The file is the full truth for these fields: one it leaves out is cleared on the task, not
    // kept. An untouched patch member would mean no change.
    patch.description = todo.description ? Patch<std::string>::set(*todo.description) : Patch<std::string>::clear();
    patch.status = todo.status;
    patch.priority = todo.priority;
    patch.due_date = todo.due_date ? Patch<std::int64_t>::set(*todo.due_date) : Patch<std::int64_t>::clear();
    patch.completed_at =
        todo.completed_at ? Patch<std::int64_t>::set(*todo.completed_at) : Patch<std::int64_t>::clear();
    patch.recurrence_rule =
        todo.recurrence_rule ? Patch<std::string>::set(*todo.recurrence_rule) : Patch<std::string>::clear();
    patch.tzid = todo.tzid ? Patch<std::string>::set(*todo.tzid) : Patch<std::string>::clear();
    patch.reminder_minutes =
        todo.reminder_minutes ? Patch<std::int64_t>::set(*todo.reminder_minutes) : Patch<std::int64_t>::clear();
    VX_CHECK(update_action(conn, *existing, patch));
    id = *existing;
    outcome = TodoImported::Updated;
  } else {
    ActionInput in;
    in.title = todo.title;
    in.description = todo.description;
    in.status = todo.status;
    in.priority = todo.priority;
    in.due_date = todo.due_date;
    in.recurrence_rule = todo.recurrence_rule;
    in.tzid = todo.tzid;
    in.reminder_minutes = todo.reminder_minutes;
    VX_TRY(Action created, create_action(conn, in));
    id = created.id;
    // The UID is not part of ActionInput, so it is written right after creation. Without it the
    // next import of the same file would not find this task.
    VX_CHECK(from_app<ActionError>(conn.execute(kSetUid, {{":uid", todo.uid}, {":id", id}})));
    // A new task never carries a completion time: the file's is set as an update would.
    if (todo.completed_at) {
      ActionPatch done;
      done.completed_at = Patch<std::int64_t>::set(*todo.completed_at);
      VX_CHECK(update_action(conn, id, done));
    }
  }
  // Tags are only added; one that the task has and the file lacks stays.
  for (const auto& tag : todo.tags) VX_CHECK(add_tag(conn, id, tag));
  // Comes after the update and the tags, so dav_state ends as NULL whatever those steps wrote:
  // what was just read from the server must not be sent back as a change.
  if (todo.calendar_id) {
    VX_CHECK(from_app<ActionError>(conn.execute(
        kSetDav, {{":calendar", *todo.calendar_id}, {":href", todo.dav_href}, {":etag", todo.dav_etag}, {":id", id}})));
  }
  VX_CHECK(from_app<ActionError>(scope.commit()));
  return outcome;
}

// Tasks of CalDAV calendars are included too, as kLive does not look at calendar_id. Tags take one
// query per task.
Result<std::vector<TodoForExport>> todos_for_export(TenantScopedConn& conn) {
  VX_TRY(auto rows, from_app<ActionError>(conn.query_all(kLive, {}, todo_row)));
  for (auto& t : rows) {
    VX_TRY(std::vector<std::string> tags, list_tags_for_action(conn, t.action.id));
    t.tags = std::move(tags);
  }
  return rows;
}

Result<std::vector<TodoForExport>> calendar_todos(TenantScopedConn& conn, std::string_view calendar_id) {
  VX_TRY(auto rows, from_app<ActionError>(conn.query_all(kOfCalendar, {{":calendar", calendar_id}}, todo_row)));
  for (auto& t : rows) {
    if (t.dav_state == "deleted") continue;  // its deletion is what goes: no tags to read
    VX_TRY(std::vector<std::string> tags, list_tags_for_action(conn, t.action.id));
    t.tags = std::move(tags);
  }
  return rows;
}

// The returned tags are always empty, since only the action row is read. Check deleted_at state
// through other means: the statement matches deleted rows as well.
Result<std::optional<TodoForExport>> todo_by_href(TenantScopedConn& conn, std::string_view calendar_id,
                                                  std::string_view href) {
  return from_app<ActionError>(conn.query_one(kByHref, {{":calendar", calendar_id}, {":href", href}}, todo_row));
}

// Sets the state to 'dirty' so that the task is picked up for sending; mark_todo_synced clears it
// once the server holds the task.
Result<void> move_todo_to_calendar(TenantScopedConn& conn, std::string_view id, std::string_view calendar_id) {
  VX_CHECK(from_app<ActionError>(conn.execute(kMoveToCalendar, {{":calendar", calendar_id}, {":id", id}})));
  return {};
}

Result<void> mark_todo_synced(TenantScopedConn& conn, std::string_view id, std::string_view href,
                              const std::optional<std::string>& etag) {
  VX_CHECK(from_app<ActionError>(conn.execute(kSynced, {{":href", href}, {":etag", etag}, {":id", id}})));
  return {};
}

Result<void> mark_todo_changed(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(from_app<ActionError>(conn.execute(kChanged, {{":id", id}})));
  return {};
}

Result<void> release_calendar_todos(TenantScopedConn& conn, std::string_view calendar_id) {
  // Must run before the release, which clears the calendar_id and dav_state this deletion matches
  // on. The other way round, the tasks waiting for deletion would stay in the table.
  VX_CHECK(from_app<ActionError>(conn.execute(kDropDeletedOfCalendar, {{":calendar", calendar_id}})));
  VX_CHECK(from_app<ActionError>(conn.execute(kRelease, {{":calendar", calendar_id}})));
  return {};
}

// Deletes the row whatever its state, live or not, and succeeds when there is none.
Result<void> forget_todo(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(from_app<ActionError>(conn.execute(kForget, {{":id", id}})));
  return {};
}

}  // namespace vx::plan_action
