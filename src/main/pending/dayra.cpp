// The calendar's iCalendar commands, declared until their bodies exist.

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

  stub("cmd_dayra_export_ical", Opt<Json>{"range"}, Arg<Str>{"outputPath"});
  stub("cmd_dayra_import_ical", Arg<Str>{"inputPath"});
}

}  // namespace
}  // namespace vx
