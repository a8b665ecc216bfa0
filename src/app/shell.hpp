#pragma once
// What the application asks of its window shell besides events: ending the process, bringing the
// main window forward, printing, the tray and the global shortcut. The headless runner and the GUI
// shell each install their own hooks once at start-up, before any command can run; a hook left
// empty means the shell has no such facility.

#include <expected>
#include <functional>
#include <string>

#include "base/expected.hpp"

namespace vx::app {

struct ShellHooks {
  // The shell's name, as the final start-up line names it ("<name> runtime initialisé").
  std::string name = "valtrix-headless";
  // Asks the event loop to end the application with `code`. May return before the process ends;
  // the caller still sends its reply.
  std::function<void(int code)> request_exit;
  // Shows, unminimizes and focuses the window "main"; does nothing when there is none.
  std::function<void()> focus_main_window;
  // Prints the page of the calling window; the failure text is the shell's own.
  std::function<Expected<void, std::string>(const std::string& window)> print_window;
  // Builds the tray icon and its menu; an error text ends start-up.
  std::function<Expected<void, std::string>()> build_tray;
  // Registers the quick-capture shortcut; an error text is only logged.
  std::function<Expected<void, std::string>(const std::string& accelerator)> register_shortcut;
};

void set_shell_hooks(ShellHooks hooks);
const ShellHooks& shell_hooks();

// Ends the application with `code` through the shell; without a shell hook the process ends at
// once (standard streams flushed).
void request_app_exit(int code);
void focus_main_window();

}  // namespace vx::app
