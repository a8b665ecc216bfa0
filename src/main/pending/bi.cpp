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
  // The query, the source description and the sample read files, so they also take the data folders.
  table.stub<BiError>("cmd_bi_query", K::Task, Arg<Json>{"input"}, Tenant{"tenantHolder"},
                      State<StorageState>{"storage"});
  table.stub<BiError>("cmd_bi_describe_source", K::Task, Arg<Json>{"source"}, Tenant{"tenantHolder"},
                      State<StorageState>{"storage"});
  table.stub<BiError>("cmd_bi_create_sample", K::Task, Tenant{"tenantHolder"}, State<StorageState>{"storage"});
}

}  // namespace
}  // namespace vx
