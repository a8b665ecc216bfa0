// Spreadsheet commands, declared until their bodies exist. Records (cell inputs, ranges, metadata,
// structural changes) are taken as raw JSON here; their decoders come with the module.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;
using I64 = std::int64_t;

VX_COMMANDS(pending_celva) {
  // Every command but the template list is a task on the current tenant answering StoreError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<StoreError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  // The built-in catalogue needs no session and cannot fail; its stub answers null.
  table.stub<NoError>("cmd_celva_list_templates", CommandKind::Task);
  stub("cmd_celva_create_from_template", Arg<Str>{"templateId"}, Arg<Str>{"spreadsheetName"},
       Opt<Str>{"requestId"});
}

}  // namespace
}  // namespace vx
