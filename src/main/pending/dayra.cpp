// Calendar commands, declared until their bodies exist. Event records, ranges and edit scopes are
// taken as raw JSON here; their decoders come with the module.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;

VX_COMMANDS(pending_dayra) {
  // Every command of the module is a task on the current tenant answering StoreError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<StoreError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  stub("cmd_dayra_create_event", Arg<Json>{"input"}, Opt<Str>{"requestId"});
  // The update takes a whole event under "patch", not a patch record.
  stub("cmd_dayra_update_event", Arg<Str>{"id"}, Arg<Json>{"patch"}, Arg<Json>{"scope"});
  stub("cmd_dayra_delete_event", Arg<Str>{"id"}, Arg<Json>{"scope"});
  stub("cmd_dayra_exclude_occurrence", Arg<Str>{"id"}, Arg<std::int64_t>{"occurrenceStartsAt"});
  stub("cmd_dayra_get_event", Arg<Str>{"id"});
  stub("cmd_dayra_list_events", Arg<Json>{"range"});
  stub("cmd_dayra_list_colors");
  stub("cmd_dayra_search", Arg<Str>{"query"});
  stub("cmd_dayra_export_ical", Opt<Json>{"range"}, Arg<Str>{"outputPath"});
  stub("cmd_dayra_import_ical", Arg<Str>{"inputPath"});
}

}  // namespace
}  // namespace vx
