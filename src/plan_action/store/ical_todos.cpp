#include "plan_action/store/ical_todos.hpp"

#include <fmt/format.h>

#include "plan_action/store/actions.hpp"
#include "plan_action/store/tags.hpp"

namespace vx::plan_action {

namespace {

constexpr std::string_view kByUid =
    "SELECT id FROM actions WHERE tenant_id = :thex AND ical_uid = :uid AND deleted_at IS NULL LIMIT 1";
constexpr std::string_view kSetUid = "UPDATE actions SET ical_uid = :uid WHERE tenant_id = :thex AND id = :id";
const std::string kLive = fmt::format(
    "SELECT {}, ical_uid FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL ORDER BY created_at ASC, id ASC",
    kActionRow.list());

}  // namespace

ActionPriority priority_from_ical(int v) {
  if (v == 1) return ActionPriority::Critical;
  if (v >= 2 && v <= 4) return ActionPriority::High;
  if (v >= 6 && v <= 9) return ActionPriority::Low;
  return ActionPriority::Medium;
}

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
  VX_TRY(WriteScope scope, from_app<ActionError>(WriteScope::open(conn.connection())));
  VX_TRY(
      std::optional<std::string> existing,
      from_app<ActionError>(conn.query_one(kByUid, {{":uid", todo.uid}}, [](const db::Row& r) { return r.text(0); })));
  std::string id;
  TodoImported outcome = TodoImported::Created;
  if (existing) {
    ActionPatch patch;
    patch.title = todo.title;
    patch.description = todo.description ? Patch<std::string>::set(*todo.description) : Patch<std::string>::clear();
    patch.status = todo.status;
    patch.priority = todo.priority;
    patch.due_date = todo.due_date ? Patch<std::int64_t>::set(*todo.due_date) : Patch<std::int64_t>::clear();
    patch.completed_at =
        todo.completed_at ? Patch<std::int64_t>::set(*todo.completed_at) : Patch<std::int64_t>::clear();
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
    VX_TRY(Action created, create_action(conn, in));
    id = created.id;
    VX_CHECK(from_app<ActionError>(conn.execute(kSetUid, {{":uid", todo.uid}, {":id", id}})));
    // A new task never carries a completion time: the file's is set as an update would.
    if (todo.completed_at) {
      ActionPatch done;
      done.completed_at = Patch<std::int64_t>::set(*todo.completed_at);
      VX_CHECK(update_action(conn, id, done));
    }
  }
  for (const auto& tag : todo.tags) VX_CHECK(add_tag(conn, id, tag));
  VX_CHECK(from_app<ActionError>(scope.commit()));
  return outcome;
}

Result<std::vector<TodoForExport>> todos_for_export(TenantScopedConn& conn) {
  VX_TRY(auto rows,
         from_app<ActionError>(conn.query_all(kLive, {}, [](const db::Row& r) -> Expected<TodoForExport, AppError> {
           VX_TRY(Action a, action_from_row(r));
           VX_TRY(std::optional<std::string> uid, r.try_opt_text(kActionRow.size()));
           return TodoForExport{std::move(a), {}, std::move(uid)};
         })));
  for (auto& t : rows) {
    VX_TRY(std::vector<std::string> tags, list_tags_for_action(conn, t.action.id));
    t.tags = std::move(tags);
  }
  return rows;
}

}  // namespace vx::plan_action
