// The application's small synchronous commands: quit confirmation, folders, update mode, opened
// files, user-file grant, external links and printing.

#include <optional>
#include <string>
#include <vector>

#include "app/external_links.hpp"
#include "app/grant.hpp"
#include "app/logging.hpp"
#include "app/modes.hpp"
#include "app/opened_files.hpp"
#include "app/shell.hpp"
#include "app/states.hpp"
#include "app/text_error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "platform/fs_scope.hpp"
#include "platform/fs_util.hpp"

namespace vx {

struct TakenFiles {
  std::vector<std::string> paths;
  std::vector<std::string> refused;
};

template <>
struct Encoder<TakenFiles> {
  static Json encode(const TakenFiles& v) {
    Json j = Json::object();
    j["paths"] = v.paths;
    j["refused"] = v.refused;
    return j;
  }
};

namespace {

using K = CommandKind;

std::monostate ready_to_quit(std::shared_ptr<QuitGate> gate) {
  gate->ready.store(true, std::memory_order_seq_cst);
  return {};
}

std::optional<std::string> portable_dir(std::shared_ptr<PortableMode> mode) {
  if (!mode->dir) return std::nullopt;
  return platform::path_text(*mode->dir);
}

std::string log_dir(std::shared_ptr<StorageState> storage) {
  return platform::path_text(storage->app_data_dir / app::kLogFolderName);
}

std::string update_mode(std::shared_ptr<PortableMode> mode) { return app::update_mode(mode->dir); }

Expected<TakenFiles, AppError> take_opened_files(std::shared_ptr<AppHandle>, std::shared_ptr<OpenedFiles> pending,
                                                 std::shared_ptr<TenantContextHolder> tenant,
                                                 std::shared_ptr<StorageState> storage) {
  // Only proves that a session is open; the queue keeps its paths otherwise.
  if (auto ctx = tenant->current(); !ctx) return std::unexpected(ctx.error());
  TakenFiles out;
  for (auto& path : app::take_opened_files(*pending)) {
    if (auto r = app::grant_user_file(platform::process_fs_scope(), path, *storage); r) {
      out.paths.push_back(std::move(path));
    } else {
      app::logger(app::kTargetOpenedFiles)->warn("fichier du système non ouvert : {}", r.error().display());
      out.refused.push_back(std::move(path));
    }
  }
  return out;
}

Expected<void, AppError> fs_grant(std::shared_ptr<AppHandle>, std::string path,
                                  std::shared_ptr<TenantContextHolder> tenant, std::shared_ptr<StorageState> storage) {
  if (auto ctx = tenant->current(); !ctx) return std::unexpected(ctx.error());
  return app::grant_user_file(platform::process_fs_scope(), path, *storage);
}

Expected<std::monostate, ShellTextError> open_external(ExternalLink link) {
  if (auto r = app::open_external_link(link); !r) return std::unexpected(ShellTextError{r.error()});
  return std::monostate{};
}

Expected<std::monostate, ShellTextError> print(std::string window) {
  const auto& hooks = app::shell_hooks();
  if (!hooks.print_window) return std::unexpected(ShellTextError{"impression indisponible"});
  if (auto r = hooks.print_window(window); !r) return std::unexpected(ShellTextError{r.error()});
  return std::monostate{};
}

VX_COMMANDS(app_commands) {
  table.sync<NoError>("cmd_app_ready_to_quit", K::SyncOp, ready_to_quit, State<QuitGate>{"gate"});
  table.sync<NoError>("cmd_app_portable_dir", K::SyncOp, portable_dir, State<PortableMode>{"mode"});
  table.sync<NoError>("cmd_app_log_dir", K::SyncOp, log_dir, State<StorageState>{"storage"});
  table.sync<AppError>("cmd_app_update_mode", K::Inline, update_mode, State<PortableMode>{"mode"});
  table.sync<AppError>("cmd_app_take_opened_files", K::SyncOp, take_opened_files, AppHandleParam{},
                       State<OpenedFiles>{"pending"}, State<TenantContextHolder>{"tenantHolder"},
                       State<StorageState>{"storage"});
  table.sync<AppError>("cmd_fs_grant", K::Inline, fs_grant, AppHandleParam{}, PathArg{"path"},
                       State<TenantContextHolder>{"tenantHolder"}, State<StorageState>{"storage"});
  table.sync<NoError>("cmd_app_open_external", K::SyncOp, open_external, Arg<ExternalLink>{"link"});
  table.sync<NoError>("cmd_app_print", K::SyncOp, print, WindowParam{});
}

}  // namespace
}  // namespace vx
