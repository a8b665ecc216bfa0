// Drives the real interface of two computers of one account through a WebDAV server of the test's
// own (rclone on 127.0.0.1), one window after the other, each with its own data folder:
//   1. the desk: an account made, a workbook with a cell, the settings' Synchronisation section
//      given the server's address, user and password, the connection tried, sync turned on;
//   2. the laptop, at its first launch: « Rejoindre un compte synchronisé », « Un serveur WebDAV »,
//      the server's address, user and password and the account's: the session opens as the
//      account, the desk's workbook is there;
//   3. the server stopped: the cell changed on the desk, then on the laptop;
//   4. the server back: the laptop syncs, then the desk, whose workbook lists the cell among its
//      versions (« Cellules modifiées sur deux appareils »); the other value taken back;
// with pictures of the settings, the join form and the workbook's versions.
//
//   shell_ui_walkthrough_sync_webdav <out-folder>
//
// Each window is this program run again on one step of the story, so that each one is a whole
// application start. Exits 0 once every step passed, 1 on a failure or after its time, 77
// (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "rclone_server.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

namespace fs = std::filesystem;
using vx::shell::GuiShell;
using vx::walk::js_string;
using vx::walk::Step;

std::string g_out;
std::string g_address;  // the server's address, as the user types it
vx::walk::Walk* g_walk = nullptr;

constexpr const char* kEmail = "camille@example.org";
constexpr const char* kPassword = "phare-du-nord-7";
constexpr const char* kBook = "Budget du voyage";

// A promise's end kept in window[key]: 0 while it runs, its answer (or true), or "error: ...".
// The workbook's id and its first sheet's, found by its name.
constexpr const char* kAsk = R"JS(
const ask = (key, p) => { window[key] = 0; p.then((r) => { window[key] = r ?? true; },
  (e) => { window[key] = 'error: ' + JSON.stringify(e); }); };
const book = () => core('cmd_celva_list_spreadsheets', {}).then((l) => l.find((b) => b.name === 'Budget du voyage'));
const setA1 = (v) => book().then((b) => core('cmd_celva_list_sheets', { spreadsheetId: b.id })).then((s) =>
  core('cmd_celva_set_cell', { sheetId: s[0].id, input: { row: 0, col: 0, value: v, data_type: 'number' } }));
)JS";

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

const std::string kSignedIn = "h1().startsWith('Bonjour') && !$('form input[type=password]')";

std::vector<Step> sign_in() {
  return {{"the sign-in form", "$('form input[type=password]') && $('form input[name=email]')",
           "submitForm('form', { email: '" + std::string(kEmail) + "', password: '" + kPassword + "' });"}};
}

// The cell changed through the sheets' own command, while the server is away.
std::vector<Step> set_cell(const std::string& value) {
  auto steps = sign_in();
  steps.push_back({"signed in", kSignedIn, "ask('__set', setA1(" + js_string(value) + "));"});
  steps.push_back({"the cell changed", "window.__set && window.__set.value === " + js_string(value), ""});
  return steps;
}

std::vector<Step> desk_sets_up() {
  const std::string server = "const p = $('#sync-panel'); input('[name=sync-address]', " + js_string(g_address) +
                             "); input('[name=sync-user]', " + js_string(vx::test::RcloneServer::kUser) +
                             "); input('[name=sync-password]', " + js_string(vx::test::RcloneServer::kPassword) + ");";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: '" + std::string(kEmail) + "', password: '" +
           kPassword + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "$$('.phrase .w').length === 24", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"a workbook", kSignedIn,
       "ask('__made', core('cmd_celva_create_spreadsheet', { input: { name: '" + std::string(kBook) +
           "' } }).then(() => setA1('100')));"},
      {"made", "window.__made && window.__made.value === '100'", "click('#nav-settings');"},
      {"the section", "$('#sync-panel') && text('#sync-status').includes('désactivée')",
       "$$('input[name=sync-kind]')[1].click();"},
      {"the server's fields", "$('[name=sync-address]')", server},
      {"typed", "$('[name=sync-address]').value === " + js_string(g_address), "click('#sync-test');"},
      {"the connection tried", "text('#sync-tested') === 'Connexion réussie.'", "click('#sync-enable');"},
      {"the first pass ended",
       "text('#sync-status').includes('Dernière synchronisation') && !text('#sync-status').includes('jamais') && "
       "$('#sync-now')",
       "$('#sync-panel').scrollIntoView(); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sync-webdav.png")},
  };
}

std::vector<Step> laptop_joins() {
  const std::string fill = "const f = $('#join-form'); f.elements.address.value = " + js_string(g_address) +
                           "; f.elements.user.value = " + js_string(vx::test::RcloneServer::kUser) +
                           "; f.elements.serverPassword.value = " + js_string(vx::test::RcloneServer::kPassword) +
                           "; f.elements.email.value = '" + kEmail + "'; f.elements.password.value = '" + kPassword +
                           "'; paint();";
  return {
      {"the first launch", "h1() === 'Bienvenue' && $('#to-join')", "click('#to-join');"},
      {"the join form", "h1() === 'Rejoindre un compte synchronisé'", "$$('input[name=join-kind]')[1].click();"},
      {"the server's fields", "$('#join-form').elements.address", fill},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sync-join-webdav.png")},
      {"joined", "true", "$('#join-form').requestSubmit();"},
      {"the session open as the account", kSignedIn, "ask('__book', book());"},
      {"the desk's workbook is here", "window.__book && window.__book.name === '" + std::string(kBook) + "'",
       "ask('__sync', core('cmd_sync_status', {}));"},
      {"sync on here, through the server",
       "window.__sync && window.__sync.configured && window.__sync.enabled && window.__sync.kind === 'webdav'", ""},
  };
}

std::vector<Step> laptop_syncs() {
  auto steps = sign_in();
  const std::vector<Step> rest = {
      {"signed in", kSignedIn, "window.__poll = setInterval(() => ask('__sync', core('cmd_sync_status', {})), 300);"},
      {"the change sent",
       "window.__sync && !window.__sync.running && window.__sync.lastSyncAt && window.__sync.pendingChanges === 0 && "
       "!window.__sync.message",
       "clearInterval(window.__poll);"},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

std::vector<Step> desk_sees_the_cell() {
  auto steps = sign_in();
  const std::vector<Step> rest = {
      {"signed in", kSignedIn, "window.__poll = setInterval(() => ask('__sync', core('cmd_sync_status', {})), 300);"},
      {"the laptop's value taken, the conflict counted",
       "window.__sync && !window.__sync.running && window.__sync.openConflicts === 1",
       "clearInterval(window.__poll); ask('__book', book());"},
      {"the workbook found", "window.__book && window.__book.id",
       "location.hash = '#/tableur/' + encodeURIComponent(window.__book.id);"},
      {"the workbook open",
       "text('#sheet-title') === '" + std::string(kBook) +
           "' && text('#grid [data-cell=A1]') === '150' && button('Versions')",
       "button('Versions').click();"},
      {"the cell among the versions",
       "$('#sheet-cell-conflicts') && text('#sheet-cell-conflicts').includes('conflit —') && "
       "text('#sheet-cell-conflicts').includes('120')",
       "paint();"},
      {"its picture", "window.__painted === 1", "$('#sheet-cell-conflicts .take-conflict').click();",
       shot("screenshot-sync-cell-conflict.png")},
      {"the other value back in the cell", "text('#grid [data-cell=A1]') === '120' && !$('#sheet-cell-conflicts')",
       "ask('__open', core('cmd_sync_conflicts', {}));"},
      {"nothing left to settle", "Array.isArray(window.__open) && window.__open.length === 0", ""},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

std::vector<Step> steps_of(const std::string& part) {
  if (part == "desk-sets-up") return desk_sets_up();
  if (part == "laptop-joins") return laptop_joins();
  if (part == "desk-edits") return set_cell("120");
  if (part == "laptop-edits") return set_cell("150");
  if (part == "laptop-syncs") return laptop_syncs();
  return desk_sees_the_cell();
}

std::string g_part;

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps_of(g_part), g_out, 900, kAsk);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

// One window: this program again, on one part of the story, in the computer's home.
bool window_of(const char* self, const std::string& part, const std::string& home) {
  std::fprintf(stderr, "walkthrough: --- %s ---\n", part.c_str());
  return vx::walk::output_of("/", {self, g_out, part, home, g_address}).has_value();
}

int story(const char* self) {
  char tmpl[] = "/tmp/vx-walkthrough-sync-webdav-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  const std::string desk = std::string(root) + "/bureau";
  const std::string laptop = std::string(root) + "/portable";
  for (const auto& d : {desk, laptop}) fs::create_directories(d);
  vx::test::RcloneServer server;
  if (server.port() == 0) return 1;
  g_address = server.url() + "valtrix";
  bool ok = window_of(self, "desk-sets-up", desk) && window_of(self, "laptop-joins", laptop);
  // The server away: each computer changes the cell on its own.
  server.stop();
  ok = ok && window_of(self, "desk-edits", desk) && window_of(self, "laptop-edits", laptop);
  server.start();
  ok = ok && window_of(self, "laptop-syncs", laptop) && window_of(self, "desk-sees-the-cell", desk);
  std::error_code ec;
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_sync_webdav <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = fs::absolute(argv[1]).string();
  fs::create_directories(g_out);
  if (argc < 5) return story(fs::read_symlink("/proc/self/exe").c_str());
  g_part = argv[2];
  g_address = argv[4];
  vx::walk::use_private_home(argv[3]);
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  return vx::app::run(1, args);
}
