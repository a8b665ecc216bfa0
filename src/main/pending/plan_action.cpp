// Task (action) commands, declared until their bodies exist. Action records, sources, project
// metadata and list requests are taken as raw JSON here; their decoders come with the module.

#include <string>
#include <string_view>
#include <vector>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;
using Strs = std::vector<std::string>;

VX_COMMANDS(pending_plan_action) {
  // Every command of the module is a task on the current tenant answering ActionError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<ActionError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_plan_action_read_action", Arg<Str>{"id"});
  stub("cmd_plan_action_update_action", Arg<Str>{"id"}, Arg<Json>{"patch"});
  stub("cmd_plan_action_delete_action", Arg<Str>{"id"});
  stub("cmd_plan_action_list_actions", Arg<Json>{"request"});
  stub("cmd_plan_action_add_source", Arg<Json>{"source"});
  stub("cmd_plan_action_remove_source", Arg<Str>{"actionId"}, Arg<Str>{"sourceType"}, Arg<Str>{"sourceId"});
  stub("cmd_plan_action_list_sources_for_action", Arg<Str>{"actionId"});
  stub("cmd_plan_action_mark_source_removed", Arg<Str>{"actionId"}, Arg<Str>{"sourceType"}, Arg<Str>{"sourceId"});
  stub("cmd_plan_action_add_tag", Arg<Str>{"actionId"}, Arg<Str>{"tag"});
  stub("cmd_plan_action_remove_tag", Arg<Str>{"actionId"}, Arg<Str>{"tag"});
  stub("cmd_plan_action_list_tags_for_action", Arg<Str>{"actionId"});
  stub("cmd_plan_action_list_all_tags");
  stub("cmd_plan_action_upsert_project_metadata", Arg<Json>{"metadata"});
  stub("cmd_plan_action_read_project_metadata", Arg<Str>{"actionId"});
  stub("cmd_plan_action_list_actions_by_source", Arg<Str>{"sourceType"}, Arg<Str>{"sourceId"});
  stub("cmd_plan_action_count_by_sources", Arg<Str>{"sourceType"}, Arg<Strs>{"sourceIds"});
  stub("cmd_plan_action_count_by_source_paths", Arg<Str>{"sourceType"}, Arg<Strs>{"canonicalPaths"});
  stub("cmd_plan_action_list_sources_for_actions", Arg<Strs>{"actionIds"});
  stub("cmd_plan_action_get_stats");
  stub("cmd_plan_action_create_action", Arg<Json>{"input"}, Opt<Str>{"requestId"});
}

}  // namespace
}  // namespace vx
