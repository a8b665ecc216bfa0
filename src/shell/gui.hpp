#pragma once
// The window shell on WebKitGTK: the main and help windows, the asset scheme, the script bridge to
// the command table and events to the pages. Everything here runs on the GTK main thread unless a
// comment says otherwise.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/shell.hpp"

#include "base/expected.hpp"
#include "ipc/call.hpp"
#include "ipc/command.hpp"
#include "ipc/states.hpp"
#include "shell/assets.hpp"
#include "shell/config.hpp"
#include "shell/notifier.hpp"
#include "shell/shell_commands.hpp"
#include "shell/updater.hpp"

namespace vx::shell {

struct ShellOptions {
  // `ctx`: the application's configuration (main window, name, version, update settings).
  explicit ShellOptions(AppContext ctx = build_app_context())
      : context(std::move(ctx)), updater(updater_settings(context)) {}

  const AssetSource* assets = nullptr;  // must outlive the shell
  CommandTable* table = nullptr;
  StateMap* states = nullptr;
  // Opens an https address in the user's browser; the default hands it to the desktop.
  std::function<Expected<void, std::string>(const std::string&)> open_external;
  AppContext context;
  // Shows a system notification for the interface; none: notifications are unavailable.
  Notifier notify;
  // The update component's settings, from `context` unless a caller changes them.
  UpdaterSettings updater;
  // The native dialogs; none: GTK's, over the main window.
  std::shared_ptr<Dialogs> dialogs;
};

class GuiShell : public AppHandle {
 public:
  ~GuiShell() override = default;
  // Any thread.
  bool emit(std::string_view event, const Json& payload) override = 0;

  virtual void open_main_window() = 0;
  // Opens or reuses the help window. Main thread.
  virtual Expected<void, std::string> open_help(const std::string& page_path,
                                                const std::optional<std::string>& anchor) = 0;
  // A window with its own label showing arbitrary HTML under `base_uri`, without the navigation
  // guard of the application's windows; the bridge still checks every call. Used by tests.
  virtual void open_foreign_window(const std::string& label, const std::string& html, const std::string& base_uri) = 0;
  virtual void load_path(const std::string& label, const std::string& path) = 0;
  virtual std::string uri_of(const std::string& label) = 0;
  virtual std::string title_of(const std::string& label) = 0;
  virtual std::string window_title_of(const std::string& label) = 0;
  virtual bool has_window(const std::string& label) = 0;
  // Writes what the window shows to a PNG file.
  virtual Expected<void, std::string> save_png(const std::string& label, const std::string& path) = 0;
  virtual bool is_visible(const std::string& label) = 0;
  virtual void close_window(const std::string& label) = 0;
  virtual void evaluate(const std::string& label, const std::string& script) = 0;
  // Shows, unminimizes and focuses "main" (the quick-capture and second-start order).
  virtual void focus_main() = 0;
  // Shows, focuses, then unminimizes "main" (the tray's order).
  virtual void reveal_main() = 0;
  // Opens the web engine's print dialog for the page of window `label`; fails when there is no
  // such window. Any thread; does not wait for the dialog.
  virtual Expected<void, std::string> print(const std::string& label) = 0;
  // Prints the page of window `label` to a PDF on `page`, without a dialog, and answers its bytes.
  // Not on the main thread: it waits there for the print to end.
  virtual Expected<std::string, std::string> print_to_pdf(const std::string& label, const app::PdfPage& page) = 0;
  // The spell checker's languages, for every window.
  virtual void set_spell_languages(const std::vector<std::string>& languages) = 0;
  // Any thread: ends the GTK loop with `code`.
  virtual void request_exit(int code) = 0;
  // How the main window ends the application. Without it, closing the main window only hides it
  // and Ctrl+Q does nothing. With it, Ctrl+Q in the main window calls `quit`, and so does closing
  // it whenever `has_tray_host` says no notification host shows our icon (a hidden window could
  // not be brought back, nor the program quit). Main thread.
  virtual void set_quit(std::function<void()> quit, std::function<bool()> has_tray_host) = 0;
  virtual int exit_code() const = 0;
};

// gtk_init must have succeeded.
std::shared_ptr<GuiShell> create_gui_shell(ShellOptions options);

// Runs `fn` on the GTK main thread and waits for it (at once when called there); what `fn` throws
// is thrown here.
void run_on_main(std::function<void()> fn);

// Spins the GTK loop until `done` is true or `timeout_ms` passes; true when done. Main thread.
bool spin_until(const std::function<bool()>& done, int timeout_ms);

// The shell currently running the application, if any.
std::shared_ptr<GuiShell> current_shell();

}  // namespace vx::shell
