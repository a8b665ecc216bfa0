#pragma once
// The start of the program: logging and the panic hook first, then the start line, the mode probe,
// the single-instance claim, the shell's own states, and either the GUI shell (when one is linked
// in) or the headless runner over standard input and output.

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/expected.hpp"
#include "ipc/call.hpp"
#include "ipc/command.hpp"
#include "ipc/states.hpp"

namespace vx::app {

// What a GUI shell receives to run the application.
struct ShellStart {
  StateMap* states = nullptr;
  CommandTable* table = nullptr;
  std::optional<std::filesystem::path> portable_dir;
  std::vector<std::string> args;
  // The setup step; the shell calls it once its main window exists. The error text is fatal.
  std::function<Expected<void, std::string>(std::shared_ptr<AppHandle>)> run_setup;
  // Starts receiving later starts (absent in portable mode); call after the setup step.
  std::function<void(std::shared_ptr<AppHandle>)> serve_second_starts;
};

// A GUI shell links itself in by registering its runner (from a static initialiser). It returns the
// process's exit code. Without one, a start without --headless says so and exits with code 1.
using GuiShellRunner = int (*)(ShellStart& start);
void register_gui_shell(GuiShellRunner runner);

// The whole program after "--version" has been handled. Returns the exit code.
int run(int argc, char** argv);

}  // namespace vx::app
