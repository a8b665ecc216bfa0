#pragma once
// The shell's own commands ("plugin:<group>|<command>"), declared as entries of a command table
// like the application's commands: typed arguments, one body each, and on every entry the window
// and origin it is granted to. The grant list is read from these entries; nothing else names it.
//
// The bodies reach the window system through `ShellServices`, a state of the shell's table, so
// the table can be declared (and its grants read) without a window, and tests give fakes.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/states.hpp"
#include "base/expected.hpp"
#include "ipc/command.hpp"
#include "platform/fs_scope.hpp"
#include "shell/config.hpp"
#include "shell/notifier.hpp"
#include "shell/updater.hpp"

namespace vx::shell {

// A refusal or failure of a shell command; answered to the page as a JSON string.
struct ShellError {
  std::string message;
  static ShellError internal(std::string m) { return {std::move(m)}; }
};
inline Json to_ipc(const ShellError& e) { return Json(e.message); }

}  // namespace vx::shell

namespace vx {
template <>
struct ErrorTraits<shell::ShellError> {
  static constexpr std::string_view name = "ShellError";
  static shell::ShellError internal(std::string m) { return {std::move(m)}; }
};

template <>
inline shell::ShellError from_app<shell::ShellError>(const AppError& a) {
  return {a.message};
}
}  // namespace vx

namespace vx::shell {

// ---- dialogs and clipboard -------------------------------------------------------------------

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "vxbak", "png"
};

// {"title"?, "defaultPath"?, "filters"?: [{"name", "extensions": [..]}], "multiple"?, "directory"?}
struct FileDialogOptions {
  std::string title;
  std::optional<std::string> default_path;
  std::vector<DialogFilter> filters;
  bool multiple = false;   // open only
  bool directory = false;  // open only: choose a folder
};

// Where a save dialog opens and the name it proposes: only the last component of the default
// path is ever taken (a name the page was handed, an attachment's or a title, may name folders),
// in `downloads` (the user's download folder). No name when that component is empty, "." or "..".
struct SaveStart {
  std::string folder;
  std::string name;
};
SaveStart save_dialog_start(const std::optional<std::string>& default_path, const std::string& downloads);

enum class MessageKind { Info, Warning, Error };
enum class MessageButtons { Ok, OkCancel, YesNo };

// {"message", "title"?, "kind"?: "info"|"warning"|"error", "buttons"?: "ok"|"okCancel"|"yesNo"}
struct MessageDialogOptions {
  std::string message;
  std::string title;
  MessageKind kind = MessageKind::Info;
  MessageButtons buttons = MessageButtons::Ok;
};

// The native dialogs. Each call blocks until the user answers; an empty answer is a cancel.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual std::vector<std::string> open(const FileDialogOptions& o) = 0;
  virtual std::optional<std::string> save(const FileDialogOptions& o) = 0;
  // True when the user accepted (OK or Yes).
  virtual bool message(const MessageDialogOptions& o) = 0;
};

class Clipboard {
 public:
  virtual ~Clipboard() = default;
  virtual Expected<void, std::string> write_text(const std::string& text) = 0;
};

// What the shell's command bodies may use. Fields left empty make their commands answer that
// they are unavailable.
struct ShellServices {
  AppConfig identity;
  std::string engine_version;
  std::function<bool(std::string_view, const Json&)> emit;
  std::function<void()> restart;
  Notifier notify;
  std::shared_ptr<UpdaterCommands> updater;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Clipboard> clipboard;
  // The file scope that a chosen path is added to, and the application's folders that a choice
  // may not fall in.
  platform::FsScope* scope = nullptr;
  std::function<std::optional<StorageState>()> storage;
};

// The largest file "plugin:fs|read_file" hands to the page (as base64, a third more).
inline constexpr std::size_t kReadFileLimit = std::size_t{64} << 20;

// ---- the table -------------------------------------------------------------------------------

// Declares every shell command into `table`. Bodies take `ShellServices` from the table's states.
void declare_shell_commands(CommandTable& table);

// The declared table, without services: for reading the grants.
const CommandTable& shell_command_declarations();

// The keys granted to `window` from our own pages, sorted.
std::vector<std::string> granted_shell_commands(std::string_view window = "main");

// The shell's table with its services: routes a call after the entry's policy allowed it.
class ShellCommands {
 public:
  explicit ShellCommands(std::shared_ptr<ShellServices> services);
  // Answers every "plugin:" call: refused unless the entry grants the calling window and origin.
  void handle(Call&& call, bool local_origin) const;
  const CommandTable& table() const { return table_; }

 private:
  StateMap states_;
  CommandTable table_;
};

// Adds a path the user chose in a save dialog to the scope and records it as a save target (the
// one place "cmd_filra_write_chosen_file" writes): the file need not exist yet, its folder must,
// and neither may lie in the application's folders or a protected location.
Expected<void, std::string> grant_save_target(platform::FsScope& scope, const std::string& path,
                                              const StorageState& storage);

}  // namespace vx::shell
