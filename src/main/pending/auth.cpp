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

  table.stub<AuthError>("cmd_auth_create_user", K::Task, Arg<Str>{"email"}, Arg<Str>{"displayName"},
                        Arg<Str>{"password"}, State<AuthState>{"state"}, Tenant{"tenantHolder"});
  table.stub<AuthError>("cmd_auth_login", K::Task, Arg<Str>{"email"}, Arg<Str>{"password"},
                        State<AuthState>{"state"}, Tenant{"tenantHolder"});
  table.stub<AuthError>("cmd_auth_logout", K::Task, State<AuthState>{"state"}, Tenant{"tenantHolder"},
                        State<McpState>{"mcp"});
  table.stub<AuthError>("cmd_auth_change_password", K::Task, Arg<Str>{"oldPassword"}, Arg<Str>{"newPassword"},
                        State<AuthState>{"state"}, Tenant{"tenantHolder"});
  table.stub<AuthError>("cmd_auth_restore_with_recovery", K::Task, Arg<Str>{"recoveryPhrase"},
                        Arg<Str>{"newPassword"}, State<AuthState>{"state"}, Tenant{"tenantHolder"});
  table.stub<AuthError>("cmd_auth_get_profile", K::Task, State<AuthState>{"state"});
  table.stub<AuthError>("cmd_auth_update_profile", K::Task, Opt<Str>{"displayName"}, Opt<Str>{"email"},
                        State<AuthState>{"state"});
  table.stub<AuthError>("cmd_auth_is_authenticated", K::Task, State<AuthState>{"state"});
  table.stub<AuthError>("cmd_auth_is_first_launch", K::Task, State<AuthState>{"state"});

  table.stub<AppError>("cmd_lineage_record", K::Task, Arg<Str>{"kind"}, Arg<Str>{"documentId"},
                       Arg<Str>{"originId"}, Arg<Str>{"audience"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");
  table.stub<AppError>("cmd_lineage_list", K::Task, Arg<Str>{"kind"}, Tenant{"tenantHolder"})
      .join_error_prefix("task join error: ");
}

}  // namespace
}  // namespace vx
