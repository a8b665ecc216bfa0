/*
 * Declares the shell commands a page can call and carries them out through the callbacks and
 * objects in ShellServices. Each command is declared through inline_cmd or task_cmd, which grant
 * it to the main window, and its handler receives the services as a managed state.
 * ShellCommands::handle checks a call's window and origin against the declared policy before the
 * table dispatches it. The same declarations also fill a static table from which the list of
 * grants is read. Paths that come out of the dialogs are judged, and files are entered in the file
 * scope, before the page learns them; reading a file later depends on that scope.
 */
#include "shell/shell_commands.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sodium.h>

#include <algorithm>
#include <array>

#include "base/try.hpp"
#include "platform/chosen_files.hpp"
#include "platform/fs_util.hpp"
#include "platform/grant.hpp"
#include "platform/paths.hpp"
#include "platform/save_targets.hpp"

namespace vx {

using shell::DialogFilter;
using shell::FileDialogOptions;

namespace {

// A missing key and an explicit null both come back as empty text, so callers cannot tell them
// from "". Any other type is an error that names the key.
Decoded<std::string> optional_text(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return std::string();
  if (!it->is_string()) return std::unexpected(fmt::format("`{}` must be a string", key));
  return it->get<std::string>();
}

// Missing or null means false. Text such as "true" or the number 1 is refused, not converted.
Decoded<bool> optional_flag(const Json& o, const char* key) {
  auto it = o.find(key);
  if (it == o.end() || it->is_null()) return false;
  if (!it->is_boolean()) return std::unexpected(fmt::format("`{}` must be a boolean", key));
  return it->get<bool>();
}

}  // namespace

// Decodes the page's dialog options and stops at the first field of the wrong type. Keys it does
// not read are ignored, so an extra field does not fail the call.
template <>
struct Decoder<FileDialogOptions> {
  static Decoded<FileDialogOptions> decode(const Json& v) {
    if (!v.is_object()) return std::unexpected(invalid_type(v, "an object"));
    FileDialogOptions o;
    VX_TRY(auto title, optional_text(v, "title"));
    o.title = std::move(title);
    VX_TRY(auto path, optional_text(v, "defaultPath"));
    // optional_text answers "" for a missing key, so an empty path is left unset here and does not
    // become a default path of its own.
    if (!path.empty()) o.default_path = std::move(path);
    VX_TRY(auto multiple, optional_flag(v, "multiple"));
    o.multiple = multiple;
    VX_TRY(auto directory, optional_flag(v, "directory"));
    o.directory = directory;
    if (auto it = v.find("filters"); it != v.end() && !it->is_null()) {
      if (!it->is_array()) return std::unexpected(std::string("`filters` must be a list"));
      for (const Json& f : *it) {
        // The contains tests must come before the reads: f is const, and reading a missing key of
        // a const Json with [] is undefined.
        if (!f.is_object() || !f.contains("name") || !f["name"].is_string() || !f.contains("extensions") ||
            !f["extensions"].is_array()) {
          return std::unexpected(std::string("a filter is {\"name\", \"extensions\": [...]}"));
        }
        DialogFilter d{f["name"].get<std::string>(), {}};
        for (const Json& e : f["extensions"]) {
          if (!e.is_string()) return std::unexpected(std::string("an extension must be a string"));
          d.extensions.push_back(e.get<std::string>());
        }
        o.filters.push_back(std::move(d));
      }
    }
    return o;
  }
};

}  // namespace vx

namespace vx::shell {

namespace fs = std::filesystem;

// Keeps just the last part of the suggested path as the file name; the folder is the downloads
// folder whatever the path says. "/srv/x/plan.pdf" gives the name "plan.pdf", and so does a bare
// "plan.pdf". A path ending in a slash, or in "." or "..", leaves the name empty.
SaveStart save_dialog_start(const std::optional<std::string>& default_path, const std::string& downloads) {
  SaveStart out{downloads, {}};
  if (!default_path) return out;
  const std::string_view path(*default_path);
  const std::size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (base != "." && base != "..") out.name = base;
  return out;
}

namespace {

using Services = std::shared_ptr<ShellServices>;
using Done = Expected<void, ShellError>;
// Stands in a declaration's parameter list for the shared services. The markers follow the order
// of the handler's own parameters, so this one comes last wherever a handler takes Services last.
const State<ShellServices> kServices{"shell"};
constexpr std::string_view kMain = "main";

std::unexpected<ShellError> refuse(std::string text) { return std::unexpected(ShellError{std::move(text)}); }
std::unexpected<ShellError> unavailable(std::string_view key) {
  return refuse(fmt::format("commande du shell indisponible : {}", key));
}

// Granted, but not offered by this shell: each answers that it is unavailable.
struct GrantedGroup {
  std::string_view group;
  std::vector<std::string_view> commands;
};
const std::vector<GrantedGroup>& unoffered_commands() {
  static const std::vector<GrantedGroup> groups = {
      {"app", {"bundle_type", "register_listener", "remove_listener"}},
      {"event", {"emit_to", "listen", "unlisten"}},
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_text_file", "read_text_file_lines", "read_text_file_lines_next",
        "write", "write_file", "write_text_file"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"notification",
       {"batch", "cancel", "check_permissions", "create_channel", "delete_channel", "get_active", "get_pending",
        "list_channels", "register_action_types", "register_listener", "remove_active"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"webview",
       {"create_webview_window", "get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window",
       {"activity_name",
        "available_monitors",
        "current_monitor",
        "cursor_position",
        "destroy",
        "get_all_windows",
        "inner_position",
        "inner_size",
        "internal_toggle_maximize",
        "is_always_on_top",
        "is_closable",
        "is_decorated",
        "is_enabled",
        "is_focused",
        "is_fullscreen",
        "is_maximizable",
        "is_maximized",
        "is_minimizable",
        "is_minimized",
        "is_resizable",
        "is_visible",
        "monitor_from_point",
        "outer_position",
        "outer_size",
        "primary_monitor",
        "scale_factor",
        "scene_identifier",
        "theme",
        "title"}},
  };
  return groups;
}

// A chosen folder must not lie in the application's folders or a protected place.
Expected<void, std::string> check_chosen_folder(const fs::path& folder, const StorageState& storage) {
  auto r = platform::check_chosen_folder(folder, storage);
  if (r) return {};
  // Both kinds of forbidden place share one message. Every other refusal reads as a folder that
  // was not found.
  switch (r.error().refusal) {
    case platform::Refusal::OwnFolder:
    case platform::Refusal::ProtectedLocation: return std::unexpected(std::string(platform::kProtectedLocationMessage));
    default: return std::unexpected(std::string("dossier introuvable"));
  }
}

// With no storage callback, or when it has no answer yet, the checks run with a default
// StorageState.
StorageState storage_of(const ShellServices& s) {
  if (s.storage) {
    if (auto st = s.storage()) return *st;
  }
  return {};
}

// Runs the dialog, then judges each chosen path before any is returned. A cancelled dialog answers
// null, which is not an error; the first path that fails its check refuses the whole call.
Expected<Json, ShellError> open_dialog(std::optional<FileDialogOptions> options, Services s) {
  if (!s->dialogs) return unavailable("plugin:dialog|open");
  FileDialogOptions o = options.value_or(FileDialogOptions{});
  auto chosen = s->dialogs->open(o);
  if (chosen.empty()) return Json();
  // Cuts the list before the loop, so that a dialog answering several paths to a single-choice
  // request gets no more than the first one granted.
  if (!o.multiple) chosen.resize(1);
  const StorageState storage = storage_of(*s);
  for (const auto& path : chosen) {
    // Folders are judged but not entered in the scope, so choosing one works without a scope.
    // Files need the scope, because read_granted_file looks them up there.
    if (o.directory) {
      if (auto r = check_chosen_folder(path, storage); !r) return refuse(r.error());
      continue;
    }
    if (!s->scope) return refuse("fs scope grant: no scope");
    if (auto r = platform::grant_user_file(*s->scope, path, storage); !r) return refuse(r.error().message);
  }
  // The shape follows the request, not the number of paths: a single choice answers a string, and
  // "multiple" answers a list even when it holds one path.
  if (!o.multiple) return Json(chosen.front());
  Json list = Json::array();
  for (auto& p : chosen) list.push_back(p);
  return list;
}

// The folder codes the page names, as the shell's path calls number them.
constexpr int kHomeDirectory = 21;

// The bytes of a file the user chose in a dialog or handed to the application (a file in the
// scope), as base64 text. The path is resolved once and the descriptor that is read is the one
// checked: a link or a folder swapped in after the check is never what gets read.
Expected<std::string, ShellError> read_granted_file(std::string path, Services s) {
  if (!s->scope) return refuse("fs scope: no scope");
  // Read only up to a NUL, the path would name another file than the one granted.
  if (path.find('\0') != std::string::npos) return refuse("fichier introuvable");
  std::error_code ec;
  // canonical follows links and fails when nothing exists at the path. The scope is therefore
  // asked about the real location: a link inside a granted place that leads elsewhere is judged by
  // where it leads.
  const fs::path canonical = fs::canonical(path, ec);
  if (ec) return refuse("fichier introuvable : " + path);
  if (!s->scope->is_allowed(canonical)) return refuse("fichier non autorisé : " + path);
  // O_NOFOLLOW fails the open if the last part became a link after canonical resolved it.
  // O_NONBLOCK keeps the open from waiting for a writer when the path is a FIFO, which the
  // regular-file test below then refuses.
  const int fd = ::open(canonical.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return refuse("fichier illisible : " + path);
  // Declared right after the open succeeds, so each return from here on closes the descriptor.
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{fd};
  // O_NOFOLLOW covers just the last part of the path. The kernel's own name for the descriptor
  // also shows a parent folder swapped for a link, because the opened path then differs from the
  // canonical one. A file deleted meanwhile differs too, as its name gains a suffix.
  const fs::path opened = fs::read_symlink(fs::path("/proc/self/fd") / std::to_string(fd), ec);
  if (ec || opened != canonical || !s->scope->is_allowed(opened)) return refuse("fichier non autorisé : " + path);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return refuse("fichier illisible : " + path);
  // The file that was opened is judged again where it lies (a scope kept from an earlier run, a
  // folder that became another name of a protected one since the grant).
  if (!platform::check_open_file(fd, storage_of(*s))) return refuse("fichier non autorisé : " + path);
  // Refuses by size before any memory is reserved; a file of exactly the limit passes. The shift
  // by 20 turns bytes into MiB for the message.
  if (st.st_size > static_cast<off_t>(kReadFileLimit)) {
    return refuse(fmt::format("fichier trop volumineux pour être ouvert ici ({} Mio au plus)", kReadFileLimit >> 20));
  }
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  if (auto e = platform::read_to_end(fd, bytes); e) return refuse("fichier illisible : " + path);
  if (bytes.size() > kReadFileLimit) {  // it grew since
    return refuse(fmt::format("fichier trop volumineux pour être ouvert ici ({} Mio au plus)", kReadFileLimit >> 20));
  }
  // The length macro counts the terminating zero, and the encoder needs room for it. Five bytes
  // give 9, of which 8 are text once the last one is cut off; an empty file gives 1 and ends as
  // empty text.
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);  // the terminating zero
  return out;
}

// Saving names a single file, so the two flags are cleared whatever the page sent. Cancelling
// answers null. Otherwise the target must pass grant_save_target first, so the page gets a path
// back only once it has been granted.
Expected<Json, ShellError> save_dialog(std::optional<FileDialogOptions> options, Services s) {
  if (!s->dialogs) return unavailable("plugin:dialog|save");
  FileDialogOptions o = options.value_or(FileDialogOptions{});
  o.multiple = false;
  o.directory = false;
  auto chosen = s->dialogs->save(o);
  if (!chosen || chosen->empty()) return Json();
  if (!s->scope) return refuse("fs scope grant: no scope");
  if (auto r = grant_save_target(*s->scope, *chosen, storage_of(*s)); !r) return refuse(r.error());
  return Json(*chosen);
}

// For handlers that answer without waiting. The grant to the main window is given here and in
// task_cmd, so a command declared around these helpers would lack it, and ShellCommands::handle
// refuses an entry without a policy.
template <class Body, class... Params>
void inline_cmd(CommandTable& t, std::string_view key, Body body, Params... params) {
  t.sync<ShellError>(key, CommandKind::Inline, std::move(body), params...).granted_to(std::string(kMain));
}

// For handlers that wait for the user, the disk or the network. The body runs as a task, so what
// it uses must be held by value or shared ownership, as Services is.
template <class Body, class... Params>
void task_cmd(CommandTable& t, std::string_view key, Body body, Params... params) {
  t.task<ShellError>(key, std::move(body), params...).granted_to(std::string(kMain));
}

// The application's identity and the page's events.
void declare_app(CommandTable& t) {
  // The application's identity.
  inline_cmd(
      t, "plugin:app|name", [](Services s) -> Expected<std::string, ShellError> { return s->identity.product_name; },
      kServices);
  inline_cmd(
      t, "plugin:app|version", [](Services s) -> Expected<std::string, ShellError> { return s->identity.version; },
      kServices);
  inline_cmd(
      t, "plugin:app|identifier",
      [](Services s) -> Expected<std::string, ShellError> { return s->identity.identifier; }, kServices);
  inline_cmd(
      t, "plugin:app|shell_version", [](Services s) -> Expected<std::string, ShellError> { return s->engine_version; },
      kServices);
  inline_cmd(t, "plugin:app|supports_multiple_windows", []() -> Expected<bool, ShellError> { return true; });

  inline_cmd(
      t, "plugin:event|emit",
      [](std::string event, std::optional<Json> payload, Services s) -> Done {
        if (!s->emit) return unavailable("plugin:event|emit");
        // An event sent without a payload reaches the listeners with JSON null.
        s->emit(event, payload.value_or(Json()));
        return {};
      },
      Arg<std::string>{"event"}, Opt<Json>{"payload"}, kServices);
}

// The desktop's notifications.
void declare_notifications(CommandTable& t) {
  // Notifications.
  inline_cmd(
      t, "plugin:notification|is_permission_granted",
      [](Services s) -> Expected<bool, ShellError> { return static_cast<bool>(s->notify); }, kServices);
  // Asking for permission shows no prompt. Both commands report whether a notifier is present, the
  // same test is_permission_granted makes.
  for (std::string_view key : {"plugin:notification|request_permission", "plugin:notification|permission_state"}) {
    inline_cmd(
        t, key,
        [](Services s) -> Expected<std::string, ShellError> { return std::string(s->notify ? "granted" : "denied"); },
        kServices);
  }
  for (std::string_view key : {"plugin:notification|notify", "plugin:notification|show"}) {
    // Either {"options": {"title", "body"}} or the two fields at the top.
    inline_cmd(
        t, key,
        [](std::optional<Json> options, std::optional<Json> title, std::optional<Json> body, Services s) -> Done {
          // The two forms are not merged: when options is present, a title or body beside it is
          // ignored. The top-level fields are gathered into one object so that a single check
          // serves both forms.
          Json top = Json::object();
          if (title) top["title"] = *title;
          if (body) top["body"] = *body;
          const Json& p = options ? *options : top;
          // The title is required and the body may be left out, in which case it is sent as empty
          // text. A body that is there but null is refused, since it is not a string.
          if (!p.is_object() || !p.contains("title") || !p["title"].is_string() ||
              (p.contains("body") && !p["body"].is_string())) {
            return refuse("invalid args `options` for command `notify`");
          }
          if (!s->notify) return refuse("notifications indisponibles");
          auto r = s->notify(p["title"].get<std::string>(), p.contains("body") ? p["body"].get<std::string>() : "");
          if (!r) return refuse(r.error());
          return {};
        },
        Opt<Json>{"options"}, Opt<Json>{"title"}, Opt<Json>{"body"}, kServices);
  }
}

// Self-update.
void declare_updater(CommandTable& t) {
  // Self-update: every step blocks on the network or the disk, so each is a task of the runtime.
  auto updater_of = [](const Services& s) { return s->updater; };
  task_cmd(
      t, "plugin:updater|check",
      [updater_of](Services s) -> Expected<Json, ShellError> {
        // The updater is looked up at each call, so a shell without one still declares the command
        // and answers that it is unavailable.
        auto u = updater_of(s);
        if (!u) return unavailable("plugin:updater|check");
        auto r = u->check();
        if (!r) return refuse(r.error());
        return *r;
      },
      kServices);
  using Step = Expected<void, std::string> (UpdaterCommands::*)(int) const;
  // The three steps share one signature, so member pointers let a single handler serve them. A
  // further step with the same signature needs just a row here and the array's count raised.
  const std::array<std::pair<std::string_view, Step>, 3> steps = {{
      {"plugin:updater|download", &UpdaterCommands::download},
      {"plugin:updater|install", &UpdaterCommands::install},
      {"plugin:updater|download_and_install", &UpdaterCommands::download_and_install},
  }};
  // key and step are copied into the handler, which runs after this loop has ended. The copied key
  // is a view of a string literal, so it stays valid for the whole run.
  for (auto [key, step] : steps) {
    task_cmd(
        t, key,
        [key, step](int rid, Services s) -> Done {
          if (!s->updater) return unavailable(key);
          if (auto r = ((*s->updater).*step)(rid); !r) return refuse(r.error());
          return {};
        },
        Arg<int>{"rid"}, kServices);
  }

  inline_cmd(
      t, "plugin:process|restart",
      [](Services s) -> Done {
        if (!s->restart) return unavailable("plugin:process|restart");
        s->restart();
        return {};
      },
      kServices);
}

// Dialogs, the home folder, files read and the clipboard.
void declare_dialogs_and_files(CommandTable& t) {
  // Native dialogs: they wait for the user, so they run as tasks too; the dialog itself is shown
  // by the window system's thread.
  task_cmd(t, "plugin:dialog|open", open_dialog, Opt<FileDialogOptions>{"options"}, kServices);
  task_cmd(t, "plugin:dialog|save", save_dialog, Opt<FileDialogOptions>{"options"}, kServices);
  task_cmd(
      t, "plugin:dialog|message",
      [](std::string message, std::optional<std::string> title, std::optional<std::string> kind,
         std::optional<std::string> buttons, Services s) -> Expected<bool, ShellError> {
        if (!s->dialogs) return unavailable("plugin:dialog|message");
        MessageDialogOptions o{std::move(message), title.value_or(""), MessageKind::Info, MessageButtons::Ok};
        // A missing kind means "info", but an unknown one is refused and does not fall back to it,
        // so a misspelt word shows up as an error. The buttons below follow the same rule, with
        // "ok" as their default.
        const std::string k = kind.value_or("info");
        if (k == "warning") o.kind = MessageKind::Warning;
        else if (k == "error") o.kind = MessageKind::Error;
        else if (k != "info")
          return refuse(fmt::format("invalid args `kind` for command `plugin:dialog|message`: {}", k));
        const std::string b = buttons.value_or("ok");
        if (b == "okCancel") o.buttons = MessageButtons::OkCancel;
        else if (b == "yesNo") o.buttons = MessageButtons::YesNo;
        else if (b != "ok")
          return refuse(fmt::format("invalid args `buttons` for command `plugin:dialog|message`: {}", b));
        return s->dialogs->message(o);
      },
      Arg<std::string>{"message"}, Opt<std::string>{"title"}, Opt<std::string>{"kind"}, Opt<std::string>{"buttons"},
      kServices);

  // The user's home folder (the interface's code 21 for it); other folders are not offered.
  inline_cmd(
      t, "plugin:path|resolve_directory",
      [](int directory) -> Expected<std::string, ShellError> {
        // Any code other than 21 gets the same "unavailable" answer as the commands this shell
        // does not offer.
        if (directory != kHomeDirectory) return unavailable("plugin:path|resolve_directory");
        auto home = platform::home_dir();
        if (!home) return refuse("dossier personnel introuvable");
        return platform::path_text(*home);
      },
      Arg<int>{"directory"});

  // A file is read on the blocking pool; the page decodes the base64 text.
  task_cmd(t, "plugin:fs|read_file", read_granted_file, Arg<std::string>{"path"}, kServices);

  inline_cmd(
      t, "plugin:clipboard|write_text",
      [](std::string text, Services s) -> Done {
        if (!s->clipboard) return unavailable("plugin:clipboard|write_text");
        if (auto r = s->clipboard->write_text(text); !r) return refuse(r.error());
        return {};
      },
      Arg<std::string>{"text"}, kServices);
}

// The one place that fills a table, used for the static declarations, for ShellCommands and for a
// caller's own table, so the three hold the same commands. A command that gains a real handler
// must leave unoffered_commands, or it would be declared twice.
void declare(CommandTable& t) {
  declare_app(t);
  declare_notifications(t);
  declare_updater(t);
  declare_dialogs_and_files(t);
  for (const auto& g : unoffered_commands()) {
    for (std::string_view c : g.commands) {
      // Handler and loop part ways here: the handler keeps its own copy of the key, because this
      // string is gone when a call arrives. Declaring these commands at all makes the main window
      // read "unavailable" where an unknown command is refused by handle.
      std::string key = fmt::format("plugin:{}|{}", g.group, c);
      inline_cmd(t, key, [key]() -> Done { return unavailable(key); });
    }
  }
}

}  // namespace

// Adds the commands but sets no environment: the owner of the table must call set_env before
// dispatching, as the handlers take their services from there.
void declare_shell_commands(CommandTable& table) { declare(table); }

// Built once, on first use, to be read for names and policies. It has no environment, so calls are
// not to be dispatched through it.
const CommandTable& shell_command_declarations() {
  static const CommandTable table = [] {
    CommandTable t;
    declare(t);
    return t;
  }();
  return table;
}

// Asks each policy as if the call came from one of the application's own pages. The result lists
// what is granted, not what works: the commands of unoffered_commands are in it as well.
std::vector<std::string> granted_shell_commands(std::string_view window) {
  std::vector<std::string> out;
  for (const CommandEntry* e : shell_command_declarations().entries()) {
    if (e->policy && e->policy->allows(window, true)) out.push_back(e->name);
  }
  return out;
}

// The services go into states_ before the table is given its address. As the environment points
// into this object, it must stay in place while calls are handled.
ShellCommands::ShellCommands(std::shared_ptr<ShellServices> services) {
  states_.manage(std::move(services));
  declare(table_);
  table_.set_env({&states_, nullptr});
}

void ShellCommands::handle(Call&& call, bool local_origin) const {
  const CommandEntry* e = table_.find(call.cmd);
  // An unknown command, an entry without a policy and a window or origin that is not allowed all
  // get the same answer. The test precedes dispatch because call is moved away there.
  if (!e || !e->policy || !e->policy->allows(call.window, local_origin)) {
    call.reject_text("commande du shell refusée : " + call.cmd);
    return;
  }
  table_.dispatch(std::move(call));
}

// Turns the path chosen in the save dialog into a grant on the file it really leads to. The folder
// is opened and judged first, then a link in the file's place is resolved, and last the result is
// entered in the scope and recorded for the write command.
Expected<void, std::string> grant_save_target(platform::FsScope& scope, const std::string& path,
                                              const StorageState& storage) {
  using platform::Refusal;
  fs::path p(path);
  // A relative path is refused, and so is one that ends in a slash: "/tmp/" has no file name.
  if (!p.is_absolute() || !p.has_filename()) return std::unexpected(std::string("chemin d'enregistrement invalide"));
  auto chosen = platform::open_write_target(path, storage);
  if (!chosen) {
    // There is no default case, and the code below the switch reads chosen as a success. A new
    // Refusal value therefore needs a case that returns here.
    switch (chosen.error().refusal) {
      case Refusal::OwnFolder:
      case Refusal::ProtectedLocation: return std::unexpected(std::string(platform::kProtectedLocationMessage));
      case Refusal::NotAFile: return std::unexpected(std::string("un fichier est attendu"));
      case Refusal::InvalidName: return std::unexpected(std::string("chemin d'enregistrement invalide"));
      case Refusal::NotFound:
      case Refusal::Io: return std::unexpected(std::string("dossier introuvable"));
    }
  }
  // Built from the resolved folder, so the scope receives the real location even when the typed
  // path went through a linked folder.
  fs::path target = chosen->real_folder / chosen->name;
  // A file that already exists as a link: the interface will reach where it leads, which the rule
  // judged already.
  struct stat st{};
  // Looks the name up in the folder already open and without following it, so a link is seen as a
  // link. For a new file the call fails and target stays as built above, which is the usual case
  // when saving under a new name.
  if (::fstatat(chosen->folder.get(), chosen->name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    // A link that leads nowhere cannot be resolved, so saving onto it is refused.
    target = fs::canonical(target, ec);
    if (ec) return std::unexpected(std::string("fichier introuvable"));
  }
  if (auto r = scope.allow_file(target); !r) return std::unexpected("fs scope grant: " + r.error());
  // The one place the write command may write to, for this run.
  if (!platform::record_save_target(path, target)) return std::unexpected(std::string("dossier introuvable"));
  return {};
}

}  // namespace vx::shell
