// Dashboard commands, declared until their bodies exist.

#include <string>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;
using Tenant = State<TenantContextHolder>;

VX_COMMANDS(pending_bi) {
  // The sample writes files, so it also takes the data folders.
  table.stub<BiError>("cmd_bi_create_sample", K::Task, Tenant{"tenantHolder"}, State<StorageState>{"storage"});
}

}  // namespace
}  // namespace vx
