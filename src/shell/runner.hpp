#pragma once
// The GUI start of the application on the GTK shell.

#include <functional>

#include "app/startup.hpp"
#include "shell/gui.hpp"

namespace vx::shell {

// Builds the shell, opens the main window, runs the setup step and the GTK loop. Returns the exit
// code. `on_started` (optional) runs on the main thread once the setup step has succeeded.
int run_gui(app::ShellStart& start, std::function<void(GuiShell&)> on_started = {});

// The embedded asset table of this build.
const AssetTable& embedded_assets();

}  // namespace vx::shell
