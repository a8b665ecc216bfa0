// The storage commands: describing, repointing, resetting and cleaning the data folders.

#include <cstdint>
#include <string>

#include <mutex>
#include <optional>
#include <thread>

#include "app/logging.hpp"
#include "app/relocation.hpp"
#include "app/setup.hpp"
#include "app/shell.hpp"
#include "app/states.hpp"
#include "app/storage_info.hpp"
#include "app/storage_ops.hpp"
#include "auth/auth_state.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"

namespace vx {
namespace {

using K = CommandKind;

StorageInfo get_info(std::shared_ptr<StorageState> state) { return storage_info(*state); }

Expected<StorageDiagnostics, AppError> get_diagnostics(std::shared_ptr<StorageState> state) {
  return storage_diagnostics(*state);
}

Expected<void, AppError> set_pointer(std::string new_path, std::shared_ptr<StorageState> state,
                                     std::shared_ptr<AppHandle>) {
  if (auto r = app::set_storage_pointer(*state, new_path); !r) return r;
  app::request_app_exit(0);
  return {};
}

Expected<void, AppError> reset_pointer(std::shared_ptr<StorageState> state, std::shared_ptr<AppHandle>) {
  if (auto r = app::reset_storage_pointer(*state); !r) return r;
  app::request_app_exit(0);
  return {};
}

Expected<std::uint32_t, AppError> cleanup_residuals(std::shared_ptr<StorageState> state) {
  VX_CHECK(app::check_residual_cleanup(*state));
  auto default_dir = state->default_data_dir;
  auto count = run_blocking<AppError>(
      [default_dir]() -> Expected<std::uint32_t, AppError> { return app::remove_residuals(default_dir); },
      "task join error: ");
  if (!count) return count;
  app::logger(app::kTargetStorage)->info("Cleanup résidus terminé : {} item(s) supprimé(s)", *count);
  return count;
}

// After a move succeeds, the old database stays at rest until the process has ended: a command
// that took the tenant context before the move began must not write into files already deleted.
std::mutex g_rest_mu;
std::optional<app::QuiescedDatabase>* g_rest_until_exit = new std::optional<app::QuiescedDatabase>();

Expected<void, AppError> relocate(std::string new_path, std::shared_ptr<StorageState> state,
                                  std::shared_ptr<AuthState> auth, std::shared_ptr<AppHandle>) {
  auto current = state->data_dir;
  auto app_data = state->app_data_dir;

  // Bring the database to rest before anything is read from disk: no command may start new work on
  // it, and the pool is kept to wait for the work in flight and checkpoint the log.
  std::optional<DbPool> pool;
  if (auto* states = app::registered_states()) {
    if (auto holder = states->get<TenantContextHolder>()) {
      if (auto ctx = holder->current()) pool = ctx->pool;
      (void)holder->clear();  // never fails
    }
  }
  if (!pool) {
    if (auto p = auth->pool()) pool = std::move(*p);
  }
  VX_CHECK_AS(auth->clear_session(), app_error_from_auth_error);

  auto job = [current, new_path, app_data, pool = std::move(pool)]() mutable -> Expected<void, AppError> {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    std::optional<app::QuiescedDatabase> rest;
    if (pool) {
      VX_TRY(auto q, app::quiesce_database(*pool));
      rest.emplace(std::move(q));
      pool.reset();
    }
    auto moved = app::relocate_data_dir(current, new_path, app_data);
    if (moved && rest) {
      std::lock_guard lock(g_rest_mu);
      *g_rest_until_exit = std::move(rest);
    }
    return moved;
  };
  if (auto r = run_blocking<AppError>(std::move(job), "task join error: "); !r) return r;
  app::logger(app::kTargetStorage)->info("Relocate OK — fermeture de l'application (relance manuelle)");
  app::request_app_exit(0);
  return {};
}

VX_COMMANDS(app_storage) {
  table
      .task<AppError>("cmd_storage_relocate", relocate, PathArg{"newPath"}, State<StorageState>{"state"},
                      State<AuthState>{"auth"}, AppHandleParam{})
      .join_error_prefix("task join error: ");
  table.sync<AppError>("cmd_storage_get_info", K::Inline, get_info, State<StorageState>{"state"});
  table.task<AppError>("cmd_storage_get_diagnostics", get_diagnostics, State<StorageState>{"state"});
  table.task<AppError>("cmd_storage_set_pointer", set_pointer, PathArg{"newPath"}, State<StorageState>{"state"},
                       AppHandleParam{});
  table.task<AppError>("cmd_storage_reset_pointer_to_default", reset_pointer, State<StorageState>{"state"},
                       AppHandleParam{});
  table.task<AppError>("cmd_storage_cleanup_residuals", cleanup_residuals, State<StorageState>{"state"})
      .join_error_prefix("task join error: ");
}

}  // namespace
}  // namespace vx
