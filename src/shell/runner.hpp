#pragma once
// The GUI start of the application on the GTK shell.

#include <functional>

#include "app/startup.hpp"
#include "base/expected.hpp"
#include "shell/gui.hpp"

namespace vx::shell {

// Builds the shell, opens the main window, runs the setup step and the GTK loop. Returns the exit
// code. `on_started` (optional) runs on the main thread once the setup step has succeeded.
int run_gui(app::ShellStart& start, std::function<void(GuiShell&)> on_started = {});

// Grabs the quick-capture shortcut (such as "CommandOrControl+Alt+Space") for the whole desktop:
// each press brings the main window forward and sends its text to the pages.
Expected<void, std::string> register_quick_capture(std::weak_ptr<GuiShell> shell, const std::string& text);

// The embedded asset table of this build.
const AssetTable& embedded_assets();

}  // namespace vx::shell
