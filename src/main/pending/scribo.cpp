// Entity, mention, narrative-time, fact and coherence commands, declared until their bodies exist.
// Records and enumerations are taken as raw JSON here; their decoders come with the module.

#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;

VX_COMMANDS(pending_scribo) {
  // Every command of the module is a task on the current tenant answering StoreError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<StoreError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

}

}  // namespace
}  // namespace vx
