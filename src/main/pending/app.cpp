// Application shell, data-folder and help commands, declared until their bodies exist. Each answers
// AppError Internal "not implemented" once its parameters have decoded.
//
// cmd_app_ready_to_quit, cmd_app_portable_dir and cmd_app_log_dir cannot fail, and
// cmd_app_open_external, cmd_help_open and cmd_app_print answer their failures as bare JSON
// strings; none of them has an error type of its own, so their stubs answer with AppError.

#include <string>

#include "ipc/registry.hpp"
#include "main/pending/state_types.hpp"

namespace vx {
namespace {

using K = CommandKind;
using Str = std::string;

VX_COMMANDS(pending_app) {
  table.stub<AppError>("cmd_storage_relocate", K::Task, Arg<Str>{"newPath"}, State<StorageState>{"state"},
                       State<AuthState>{"auth"}, AppHandleParam{})
      .join_error_prefix("task join error: ");

  table.stub<AppError>("cmd_app_take_opened_files", K::SyncOp, AppHandleParam{}, State<OpenedFiles>{"pending"},
                       State<TenantContextHolder>{"tenantHolder"}, State<StorageState>{"storage"});
  table.stub<AppError>("cmd_app_open_external", K::SyncOp, Arg<Json>{"link"});
  table.stub<AppError>("cmd_help_open", K::Task, AppHandleParam{}, Opt<Str>{"page"}, Opt<Str>{"anchor"});
  table.stub<AppError>("cmd_app_print", K::SyncOp, WindowParam{});

  table.stub<AppError>("cmd_fs_grant", K::Inline, AppHandleParam{}, Arg<Str>{"path"},
                       State<TenantContextHolder>{"tenantHolder"}, State<StorageState>{"storage"});
}

}  // namespace
}  // namespace vx
