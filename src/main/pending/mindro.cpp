// Local MCP server commands, declared until their bodies exist.
//
// The four MCP commands answer AppError and run on the calling thread: cmd_mcp_start is an
// operation of the bridge, the other three are thin bodies over McpState.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;
using Tenant = State<TenantContextHolder>;

VX_COMMANDS(pending_mindro) {
  table.stub<AppError>("cmd_mcp_start", K::SyncOp, AppHandleParam{}, Arg<Json>{"tools"}, State<McpState>{"state"},
                       Tenant{"tenantHolder"});
}

}  // namespace
}  // namespace vx
