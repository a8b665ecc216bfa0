#pragma once
// Records of the tasks module: actions, pages of actions, sources, project metadata, statistics
// and the arguments of the action commands.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// ---- enumerations --------------------------------------------------------------------------

enum class ActionStatus { Todo, InProgress, Waiting, Done, Cancelled };
template <>
struct EnumTexts<ActionStatus> {
  static constexpr std::array<std::string_view, 5> texts{"todo", "in_progress", "waiting", "done", "cancelled"};
};

// Declaration order is urgency order: critical ranks first.
enum class ActionPriority { Critical, High, Medium, Low };
template <>
struct EnumTexts<ActionPriority> {
  static constexpr std::array<std::string_view, 4> texts{"critical", "high", "medium", "low"};
};

// The orderings of the action list.
enum class ActionSort { PriorityDesc, DueDateAsc, CreatedAtDesc, UpdatedAtDesc };
template <>
struct EnumTexts<ActionSort> {
  static constexpr std::array<std::string_view, 4> texts{"priority_desc", "due_date_asc", "created_at_desc",
                                                         "updated_at_desc"};
};

// ---- results -------------------------------------------------------------------------------

struct Action {
  std::string id;
  std::string tenant_id;
  std::optional<std::string> parent_id;
  std::string title;
  std::optional<std::string> description;
  ActionStatus status = ActionStatus::Todo;
  ActionPriority priority = ActionPriority::Medium;
  std::optional<std::int64_t> due_date;
  std::int32_t depth = 0;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  std::optional<std::int64_t> completed_at;
  // A repeating task: its RRULE, read from its due date in tzid's wall clock (none: UTC);
  // completing it moves its due date to the next occurrence.
  std::optional<std::string> recurrence_rule{};
  std::optional<std::string> tzid{};
  // A reminder this many minutes before the due date.
  std::optional<std::int64_t> reminder_minutes{};
  friend bool operator==(const Action&, const Action&) = default;
};
VX_RECORD_SCHEMA(Action, id, tenant_id, parent_id, title, description, status, priority, due_date, depth, created_at,
                 updated_at, completed_at, recurrence_rule, tzid, reminder_minutes);

// A task in the trash, with when it went there.
struct TrashedAction {
  Action action;
  std::int64_t deleted_at = 0;
  friend bool operator==(const TrashedAction&, const TrashedAction&) = default;
};
VX_RECORD_SCHEMA(TrashedAction, action, deleted_at);

struct ActionPage {
  std::vector<Action> actions;
  std::optional<std::string> next_cursor;  // null exactly when has_more is false
  bool has_more = false;
  friend bool operator==(const ActionPage&, const ActionPage&) = default;
};
VX_RECORD_SCHEMA(ActionPage, actions, next_cursor, has_more);

// Both a result and the argument of the add command (all fields but source_removed_at required;
// that one must still stand as an element in the array form).
struct ActionSource {
  std::string action_id;
  std::string source_type;
  std::string source_id;
  std::string source_label;
  std::string source_deep_link;
  std::optional<std::int64_t> source_removed_at;
  bool is_primary = false;
  std::int64_t created_at = 0;
  friend bool operator==(const ActionSource&, const ActionSource&) = default;
};
VX_RECORD_SCHEMA(ActionSource, action_id, source_type, source_id, source_label, source_deep_link, source_removed_at,
                 is_primary, created_at);

// Both a result and the argument of the upsert: only action_id is required, but the array form
// holds all five elements.
struct ProjectMetadata {
  std::string action_id;
  std::optional<std::string> owner_user_id;
  std::optional<std::int64_t> project_start_date;
  std::optional<std::int64_t> project_end_date;
  std::optional<std::int64_t> archived_at;
  friend bool operator==(const ProjectMetadata&, const ProjectMetadata&) = default;
};
VX_RECORD_SCHEMA(ProjectMetadata, action_id, owner_user_id, project_start_date, project_end_date, archived_at);

struct ActionStatusCounts {
  std::uint32_t todo = 0;
  std::uint32_t in_progress = 0;
  std::uint32_t waiting = 0;
  std::uint32_t done = 0;
  std::uint32_t cancelled = 0;
  friend bool operator==(const ActionStatusCounts&, const ActionStatusCounts&) = default;
};
VX_RECORD_SCHEMA(ActionStatusCounts, todo, in_progress, waiting, done, cancelled);

struct ActionPriorityCounts {
  std::uint32_t critical = 0;
  std::uint32_t high = 0;
  std::uint32_t medium = 0;
  std::uint32_t low = 0;
  friend bool operator==(const ActionPriorityCounts&, const ActionPriorityCounts&) = default;
};
VX_RECORD_SCHEMA(ActionPriorityCounts, critical, high, medium, low);

struct ActionStats {
  ActionStatusCounts by_status;
  ActionPriorityCounts by_priority;
  std::uint32_t overdue = 0;
  std::uint32_t due_this_week = 0;
  std::uint32_t orphan_count = 0;
  std::uint32_t total = 0;
  friend bool operator==(const ActionStats&, const ActionStats&) = default;
};
VX_RECORD_SCHEMA(ActionStats, by_status, by_priority, overdue, due_this_week, orphan_count, total);

// ---- arguments -----------------------------------------------------------------------------

// status and priority absent: the module's defaults (todo, medium); depth is read, then ignored.
struct ActionInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> parent_id;
  std::optional<ActionStatus> status;
  std::optional<ActionPriority> priority;
  std::optional<std::int64_t> due_date;
  std::optional<std::int32_t> depth;
  std::optional<std::string> recurrence_rule{};
  std::optional<std::string> tzid{};
  std::optional<std::int64_t> reminder_minutes{};
  friend bool operator==(const ActionInput&, const ActionInput&) = default;
};
template <>
struct RecordSchema<ActionInput> {
  static constexpr std::string_view name = "ActionInput";
  static constexpr auto fields =
      std::make_tuple(field("title", &ActionInput::title), opt("description", &ActionInput::description),
                      opt("parent_id", &ActionInput::parent_id), opt("status", &ActionInput::status),
                      opt("priority", &ActionInput::priority), opt("due_date", &ActionInput::due_date),
                      opt("depth", &ActionInput::depth), opt("recurrence_rule", &ActionInput::recurrence_rule),
                      opt("tzid", &ActionInput::tzid), opt("reminder_minutes", &ActionInput::reminder_minutes));
};

struct ActionPatch {
  std::optional<std::string> title;
  Patch<std::string> description;
  std::optional<ActionStatus> status;
  std::optional<ActionPriority> priority;
  Patch<std::int64_t> due_date;
  Patch<std::string> parent_id;
  Patch<std::int64_t> completed_at;
  Patch<std::string> recurrence_rule;
  Patch<std::string> tzid;
  Patch<std::int64_t> reminder_minutes;
  friend bool operator==(const ActionPatch&, const ActionPatch&) = default;
};
template <>
struct RecordSchema<ActionPatch> {
  static constexpr std::string_view name = "ActionPatch";
  static constexpr auto fields = std::make_tuple(
      opt("title", &ActionPatch::title), field("description", &ActionPatch::description),
      opt("status", &ActionPatch::status), opt("priority", &ActionPatch::priority),
      field("due_date", &ActionPatch::due_date), field("parent_id", &ActionPatch::parent_id),
      field("completed_at", &ActionPatch::completed_at), field("recurrence_rule", &ActionPatch::recurrence_rule),
      field("tzid", &ActionPatch::tzid), field("reminder_minutes", &ActionPatch::reminder_minutes));
};

// Every criterion optional. parent_id has three states: absent restricts nothing, null selects
// root actions, a text selects that action's direct children.
struct ListActionsFilter {
  std::optional<std::vector<ActionStatus>> status;
  std::optional<std::vector<ActionPriority>> priority;
  std::optional<std::int64_t> due_date_before;
  std::optional<std::int64_t> due_date_after;
  Patch<std::string> parent_id;
  std::optional<std::vector<std::string>> tags;
  std::optional<std::string> source_type;
  std::optional<std::string> source_id;
  std::optional<bool> orphan_only;
  friend bool operator==(const ListActionsFilter&, const ListActionsFilter&) = default;
};
template <>
struct RecordSchema<ListActionsFilter> {
  static constexpr std::string_view name = "ListActionsFilter";
  static constexpr auto fields = std::make_tuple(
      opt("status", &ListActionsFilter::status), opt("priority", &ListActionsFilter::priority),
      opt("due_date_before", &ListActionsFilter::due_date_before),
      opt("due_date_after", &ListActionsFilter::due_date_after), field("parent_id", &ListActionsFilter::parent_id),
      opt("tags", &ListActionsFilter::tags), opt("source_type", &ListActionsFilter::source_type),
      opt("source_id", &ListActionsFilter::source_id), opt("orphan_only", &ListActionsFilter::orphan_only));
};

// filter absent or null: the default filter (no restriction). limit and sort absent: the
// module's defaults (50, priority_desc).
struct ListActionsRequest {
  ListActionsFilter filter;
  std::optional<std::string> after;
  std::optional<std::uint32_t> limit;
  std::optional<ActionSort> sort;
  friend bool operator==(const ListActionsRequest&, const ListActionsRequest&) = default;
};
template <>
struct RecordSchema<ListActionsRequest> {
  static constexpr std::string_view name = "ListActionsRequest";
  static constexpr auto fields =
      std::make_tuple(opt_nullable("filter", &ListActionsRequest::filter), opt("after", &ListActionsRequest::after),
                      opt("limit", &ListActionsRequest::limit), opt("sort", &ListActionsRequest::sort));
};

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_PLAN_ACTION_RECORDS(X) X(Action) X(TrashedAction) X(ActionPage) X(ActionSource) X(ProjectMetadata) \
   X(ActionStatusCounts) X(ActionPriorityCounts) X(ActionStats) X(ActionInput) X(ActionPatch) \
   X(ListActionsFilter) X(ListActionsRequest)
// clang-format on
VX_PLAN_ACTION_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
