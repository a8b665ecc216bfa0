// The help window's command. It answers its failures as bare JSON strings.

#include <optional>
#include <string>

#include "app/text_error.hpp"
#include "base/expected.hpp"
#include "ipc/registry.hpp"
#include "shell/gui.hpp"
#include "shell/main_thread.hpp"
#include "shell/policy.hpp"

namespace vx {
namespace {

using Str = std::string;

Expected<std::monostate, ShellTextError> help_open(std::shared_ptr<AppHandle> app, std::optional<Str> page,
                                                   std::optional<Str> anchor) {
  auto path = shell::help_page_path(std::move(page));
  if (!path) return std::unexpected(ShellTextError{path.error()});
  auto clean_anchor = shell::clean_help_anchor(std::move(anchor));
  auto gui = std::dynamic_pointer_cast<shell::GuiShell>(app);
  if (!gui) return std::unexpected(ShellTextError{"fenêtre d'aide indisponible sans interface graphique"});
  Expected<void, std::string> result;
  // Window work belongs to the GTK thread; this task waits for it there.
  if (!shell::run_on_main_thread([&] { result = gui->open_help(*path, clean_anchor); })) {
    return std::unexpected(ShellTextError{"fenêtre d'aide indisponible sans interface graphique"});
  }
  if (!result) return std::unexpected(ShellTextError{result.error()});
  return std::monostate{};
}

VX_COMMANDS(shell_help) {
  table.task<NoError>("cmd_help_open", help_open, AppHandleParam{}, Opt<Str>{"page"}, Opt<Str>{"anchor"});
}

}  // namespace
}  // namespace vx
