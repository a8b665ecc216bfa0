// Mail commands, declared until their bodies exist.

#include <cstdint>
#include <string>
#include <string_view>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using Str = std::string;

VX_COMMANDS(pending_postel) {
  // Every command of the module is a task on the current tenant answering PostelError.
  auto stub = [&table](std::string_view name, auto... args) {
    table.stub<PostelError>(name, CommandKind::Task, args..., State<TenantContextHolder>{"tenantHolder"});
  };

  // The password travels beside the account record, never inside it.
  stub("cmd_postel_save_account", Arg<Json>{"input"}, Arg<Str>{"password"});
  stub("cmd_postel_list_accounts");
  stub("cmd_postel_delete_account", Arg<Str>{"id"});
  stub("cmd_postel_test", Arg<Str>{"id"});
  stub("cmd_postel_fetch", Arg<Str>{"id"}, Opt<std::uint32_t>{"limit"});
  stub("cmd_postel_fetch_body", Arg<Str>{"id"}, Arg<std::uint32_t>{"uid"});
  stub("cmd_postel_send", Arg<Str>{"id"}, Arg<Str>{"to"}, Arg<Str>{"subject"}, Arg<Str>{"body"});
}

}  // namespace
}  // namespace vx
