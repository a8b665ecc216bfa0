// The storage commands: describing, repointing, resetting and cleaning the data folders.

#include <cstdint>
#include <string>

#include "app/logging.hpp"
#include "app/shell.hpp"
#include "app/states.hpp"
#include "app/storage_info.hpp"
#include "app/storage_ops.hpp"
#include "ipc/registry.hpp"

namespace vx {
namespace {

using K = CommandKind;

StorageInfo get_info(std::shared_ptr<StorageState> state) { return storage_info(*state); }

std::expected<StorageDiagnostics, AppError> get_diagnostics(std::shared_ptr<StorageState> state) {
  return storage_diagnostics(*state);
}

std::expected<void, AppError> set_pointer(std::string new_path, std::shared_ptr<StorageState> state,
                                          std::shared_ptr<AppHandle>) {
  if (auto r = app::set_storage_pointer(*state, new_path); !r) return r;
  app::request_app_exit(0);
  return {};
}

std::expected<void, AppError> reset_pointer(std::shared_ptr<StorageState> state, std::shared_ptr<AppHandle>) {
  if (auto r = app::reset_storage_pointer(*state); !r) return r;
  app::request_app_exit(0);
  return {};
}

std::expected<std::uint32_t, AppError> cleanup_residuals(std::shared_ptr<StorageState> state) {
  if (auto r = app::check_residual_cleanup(*state); !r) return std::unexpected(r.error());
  auto default_dir = state->default_data_dir;
  auto count = run_blocking<AppError>(
      [default_dir]() -> std::expected<std::uint32_t, AppError> { return app::remove_residuals(default_dir); },
      "task join error: ");
  if (!count) return count;
  app::logger(app::kTargetStorage)->info("Cleanup résidus terminé : {} item(s) supprimé(s)", *count);
  return count;
}

VX_COMMANDS(app_storage) {
  table.sync<AppError>("cmd_storage_get_info", K::Inline, get_info, State<StorageState>{"state"});
  table.task<AppError>("cmd_storage_get_diagnostics", get_diagnostics, State<StorageState>{"state"});
  table.task<AppError>("cmd_storage_set_pointer", set_pointer, Arg<std::string>{"newPath"},
                       State<StorageState>{"state"}, AppHandleParam{});
  table.task<AppError>("cmd_storage_reset_pointer_to_default", reset_pointer, State<StorageState>{"state"},
                       AppHandleParam{});
  table.task<AppError>("cmd_storage_cleanup_residuals", cleanup_residuals, State<StorageState>{"state"})
      .join_error_prefix("task join error: ");
}

}  // namespace
}  // namespace vx
