// The shell's commands as entries of a command table: the grants read from the entries, typed
// arguments, and the dialog and clipboard bodies over fakes.

#include "shell/shell_commands.hpp"

#include <gtest/gtest.h>

#include <sys/mount.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fs_util.hpp"
#include "platform/paths.hpp"
#include "platform/save_targets.hpp"
#include "shell/policy.hpp"
#include "support/capture.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::shell {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

// The keys the page may call: the shell's granted set, and the clipboard write the interface needs.
const std::vector<std::string> kPageMayCall = {"plugin:clipboard|write_text",
                                               "plugin:app|bundle_type",
                                               "plugin:app|identifier",
                                               "plugin:app|name",
                                               "plugin:app|register_listener",
                                               "plugin:app|remove_listener",
                                               "plugin:app|shell_version",
                                               "plugin:app|supports_multiple_windows",
                                               "plugin:app|version",
                                               "plugin:dialog|message",
                                               "plugin:dialog|open",
                                               "plugin:dialog|save",
                                               "plugin:event|emit",
                                               "plugin:event|emit_to",
                                               "plugin:event|listen",
                                               "plugin:event|unlisten",
                                               "plugin:fs|exists",
                                               "plugin:fs|mkdir",
                                               "plugin:fs|open",
                                               "plugin:fs|read_dir",
                                               "plugin:fs|read_file",
                                               "plugin:fs|read_text_file",
                                               "plugin:fs|read_text_file_lines",
                                               "plugin:fs|read_text_file_lines_next",
                                               "plugin:fs|write",
                                               "plugin:fs|write_file",
                                               "plugin:fs|write_text_file",
                                               "plugin:image|from_bytes",
                                               "plugin:image|from_path",
                                               "plugin:image|new",
                                               "plugin:image|rgba",
                                               "plugin:image|size",
                                               "plugin:menu|append",
                                               "plugin:menu|create_default",
                                               "plugin:menu|get",
                                               "plugin:menu|insert",
                                               "plugin:menu|is_checked",
                                               "plugin:menu|is_enabled",
                                               "plugin:menu|items",
                                               "plugin:menu|new",
                                               "plugin:menu|popup",
                                               "plugin:menu|prepend",
                                               "plugin:menu|remove",
                                               "plugin:menu|remove_at",
                                               "plugin:menu|set_accelerator",
                                               "plugin:menu|set_as_app_menu",
                                               "plugin:menu|set_as_help_menu_for_nsapp",
                                               "plugin:menu|set_as_window_menu",
                                               "plugin:menu|set_as_windows_menu_for_nsapp",
                                               "plugin:menu|set_checked",
                                               "plugin:menu|set_enabled",
                                               "plugin:menu|set_icon",
                                               "plugin:menu|set_text",
                                               "plugin:menu|text",
                                               "plugin:notification|batch",
                                               "plugin:notification|cancel",
                                               "plugin:notification|check_permissions",
                                               "plugin:notification|create_channel",
                                               "plugin:notification|delete_channel",
                                               "plugin:notification|get_active",
                                               "plugin:notification|get_pending",
                                               "plugin:notification|is_permission_granted",
                                               "plugin:notification|list_channels",
                                               "plugin:notification|notify",
                                               "plugin:notification|permission_state",
                                               "plugin:notification|register_action_types",
                                               "plugin:notification|register_listener",
                                               "plugin:notification|remove_active",
                                               "plugin:notification|request_permission",
                                               "plugin:notification|show",
                                               "plugin:path|basename",
                                               "plugin:path|dirname",
                                               "plugin:path|extname",
                                               "plugin:path|is_absolute",
                                               "plugin:path|join",
                                               "plugin:path|normalize",
                                               "plugin:path|resolve",
                                               "plugin:path|resolve_directory",
                                               "plugin:process|restart",
                                               "plugin:resources|close",
                                               "plugin:tray|get_by_id",
                                               "plugin:tray|new",
                                               "plugin:tray|remove_by_id",
                                               "plugin:tray|set_icon",
                                               "plugin:tray|set_icon_as_template",
                                               "plugin:tray|set_icon_with_as_template",
                                               "plugin:tray|set_menu",
                                               "plugin:tray|set_show_menu_on_left_click",
                                               "plugin:tray|set_temp_dir_path",
                                               "plugin:tray|set_title",
                                               "plugin:tray|set_tooltip",
                                               "plugin:tray|set_visible",
                                               "plugin:updater|check",
                                               "plugin:updater|download",
                                               "plugin:updater|download_and_install",
                                               "plugin:updater|install",
                                               "plugin:webview|create_webview_window",
                                               "plugin:webview|get_all_webviews",
                                               "plugin:webview|internal_toggle_devtools",
                                               "plugin:webview|webview_position",
                                               "plugin:webview|webview_size",
                                               "plugin:window|activity_name",
                                               "plugin:window|available_monitors",
                                               "plugin:window|current_monitor",
                                               "plugin:window|cursor_position",
                                               "plugin:window|destroy",
                                               "plugin:window|get_all_windows",
                                               "plugin:window|inner_position",
                                               "plugin:window|inner_size",
                                               "plugin:window|internal_toggle_maximize",
                                               "plugin:window|is_always_on_top",
                                               "plugin:window|is_closable",
                                               "plugin:window|is_decorated",
                                               "plugin:window|is_enabled",
                                               "plugin:window|is_focused",
                                               "plugin:window|is_fullscreen",
                                               "plugin:window|is_maximizable",
                                               "plugin:window|is_maximized",
                                               "plugin:window|is_minimizable",
                                               "plugin:window|is_minimized",
                                               "plugin:window|is_resizable",
                                               "plugin:window|is_visible",
                                               "plugin:window|monitor_from_point",
                                               "plugin:window|outer_position",
                                               "plugin:window|outer_size",
                                               "plugin:window|primary_monitor",
                                               "plugin:window|scale_factor",
                                               "plugin:window|scene_identifier",
                                               "plugin:window|theme",
                                               "plugin:window|title"};

// Stands in for the desktop's dialogs: a test sets the answer beforehand, calls a command, then
// reads back the options the command built from its JSON arguments. Each call overwrites what was
// seen before.
class FakeDialogs final : public Dialogs {
 public:
  // The paths the user is taken to have chosen. Empty stands for a dismissed dialog; it stays in
  // place between calls until a test changes it.
  std::vector<std::string> answer;
  FileDialogOptions seen;
  MessageDialogOptions seen_message;
  // What message() returns: true for the confirming button, false for the other outcome.
  bool accept = true;
  std::vector<std::string> open(const FileDialogOptions& o) override {
    seen = o;
    return answer;
  }
  std::optional<std::string> save(const FileDialogOptions& o) override {
    seen = o;
    // A save dialog yields one path at most, so only the first entry of the answer counts; with
    // none, nullopt reports the dismissal. Without this test, front() on an empty vector would be
    // undefined behaviour.
    if (answer.empty()) return std::nullopt;
    return answer.front();
  }
  bool message(const MessageDialogOptions& o) override {
    seen_message = o;
    return accept;
  }
};

// Keeps the last text written. The tests also read it when it is empty, as proof that a refused
// call never reached the clipboard.
class FakeClipboard final : public Clipboard {
 public:
  std::string text;
  Expected<void, std::string> write_text(const std::string& t) override {
    text = t;
    return {};
  }
};

// Wires the shell's commands to the fakes and to folders of their own. The order of the members
// matters: the paths are derived from dir_, and commands_ is built from services_, so each must be
// declared after what it uses.
class ShellCommandsTest : public ::testing::Test {
 protected:
  // This body runs after commands_ has been built from services_, so the tests rely on the
  // commands seeing values that are put into the shared services later.
  ShellCommandsTest() {
    services_->identity.product_name = "VALTRIX";
    services_->identity.version = "9.8.7";
    services_->dialogs = dialogs_;
    services_->clipboard = clipboard_;
    // A plain pointer to a member: scope_ is declared before services_ and commands_, and so is
    // destroyed after them. Tests use the same scope to see what a command granted, or to grant a
    // file themselves.
    services_->scope = &scope_;
    fs::create_directories(app_data_);
    fs::create_directories(data_);
    fs::create_directories(user_);
    // Tells the commands where the application keeps its own files, which is what makes choices
    // under app_data_ and data_ refusable. user_ is a sibling of both and stands for an ordinary
    // documents folder.
    services_->storage = [this]() -> std::optional<StorageState> {
      StorageState s;
      s.app_data_dir = app_data_;
      s.data_dir = data_;
      s.default_data_dir = data_;
      return s;
    };
  }

  // Sends one command the way a window would and waits for its answer. The result pairs success
  // with the answer as JSON text, which is why expected strings carry their own quotes and a
  // command without a value gives "null". By default the call comes from the local page in the
  // window "main", the combination that the grants accept.
  std::pair<bool, std::string> call(const std::string& key, Json payload = Json::object(),
                                    const std::string& window = "main", bool local = true) {
    // Shared between this function and the call, so it stays alive for the responder's side
    // wherever the answer is produced.
    auto answer = std::make_shared<test::Capture>();
    Call c;
    c.cmd = key;
    c.payload = std::move(payload);
    c.window = window;
    c.responder = answer;
    commands_.handle(std::move(c), local);
    // Waits for the answer instead of reading it at once, so a command may answer later than
    // handle() returns. The limit turns a lost answer into a failure rather than a hang.
    auto got = answer->wait_for(std::chrono::seconds(20));
    EXPECT_TRUE(got) << key << " never answered";
    // A silent command has already failed the expectation above; the placeholder lets the test go
    // on, and it cannot be mistaken for a real refusal's text.
    return got.value_or(std::pair{false, std::string("<no answer>")});
  }

  TempDir dir_;
  fs::path app_data_ = fs::path(dir_.path()) / "app";
  fs::path data_ = fs::path(dir_.path()) / "donnees";
  fs::path user_ = fs::path(dir_.path()) / "documents";
  platform::FsScope scope_;
  std::shared_ptr<FakeDialogs> dialogs_ = std::make_shared<FakeDialogs>();
  // The fakes are held here by their own type as well as in the services, so a test can change an
  // answer or read a recorded value between two calls.
  std::shared_ptr<FakeClipboard> clipboard_ = std::make_shared<FakeClipboard>();
  std::shared_ptr<ShellServices> services_ = std::make_shared<ShellServices>();
  ShellCommands commands_{services_};
};

TEST(ShellGrants, DerivedFromTheEntriesAndEqualToWhatThePageMayCall) {
  // The list above is not in order (the clipboard key comes first), while the comparison is
  // element by element, so it is sorted first. A key missing, added or listed twice on either side
  // makes the test fail: a new grant has to be written in both places.
  std::vector<std::string> expected = kPageMayCall;
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(granted_shell_commands("main"), expected);
  EXPECT_TRUE(granted_shell_commands("aide").empty());
  EXPECT_TRUE(granted_shell_commands("other").empty());
  // Every entry of the shell's table carries its policy; none is open to any window.
  for (const CommandEntry* e : shell_command_declarations().entries()) {
    // Fatal on purpose: the lines below dereference the policy, which an entry may lack.
    ASSERT_TRUE(e->policy) << e->name;
    EXPECT_EQ(e->policy->window, "main") << e->name;
    EXPECT_TRUE(e->policy->local_origin) << e->name;
    // Checks the lookup by name against the table itself, so that the two ways of asking about a
    // grant cannot drift apart.
    EXPECT_TRUE(is_granted_shell_command(e->name)) << e->name;
  }
}

// Changes one condition at a time: the key, the window or the origin. The same refusal comes back
// for each, so the page cannot tell which condition failed.
TEST_F(ShellCommandsTest, RefusedOutsideTheGrantWhateverTheKey) {
  struct Case {
    const char* key;
    const char* window;
    bool local;
  };
  // The first three keys are not in the granted list, even from the right window.
  // "plugin:app|version" is granted, and so is refused here only for its window or for its origin.
  // "Main" shows that the window's name is compared with its case.
  const Case cases[] = {{"plugin:process|exit", "main", true},
                        {"plugin:fs|remove", "main", true},
                        {"plugin:global-shortcut|register", "main", true},
                        {"plugin:app|version", "aide", true},
                        {"plugin:app|version", "other", true},
                        {"plugin:app|version", "main", false},
                        {"plugin:clipboard|write_text", "aide", true},
                        {"plugin:dialog|open", "Main", true}};
  for (const auto& c : cases) {
    // The payload holds a valid "text", so the clipboard case would succeed if the grant were not
    // checked: its refusal cannot come from a bad argument.
    EXPECT_EQ(call(c.key, Json{{"text", "x"}}, c.window, c.local),
              std::pair(false, "\"commande du shell refusée : " + std::string(c.key) + "\""))
        << c.key << " from " << c.window;
  }
  // The refusal came before the body: the "x" sent from the window "aide" was not written.
  EXPECT_TRUE(clipboard_->text.empty());
  EXPECT_TRUE(dialogs_->seen.title.empty());
}

TEST_F(ShellCommandsTest, AnswersOfTheBuiltCommands) {
  // Name and version come from the identity set by the fixture, not from constants in the
  // commands.
  EXPECT_EQ(call("plugin:app|name"), std::pair(true, std::string("\"VALTRIX\"")));
  EXPECT_EQ(call("plugin:app|version"), std::pair(true, std::string("\"9.8.7\"")));
  EXPECT_EQ(call("plugin:app|supports_multiple_windows"), std::pair(true, std::string("true")));
  // The fixture sets up no notification service. Asking for the permission is then an ordinary
  // answer, false, while trying to notify is an error.
  EXPECT_EQ(call("plugin:notification|is_permission_granted"), std::pair(true, std::string("false")));
  EXPECT_EQ(call("plugin:notification|notify", Json{{"title", "t"}}),
            std::pair(false, std::string("\"notifications indisponibles\"")));
  // Granted but not offered here: a clear refusal, not a silence.
  EXPECT_EQ(call("plugin:window|destroy"),
            std::pair(false, std::string("\"commande du shell indisponible : plugin:window|destroy\"")));
  // This key passes the grant, so its message says "indisponible" where an ungranted key gets
  // "refusée".
  EXPECT_EQ(call("plugin:updater|check"),
            std::pair(false, std::string("\"commande du shell indisponible : plugin:updater|check\"")));
  // Typed arguments: a missing or mistyped one is refused before the body runs.
  EXPECT_FALSE(call("plugin:clipboard|write_text", Json::object()).first);
  // A number is not converted to text: the type has to match.
  EXPECT_FALSE(call("plugin:clipboard|write_text", Json{{"text", 3}}).first);
  EXPECT_FALSE(call("plugin:event|emit", Json::object()).first);
  // Neither of the malformed writes above touched the clipboard; the well-formed one below does.
  EXPECT_TRUE(clipboard_->text.empty());
  EXPECT_EQ(call("plugin:clipboard|write_text", Json{{"text", "Bonjour à tous"}}),
            std::pair(true, std::string("null")));
  EXPECT_EQ(clipboard_->text, "Bonjour à tous");
}

// Follows a choice from the dialog to the scope: the path the user picked is returned to the page
// and, by the same call, becomes a file the page may read. The shape of the answer depends on the
// request: one string, null when dismissed, or an array when several files may be chosen.
TEST_F(ShellCommandsTest, OpenDialogAddsTheChosenFileToTheScope) {
  const fs::path chosen = user_ / "sauvegarde.vxbak";
  test::write_file(chosen, "x");
  dialogs_->answer = {chosen.string()};
  // The dialog's settings are nested under "options"; the checks below confirm that the title and
  // the filter's extensions reach the dialog from there.
  auto r = call(
      "plugin:dialog|open",
      Json{{"options",
            {{"title", "Choisir"}, {"filters", Json::array({{{"name", "Sauvegardes"}, {"extensions", {"vxbak"}}}})}}}});
  EXPECT_EQ(r, std::pair(true, write_json(Json(chosen.string()))));
  EXPECT_EQ(dialogs_->seen.title, "Choisir");
  ASSERT_EQ(dialogs_->seen.filters.size(), 1u);
  EXPECT_EQ(dialogs_->seen.filters[0].extensions, std::vector<std::string>{"vxbak"});
  // Nothing in the test granted this file, so the grant can only come from the dialog command.
  EXPECT_TRUE(scope_.is_allowed(chosen));

  // Dismissing the dialog is a success with null, not an error, so the page can tell it from a
  // refused choice.
  dialogs_->answer = {};
  EXPECT_EQ(call("plugin:dialog|open"), std::pair(true, std::string("null")));

  const fs::path second = user_ / "b.txt";
  test::write_file(second, "y");
  // chosen is already in the scope from the first call, so second is the path that shows whether a
  // multiple choice grants its files.
  dialogs_->answer = {chosen.string(), second.string()};
  auto many = call("plugin:dialog|open", Json{{"options", {{"multiple", true}}}});
  // With "multiple" the answer is an array, in the order the dialog gave.
  EXPECT_EQ(many, std::pair(true, write_json(Json::array({chosen.string(), second.string()}))));
  EXPECT_TRUE(scope_.is_allowed(second));

  // The fake still holds two files, and a dismissal would count as a success; the failure
  // therefore comes from "yes" not being a boolean.
  EXPECT_FALSE(call("plugin:dialog|open", Json{{"options", {{"multiple", "yes"}}}}).first);
}

// Reading depends on the file a path finally reaches, not on the name used. The test goes through
// a granted file, a link to it, a file never granted, and a granted name that later leads
// elsewhere.
TEST_F(ShellCommandsTest, ReadFileGivesAGrantedFileAndNothingElse) {
  const fs::path pdf = user_ / "phare.pdf";
  // The length is given because the content holds a NUL, at which a plain C string would stop: 8
  // characters, a line feed, the NUL and the byte 0xff make 11.
  test::write_file(pdf, std::string("%PDF-1.4\n\0\xff", 11));
  const fs::path other = user_ / "secret.txt";
  test::write_file(other, "secret");
  // canonical() resolves the links in the path, so the scope holds the file's real location even
  // if the temporary folder is itself reached through a link. The file must exist by then, or
  // canonical() throws.
  ASSERT_TRUE(scope_.allow_file(fs::canonical(pdf)));
  // The bytes come back in base64 as a JSON string: 11 bytes fill three groups of three and leave
  // two, hence 16 characters ending in one "=". The NUL and 0xff survive, which raw JSON text
  // would not allow.
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", pdf.string()}}),
            std::pair(true, std::string("\"JVBERi0xLjQKAP8=\"")));
  // Through a link of its own choosing, the file it reaches is what counts.
  fs::create_symlink(pdf, user_ / "lien.pdf");
  EXPECT_TRUE(call("plugin:fs|read_file", Json{{"path", (user_ / "lien.pdf").string()}}).first);
  // Built with write_json so that the path is escaped as in the real answer.
  const std::pair<bool, std::string> refused{false, write_json(Json("fichier non autorisé : " + other.string()))};
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", other.string()}}), refused);
  // The granted name made a link to another file afterwards: refused.
  fs::remove(pdf);
  // The scope still holds the name phare.pdf, but it now leads to secret.txt. A check on the name
  // alone would give that content away.
  fs::create_symlink(other, pdf);
  // The message repeats the path that was asked for and does not reveal where the link leads.
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", pdf.string()}}),
            std::pair(false, write_json(Json("fichier non autorisé : " + pdf.string()))));
  // A file that does not exist has a message of its own, distinct from one that exists without
  // being granted.
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", (user_ / "absent.pdf").string()}}),
            std::pair(false, write_json(Json("fichier introuvable : " + (user_ / "absent.pdf").string()))));
}

TEST_F(ShellCommandsTest, TheHomeFolderIsTheOneFolderResolved) {
  // The directory is chosen by number; the comparison below shows that 21 gives the home folder.
  auto home = call("plugin:path|resolve_directory", Json{{"directory", 21}});
  // Stops here with the answer's text if the command failed, since comparing the path would then
  // say nothing useful.
  ASSERT_TRUE(home.first) << home.second;
  EXPECT_EQ(home.second, write_json(Json(platform::path_text(*platform::home_dir()))));
  // Another number gets the same message as a granted command that is not offered, and no path.
  EXPECT_EQ(call("plugin:path|resolve_directory", Json{{"directory", 6}}),
            std::pair(false, write_json(Json("commande du shell indisponible : plugin:path|resolve_directory"))));
}

// A choice made by the user in a dialog is normally enough to grant a file; the application's own
// folders are the exception. Each refusal is checked twice: the command fails, and the scope stays
// as it was.
TEST_F(ShellCommandsTest, ChoicesInsideTheApplicationsFoldersAreRefusedAndNotGranted) {
  const fs::path pointer = app_data_ / "storage.json";
  const fs::path db = data_ / "valtrix.db";
  test::write_file(pointer, "{}");
  test::write_file(db, "x");
  // One file from each folder named by the storage callback: the pointer lies in app_data_, the
  // database in data_.
  for (const fs::path& p : {pointer, db}) {
    dialogs_->answer = {p.string()};
    EXPECT_EQ(call("plugin:dialog|open"),
              std::pair(false, std::string("\"VALTRIX ne peut pas ouvrir un fichier de cet emplacement\"")))
        << p;
    EXPECT_FALSE(scope_.is_allowed(p)) << p;
    // The save dialog applies the same rule with the same message, so an existing file of the
    // application cannot be chosen for overwriting either.
    EXPECT_EQ(call("plugin:dialog|save"),
              std::pair(false, std::string("\"VALTRIX ne peut pas ouvrir un fichier de cet emplacement\"")))
        << p;
  }
  // A new file in the data folder, and one under a key folder, are refused too.
  for (const fs::path& p : {data_ / "nouveau.vxbak", fs::path(dir_.path()) / ".ssh" / "cle"}) {
    // The parent is created first because a save into a missing folder is refused anyway; with it
    // in place, the refusal is due to the location. The ".ssh" folder lies outside both
    // application folders, so it is refused by a rule of its own.
    fs::create_directories(p.parent_path());
    dialogs_->answer = {p.string()};
    EXPECT_FALSE(call("plugin:dialog|save").first) << p;
  }
  // Checked once at the end, over the choices of both loops: none left a grant behind.
  EXPECT_TRUE(scope_.allowed_files().empty());
}

// The data folder reached through a second mount of it: no dialog choice there is granted, and a
// scope entry that lies there (kept from an earlier run) is never read.
TEST_F(ShellCommandsTest, ChoicesThroughASecondMountOfTheDataFolderAreRefused) {
  test::write_file(data_ / "valtrix.db", "base");
  // The mount point is in the documents folder, so by its path alone it looks like an ordinary
  // place.
  const fs::path view = user_ / "vue";
  fs::create_directories(view);
  // A bind mount shows the same folder at a second path. Unlike a symbolic link it is not undone
  // by resolving the path, so comparing resolved paths with data_ would not recognise it. Mounting
  // needs a privilege that many test environments lack, hence the skip.
  if (::mount(data_.c_str(), view.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "bind mounts are not allowed here: " << std::strerror(errno);
  }
  // Undoes the mount however the test body ends, a failed ASSERT included, and before the
  // fixture's temporary folder is destroyed. MNT_DETACH lets this succeed even if something still
  // has a file open there. The skip above returns before this object exists, so nothing is
  // unmounted when nothing was mounted.
  struct Unmount {
    fs::path at;
    ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
  } unmount{view};
  const std::pair<bool, std::string> denied{
      false, write_json(Json("VALTRIX ne peut pas ouvrir un fichier de cet emplacement"))};
  dialogs_->answer = {(view / "valtrix.db").string()};
  EXPECT_EQ(call("plugin:dialog|open"), denied);
  EXPECT_EQ(call("plugin:dialog|save"), denied);
  // This file does not exist, so only the folder that would hold it can show that it belongs to
  // the application's data.
  dialogs_->answer = {(view / "nouveau.vxbak").string()};
  EXPECT_EQ(call("plugin:dialog|save"), denied);
  // The mounted folder itself is refused as well as the files in it.
  dialogs_->answer = {view.string()};
  EXPECT_EQ(call("plugin:dialog|open", Json{{"options", {{"directory", true}}}}), denied);
  EXPECT_TRUE(scope_.allowed_files().empty());
  // Puts the entry into the scope directly, past the dialogs. The scope accepts it, so the refusal
  // that follows shows that reading checks the location again and does not rely on the grant
  // alone.
  ASSERT_TRUE(scope_.allow_file(view / "valtrix.db"));
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", (view / "valtrix.db").string()}}),
            std::pair(false, write_json(Json("fichier non autorisé : " + (view / "valtrix.db").string()))));
}

// The file is granted when it is chosen and created afterwards, the usual order for a save; the
// grant must therefore hold for a path that had no file at the time.
TEST_F(ShellCommandsTest, SaveDialogGrantsAFileThatDoesNotExistYet) {
  const fs::path target = user_ / "copie.vxbak";
  dialogs_->answer = {target.string()};
  auto r = call("plugin:dialog|save", Json{{"options", {{"defaultPath", (user_ / "x.vxbak").string()}}}});
  EXPECT_EQ(r, std::pair(true, write_json(Json(target.string()))));
  // The command passes the default path on whole; cutting it down to a name is the work of
  // save_dialog_start, tested further down.
  EXPECT_EQ(dialogs_->seen.default_path, (user_ / "x.vxbak").string());
  test::write_file(target, "written later");
  // Asked only once the file exists: the grant made before its creation now matches the real file.
  EXPECT_TRUE(scope_.is_allowed(target));

  // A folder that does not exist, a relative path and a folder itself are not save targets.
  for (const std::string& p : {(user_ / "absent" / "f").string(), std::string("rel/f.vxbak"), user_.string()}) {
    dialogs_->answer = {p};
    // A choice that cannot be used is an error, while the dismissed dialog below is a success with
    // null.
    EXPECT_FALSE(call("plugin:dialog|save").first) << p;
  }
  dialogs_->answer = {};
  EXPECT_EQ(call("plugin:dialog|save"), std::pair(true, std::string("null")));
}

// A save dialog opens in the download folder with a name only, whatever folders the default
// path names (an attachment's name, a document's title).
TEST(SaveDialogStart, OnlyANameInTheDownloadFolder) {
  // The suggested path and the file name expected from it; an empty name means that nothing usable
  // was left to suggest.
  struct Case {
    std::optional<std::string> path;
    std::string name;
  };
  // The name is what follows the last slash. "../../../../tmp/x.sh" keeps "x.sh", a path ending in
  // a slash has nothing after it, and "." or ".." as a last part is dropped because it names a
  // folder. A missing path and an empty one are treated alike.
  const std::vector<Case> cases = {
      {std::nullopt, ""},
      {"", ""},
      {"valtrix.valtrix-backup", "valtrix.valtrix-backup"},
      {"../../../../tmp/x.sh", "x.sh"},
      {"/etc/cron.d/hs", "hs"},
      {"/home/camille/.config/autostart/", ""},
      {"a/..", ""},
      {"a/.", ""},
  };
  for (const auto& c : cases) {
    const SaveStart start = save_dialog_start(c.path, "/home/camille/Téléchargements");
    // The folder is the one passed in for every case, including absolute paths and those that
    // climb with "..".
    EXPECT_EQ(start.folder, "/home/camille/Téléchargements") << c.path.value_or("(none)");
    EXPECT_EQ(start.name, c.name) << c.path.value_or("(none)");
  }
}

// A NUL in a path: the system reads a path only up to it, so "sous\0/../../victime.txt" would be
// granted, and written, as "sous/victime.txt". The dialog's answer is refused, neither granted nor
// recorded as a place to write; the scope refuses such a path, and the read never cuts one.
TEST_F(ShellCommandsTest, APathHoldingANulIsNeitherGrantedNorRecordedNorRead) {
  // This folder must exist: cut at the NUL, the parent of the chosen path is "sous", and without
  // it the choice would be refused merely for a missing folder.
  fs::create_directories(user_ / "sous");
  // Built by count, because a "\0" literal would be read as an empty string when appended.
  const std::string nul(1, '\0');
  const std::string chosen = (user_ / "sous").string() + nul + "/../../victime.txt";
  dialogs_->answer = {chosen};
  // The message speaks of an invalid path, not of a forbidden place, and does not repeat the path.
  EXPECT_EQ(call("plugin:dialog|save"), std::pair(false, write_json(Json("chemin d'enregistrement invalide"))));
  EXPECT_TRUE(scope_.allowed_files().empty());
  EXPECT_FALSE(platform::find_save_target(chosen));
  // Looks under the shortened name too: a record made after cutting the path would be found there
  // and not under the full text.
  EXPECT_FALSE(platform::find_save_target((user_ / "sous/victime.txt").string()));
  // The two functions are also tried directly, so the rule does not depend on the dialog command
  // having refused first.
  EXPECT_FALSE(platform::record_save_target(chosen, user_ / "sous/victime.txt"));
  EXPECT_FALSE(scope_.allow_file(chosen));

  const fs::path letter = user_ / "lettre.txt";
  test::write_file(letter, "Madame,");
  // The part before the NUL is a granted, readable file. Had the path been cut, the read would
  // return the letter, so its failure shows that the path was taken whole.
  ASSERT_TRUE(scope_.allow_file(fs::canonical(letter)));
  EXPECT_EQ(call("plugin:fs|read_file", Json{{"path", letter.string() + nul + "/ailleurs"}}),
            std::pair(false, write_json(Json("fichier introuvable"))));
  // The scope gives the same answer when asked directly: a granted file's path followed by a NUL
  // and more text is not that file.
  EXPECT_FALSE(scope_.is_allowed(letter.string() + nul + "/ailleurs"));
}

TEST_F(ShellCommandsTest, MessageBoxKindsAndButtons) {
  // The button pressed comes back as a JSON boolean, and the names "warning" and "yesNo" are
  // turned into the enumerators checked below.
  EXPECT_EQ(call("plugin:dialog|message", Json{{"message", "Supprimer ?"}, {"kind", "warning"}, {"buttons", "yesNo"}}),
            std::pair(true, std::string("true")));
  EXPECT_EQ(dialogs_->seen_message.kind, MessageKind::Warning);
  EXPECT_EQ(dialogs_->seen_message.buttons, MessageButtons::YesNo);
  // Declining is still a successful call: the first value stays true and the answer is "false".
  dialogs_->accept = false;
  EXPECT_EQ(call("plugin:dialog|message", Json{{"message", "Info"}}), std::pair(true, std::string("false")));
  // Left out, the kind falls back to Info and the buttons to Ok.
  EXPECT_EQ(dialogs_->seen_message.kind, MessageKind::Info);
  EXPECT_EQ(dialogs_->seen_message.buttons, MessageButtons::Ok);
  // Those fallbacks apply only to absent fields: an unknown kind or set of buttons is refused, and
  // so is a call without a message.
  for (const Json& bad :
       {Json{{"message", "x"}, {"kind", "fatal"}}, Json{{"message", "x"}, {"buttons", "maybe"}}, Json::object()}) {
    EXPECT_FALSE(call("plugin:dialog|message", bad).first) << write_json(bad);
  }
}

}  // namespace
}  // namespace vx::shell
