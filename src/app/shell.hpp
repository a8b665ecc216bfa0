#pragma once
// What the application asks of its window shell besides events: ending the process, bringing the
// main window forward, printing, the tray and the global shortcut. The headless runner and the GUI
// shell each install their own hooks once at start-up, before any command can run; a hook left
// empty means the shell has no such facility.

#include <expected>
#include <functional>
#include <string>
#include <vector>

#include "base/expected.hpp"

namespace vx::app {

// A page to print a PDF on: its size and margins, in millimetres.
struct PdfPage {
  double width_mm = 210;
  double height_mm = 297;
  double top_mm = 25;
  double right_mm = 25;
  double bottom_mm = 25;
  double left_mm = 25;
};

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
  // Prints the page of the calling window, without a dialog, to the bytes of a PDF on `page`;
  // waits for the print to end (never call it on the window system's thread).
  std::function<Expected<std::string, std::string>(const std::string& window, const PdfPage& page)> print_to_pdf;
  // The languages the window's spell checker follows ("fr_FR", "en_US").
  std::function<void(const std::vector<std::string>& languages)> set_spell_languages;
  // Builds the tray icon and its menu; an error text ends start-up.
  std::function<Expected<void, std::string>()> build_tray;
  // The orderly end asked for from the window ("Quitter", Ctrl+Q): the interface is told and gets
  // its short time to confirm, as for the tray's quit. Returns at once.
  std::function<void()> request_quit;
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
