// The application's small synchronous commands.

#include <optional>
#include <string>

#include "app/logging.hpp"
#include "app/modes.hpp"
#include "app/states.hpp"
#include "ipc/registry.hpp"
#include "platform/fs_util.hpp"

namespace vx {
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

VX_COMMANDS(app_commands) {
  table.sync<NoError>("cmd_app_ready_to_quit", K::SyncOp, ready_to_quit, State<QuitGate>{"gate"});
  table.sync<NoError>("cmd_app_portable_dir", K::SyncOp, portable_dir, State<PortableMode>{"mode"});
  table.sync<NoError>("cmd_app_log_dir", K::SyncOp, log_dir, State<StorageState>{"storage"});
  table.sync<AppError>("cmd_app_update_mode", K::Inline, update_mode, State<PortableMode>{"mode"});
}

}  // namespace
}  // namespace vx
