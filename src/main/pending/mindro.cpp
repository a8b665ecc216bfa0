// AI assistant and local MCP server commands, declared until their bodies exist.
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
  // Every assistant command is a task on the current tenant answering MindroError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<MindroError>(name, K::Task, args..., Tenant{"tenantHolder"});
  };

  table.stub<AppError>("cmd_mcp_start", K::SyncOp, AppHandleParam{}, Arg<Json>{"tools"}, State<McpState>{"state"},
                       Tenant{"tenantHolder"});
  stub("cmd_mindro_list_local_models", Opt<Str>{"baseUrl"});
  stub("cmd_mindro_run_task", Arg<Json>{"input"});
  stub("cmd_mindro_chat", Arg<Json>{"input"});
  stub("cmd_mindro_set_api_key", Arg<Str>{"provider"}, Arg<Str>{"apiKey"});
  stub("cmd_mindro_delete_api_key", Arg<Str>{"provider"});
  stub("cmd_mindro_has_api_key", Arg<Str>{"provider"});
  stub("cmd_mindro_list_audit_log", Opt<std::int64_t>{"limit"});
  stub("cmd_mindro_clear_audit_log");
  stub("cmd_mindro_get_settings");
  stub("cmd_mindro_set_settings", Arg<Json>{"input"});
}

}  // namespace
}  // namespace vx
