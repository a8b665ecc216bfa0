// Account, backup, database and lineage commands, declared until their bodies exist.

#include <cstdint>
#include <string>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;
using Tenant = State<TenantContextHolder>;

VX_COMMANDS(pending_auth) {
  table.stub<AppError>("cmd_db_health_check", K::Task, State<AuthState>{"state"})
      .join_error_prefix("task join error: ");
  table.stub<AppError>("cmd_db_get_user", K::Task, Arg<Str>{"id"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");

  table.stub<AppError>("cmd_backup_create", K::Task, Arg<Str>{"destPath"}, State<AuthState>{"auth"});
  table.stub<AppError>("cmd_backup_auto", K::Task, Arg<Str>{"dir"}, Arg<std::uint32_t>{"keep"},
                       State<AuthState>{"auth"});
  table.stub<AppError>("cmd_backup_inspect", K::Task, Arg<Str>{"path"});
  table.stub<AppError>("cmd_backup_restore", K::Task, Arg<Str>{"path"}, Arg<Str>{"secret"}, Arg<bool>{"useRecovery"},
                       State<AuthState>{"auth"}, Tenant{"tenantHolder"});

  table.stub<AppError>("cmd_lineage_record", K::Task, Arg<Str>{"kind"}, Arg<Str>{"documentId"},
                       Arg<Str>{"originId"}, Arg<Str>{"audience"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");
  table.stub<AppError>("cmd_lineage_list", K::Task, Arg<Str>{"kind"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");
}

}  // namespace
}  // namespace vx
