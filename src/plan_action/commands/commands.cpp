// The IPC commands of the tasks module. Each body asks for the current tenant first (no session:
// SessionRequired, whatever the arguments hold), then does its work on the blocking pool with one
// pooled connection of the tenant.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/records.hpp"
#include "plan_action/store/actions.hpp"
#include "plan_action/store/by_source.hpp"
#include "plan_action/store/ical_todos.hpp"
#include "plan_action/store/listing.hpp"
#include "plan_action/store/project_metadata.hpp"
#include "plan_action/store/repeats.hpp"
#include "plan_action/store/sources.hpp"
#include "plan_action/store/stats.hpp"
#include "plan_action/store/tags.hpp"

namespace vx::plan_action {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using Strs = std::vector<std::string>;

// A failure of the store is passed on as it is; only an empty answer becomes not_found, with the
// id in its message.
Result<Action> read_action(TenantScopedConn& c, const Str& id) {
  VX_TRY(std::optional<Action> a, get_action(c, id));
  if (!a) return std::unexpected(ActionError::not_found("action " + id));
  return std::move(*a);
}

// A task of a CalDAV calendar keeps its change (or its deletion) waiting for the next sync.
Result<Action> update_and_mark(TenantScopedConn& c, const Str& id, const ActionPatch& patch) {
  // The action returned is the one update_action gave, held until the mark is set. If marking
  // fails, the caller gets that error instead of the action.
  VX_TRY(Action a, update_action(c, id, patch));
  VX_CHECK(mark_todo_changed(c, id));
  return a;
}

// The mark comes second, so a deletion that failed is not announced to the next sync.
Result<void> delete_and_mark(TenantScopedConn& c, const Str& id) {
  VX_CHECK(delete_action(c, id));
  return mark_todo_changed(c, id);
}

// The clock is read once the work has its connection, so the statistics are as of the moment they
// are computed.
Result<ActionStats> stats_now(TenantScopedConn& c) { return action_stats(c, now_epoch_ms()); }

}  // namespace

// Each entry ties a command name to a function and to the keys of its arguments. The Arg list
// follows the function's parameters after the connection, in the same order. The strings are what
// callers send, so renaming a C++ function is free while renaming a command or a key breaks its
// callers.
VX_COMMANDS(plan_action) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- actions ----
  tenant_create_task(table, "cmd_plan_action_create_action", create_action, Arg<ActionInput>{"input"});
  // Registered through read_action, so that a missing action reaches the caller as an error and
  // not as an empty value.
  tenant_task(table, "cmd_plan_action_read_action", read_action, Arg<Str>{"id"});
  // Update and delete go through the local wrappers: registering update_action or delete_action
  // directly would skip the calendar mark.
  tenant_task(table, "cmd_plan_action_update_action", update_and_mark, Arg<Str>{"id"}, Arg<ActionPatch>{"patch"});
  tenant_task(table, "cmd_plan_action_delete_action", delete_and_mark, Arg<Str>{"id"});

  // ---- the trash ----
  tenant_task(table, "cmd_plan_action_list_trash", list_trashed_actions);
  tenant_task(table, "cmd_plan_action_restore_action", restore_action, Arg<Str>{"id"});
  tenant_task(table, "cmd_plan_action_purge_action", purge_action, Arg<Str>{"id"});

  // ---- listing and statistics ----
  tenant_task(table, "cmd_plan_action_list_actions", list_actions, Arg<ListActionsRequest>{"request"});
  // It takes no argument: the time the statistics need comes from this side's clock, not from the
  // caller.
  tenant_task(table, "cmd_plan_action_get_stats", stats_now);

  // ---- tags ----
  tenant_task(table, "cmd_plan_action_add_tag", add_tag, Arg<Str>{"actionId"}, Arg<Str>{"tag"});
  // The action id and the tag are both strings, so swapping the two Args would still compile.
  tenant_task(table, "cmd_plan_action_remove_tag", remove_tag, Arg<Str>{"actionId"}, Arg<Str>{"tag"});
  tenant_task(table, "cmd_plan_action_list_tags_for_action", list_tags_for_action, Arg<Str>{"actionId"});
  tenant_task(table, "cmd_plan_action_list_all_tags", list_all_tags);

  // ---- sources ----
  tenant_task(table, "cmd_plan_action_add_source", add_source, Arg<ActionSource>{"source"});
  // A source is removed by the triple of action, type and id, whereas adding one takes a single
  // record under "source".
  tenant_task(table, "cmd_plan_action_remove_source", remove_source, Arg<Str>{"actionId"}, Arg<Str>{"sourceType"},
              Arg<Str>{"sourceId"});
  // Registered by hand because a function given to tenant_task starts with its connection already
  // there, too late to note the arrival. A report arriving at 1000 that gets its connection at
  // 1400 is stored with 1000.
  table.task<ActionError>(
      "cmd_plan_action_mark_source_removed",
      [](Str action_id, Str type, Str id, Holder h) {
        // The time of the report is the time the command arrived, not when its work got a connection.
        const std::int64_t now = now_epoch_ms();
        // The captures are copies: the inner body runs later on the pool, when the parameters of
        // the outer one may be gone.
        return with_tenant_conn(h, [action_id, type, id, now](TenantScopedConn& c) {
          return mark_source_removed(c, action_id, type, id, now);
        });
      },
      Arg<Str>{"actionId"}, Arg<Str>{"sourceType"}, Arg<Str>{"sourceId"}, tenant);
  tenant_task(table, "cmd_plan_action_list_sources_for_action", list_sources_for_action, Arg<Str>{"actionId"});
  // The batch form of the command above: one call with a list of ids instead of one call per
  // action.
  tenant_task(table, "cmd_plan_action_list_sources_for_actions", list_sources_for_actions, Arg<Strs>{"actionIds"});

  // ---- project metadata ----
  tenant_task(table, "cmd_plan_action_read_project_metadata", read_project_metadata, Arg<Str>{"actionId"});
  tenant_task(table, "cmd_plan_action_upsert_project_metadata", upsert_project_metadata,
              Arg<ProjectMetadata>{"metadata"});

  // ---- by source ----
  tenant_task(table, "cmd_plan_action_count_by_sources", count_by_sources, Arg<Str>{"sourceType"},
              Arg<Strs>{"sourceIds"});
  // This count has the same C++ types as the one above, so the function and the key
  // "canonicalPaths" are all that tell them apart. A list sent under "sourceIds" does not fit
  // here.
  tenant_task(table, "cmd_plan_action_count_by_source_paths", count_by_source_paths, Arg<Str>{"sourceType"},
              Arg<Strs>{"canonicalPaths"});
  // Takes one source id, where the counts above take a list.
  tenant_task(table, "cmd_plan_action_list_actions_by_source", list_actions_by_source, Arg<Str>{"sourceType"},
              Arg<Str>{"sourceId"});
}

}  // namespace vx::plan_action
