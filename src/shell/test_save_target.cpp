// The save dialog's stand-in for the headless tests, only in a build with the test seams and when
// the environment asks for the test commands (VALTRIX_TEST_COMMANDS=1): it grants the path as the
// dialog does once the user has chosen it, through the same checks.
#ifdef VALTRIX_TEST_SEAMS

#include <cstdlib>
#include <cstring>

#include "base/try.hpp"
#include "ipc/registry.hpp"
#include "platform/fs_scope.hpp"
#include "platform/storage_state.hpp"
#include "shell/shell_commands.hpp"

namespace vx::shell {

VX_COMMANDS(test_save_target) {
  const char* on = std::getenv("VALTRIX_TEST_COMMANDS");
  if (!on || std::strcmp(on, "1") != 0) return;
  table.sync<AppError>(
      "cmd_test_choose_save_target", CommandKind::Inline,
      [](std::string path, std::shared_ptr<StorageState> storage) -> Expected<std::monostate, AppError> {
        VX_CHECK_AS(grant_save_target(platform::process_fs_scope(), path, *storage), AppError::permission_denied);
        return std::monostate{};
      },
      Arg<std::string>{"path"}, State<StorageState>{"storage"});
}

}  // namespace vx::shell

#endif
