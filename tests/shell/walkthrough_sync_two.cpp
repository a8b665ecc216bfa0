// Drives the real interface of two computers of one account, one window after the other, each
// with its own data folder, through a folder both reach (a USB key):
//   1. the desk: an account made, a note written, sync turned on towards the key;
//   2. the laptop, at its first launch: « Rejoindre un compte synchronisé », the key's folder
//      chosen in the dialog, the account's address and password: the session opens as the
//      account, the desk's note is there;
//   3. the key pulled out: the note edited on the desk, then typed over in the laptop's editor;
//   4. the key back: the laptop syncs, then the desk, which shows that a version « conflit — … »
//      of the note exists, its other text, and both texts kept;
// with pictures of the join form and of the conflict.
//
//   shell_ui_walkthrough_sync_two <out-folder>
//
// Each window is this program run again on one step of the story, so that each one is a whole
// application start. Exits 0 once every step passed, 1 on a failure or after its time, 77
// (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

namespace fs = std::filesystem;
using vx::shell::GuiShell;
using vx::walk::js_string;
using vx::walk::Step;

std::string g_out;
std::string g_key;  // the key's folder both computers sync through
vx::walk::Walk* g_walk = nullptr;

constexpr const char* kEmail = "camille@example.org";
constexpr const char* kPassword = "phare-du-nord-7";
constexpr const char* kTitle = "Carnet de bord";

// A promise's end kept in window[key]: 0 while it runs, its answer (or true), or "error: ...".
constexpr const char* kAsk = R"JS(
const ask = (key, p) => { window[key] = 0; p.then((r) => { window[key] = r ?? true; },
  (e) => { window[key] = 'error: ' + JSON.stringify(e); }); };
const noteId = () => core('cmd_nuvra_list_note_heads', { filterDeleted: false }).then(
  (l) => l.find((n) => n.title === 'Carnet de bord').id);
)JS";

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

const std::string kSignedIn = "h1().startsWith('Bonjour') && !$('form input[type=password]')";

std::vector<Step> sign_in() {
  return {{"the sign-in form", "$('form input[type=password]') && $('form input[name=email]')",
           "submitForm('form', { email: '" + std::string(kEmail) + "', password: '" + kPassword + "' });"}};
}

// The note's text written through the notes' own command, and read back.
std::vector<Step> edit_note(const std::string& text) {
  return {
      {"signed in", kSignedIn,
       "ask('__edited', noteId().then((id) => core('cmd_nuvra_update_note', { id, patch: { content_md: " +
           js_string(text) + " } })));"},
      {"the note edited", "window.__edited && window.__edited.content_md === " + js_string(text), ""},
  };
}

// The note opened in the notes screen and its text typed over in the editor, as a user would.
std::vector<Step> type_in_note(const std::string& text) {
  const std::string t = js_string(text);
  return {
      {"signed in", kSignedIn, "ask('__id', noteId());"},
      {"the note found", "typeof window.__id === 'string'", "location.hash = '#/notes/' + window.__id;"},
      {"the note open", "$('.cm-content') && $('#note-title').value === '" + std::string(kTitle) + "'",
       "$('.cm-content').focus(); document.execCommand('selectAll'); document.execCommand('insertText', false, " + t +
           ");"},
      {"typed and saved", "saved() && text('.cm-content') === " + t,
       "ask('__got', core('cmd_nuvra_get_note', { id: window.__id }));"},
      {"the text kept", "window.__got && window.__got.content_md === " + t, ""},
  };
}

// Waits for a pass of sync that ended after this window opened, with nothing left to send.
std::vector<Step> synced(const char* name) {
  return {
      {name, "true",
       "window.__poll = setInterval(() => ask('__sync', core('cmd_sync_status', {})), "
       "300);"},
      {"the pass ended",
       "window.__sync && !window.__sync.running && window.__sync.lastSyncAt && window.__sync.pendingChanges === 0 && "
       "!window.__sync.message",
       "clearInterval(window.__poll);"},
  };
}

std::vector<Step> desk_sets_up() {
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: '" + std::string(kEmail) + "', password: '" +
           kPassword + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "$$('.phrase .w').length === 24", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"a note", kSignedIn,
       "ask('__made', core('cmd_nuvra_create_note', { input: { title: '" + std::string(kTitle) +
           "', content_md: 'Premier jet du bureau.' } }));"},
      {"made", "window.__made && window.__made.id", "click('#nav-settings');",
       [](GuiShell&) { return vx::walk::answer_dialogs_with(g_key); }},
      {"the section", "$('#sync-panel') && text('#sync-status').includes('désactivée')", "click('#sync-choose');"},
      {"the folder shown", "text('#sync-panel').includes('cle-usb')", "click('#sync-enable');",
       [](GuiShell&) { return vx::walk::answer_dialogs_with(std::nullopt); }},
      {"the first pass ended",
       "text('#sync-status').includes('Dernière synchronisation') && !text('#sync-status').includes('jamais')", ""},
  };
}

std::vector<Step> laptop_joins() {
  return {
      {"the first launch", "h1() === 'Bienvenue' && $('#to-join')", "click('#to-join');",
       [](GuiShell&) { return vx::walk::answer_dialogs_with(g_key); }},
      {"the join form", "h1() === 'Rejoindre un compte synchronisé'", "click('#join-choose');"},
      {"the folder chosen", "text('#join-folder').includes('cle-usb')",
       "const f = $('#join-form'); f.elements.email.value = '" + std::string(kEmail) +
           "'; f.elements.password.value = '" + kPassword + "'; paint();",
       [](GuiShell&) { return vx::walk::answer_dialogs_with(std::nullopt); }},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sync-join.png")},
      {"joined", "true", "$('#join-form').requestSubmit();"},
      {"the session open as the account", kSignedIn,
       "ask('__heads', core('cmd_nuvra_list_note_heads', { filterDeleted: false }));"},
      {"the desk's note is here",
       "window.__heads && window.__heads.some((n) => n.title === '" + std::string(kTitle) + "')",
       "ask('__sync', core('cmd_sync_status', {}));"},
      {"sync on here", "window.__sync && window.__sync.configured && window.__sync.enabled", ""},
  };
}

std::vector<Step> desk_sees_the_conflict() {
  auto steps = sign_in();
  const std::vector<Step> rest = {
      {"signed in", kSignedIn, "window.__poll = setInterval(() => ask('__sync', core('cmd_sync_status', {})), 300);"},
      {"the laptop's text taken, the conflict counted",
       "window.__sync && !window.__sync.running && window.__sync.openConflicts === 1",
       "clearInterval(window.__poll); ask('__id', noteId());"},
      {"the note found", "typeof window.__id === 'string'", "location.hash = '#/notes/' + window.__id;"},
      {"the note shows the conflict",
       "$('#sync-conflict') && text('#sync-conflict').includes('conflit —') && text('#sync-conflict').includes('existe') "
       "&& text('.cm-content') === 'Deuxième version, écrite dans le train.'",
       "click('#sync-conflict-show');"},
      {"the other text shown", "text('#sync-conflict-text') === 'Deuxième version, écrite au bureau.'", "paint();"},
      {"its picture", "window.__painted === 1", "click('#nav-settings');", shot("screenshot-sync-conflict.png")},
      {"listed in the settings", "$('#sync-conflicts') && text('#sync-conflicts').includes('Note')",
       "$('#sync-panel').scrollIntoView(); paint();"},
      {"the list's picture", "window.__painted === 1", "button('Ouvrir').click();",
       shot("screenshot-sync-conflicts-settings.png")},
      {"back on the note", "$('#sync-conflict') && $('#note-title').value === '" + std::string(kTitle) + "'",
       "click('#sync-conflict-both');"},
      {"the notice gone, a second note", "!$('#sync-conflict')",
       "ask('__heads', core('cmd_nuvra_list_note_heads', { filterDeleted: false }));"},
      {"the other text is a note of its own",
       "window.__heads && window.__heads.some((n) => n.title.startsWith('Carnet de bord (conflit — '))",
       "ask('__open', core('cmd_sync_conflicts', {}));"},
      {"nothing left to settle", "Array.isArray(window.__open) && window.__open.length === 0", ""},
  };
  steps.insert(steps.end(), rest.begin(), rest.end());
  return steps;
}

std::vector<Step> steps_of(const std::string& part) {
  if (part == "desk-sets-up") return desk_sets_up();
  if (part == "laptop-joins") return laptop_joins();
  auto steps = sign_in();
  std::vector<Step> more;
  if (part == "desk-edits") more = edit_note("Deuxième version, écrite au bureau.");
  if (part == "laptop-edits") more = type_in_note("Deuxième version, écrite dans le train.");
  if (part == "laptop-syncs") {
    more = {{"signed in", kSignedIn, ""}};
    auto s = synced("the laptop's change sent");
    more.insert(more.end(), s.begin(), s.end());
  }
  if (part == "desk-sees-the-conflict") return desk_sees_the_conflict();
  steps.insert(steps.end(), more.begin(), more.end());
  return steps;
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
  return vx::walk::output_of("/", {self, g_out, part, home, g_key}).has_value();
}

int story(const char* self) {
  char tmpl[] = "/tmp/vx-walkthrough-sync-two-XXXXXX";
  const char* root = mkdtemp(tmpl);
  if (!root) return 1;
  const std::string desk = std::string(root) + "/bureau";
  const std::string laptop = std::string(root) + "/portable";
  g_key = std::string(root) + "/cle-usb/valtrix";
  for (const auto& d : {desk, laptop, g_key}) fs::create_directories(d);
  const fs::path away = fs::path(root) / "cle-usb-rangee";
  bool ok = window_of(self, "desk-sets-up", desk) && window_of(self, "laptop-joins", laptop);
  // The key pulled out: each computer edits the note on its own.
  std::error_code ec;
  if (ok) fs::rename(fs::path(g_key).parent_path(), away, ec);
  ok = ok && !ec && window_of(self, "desk-edits", desk) && window_of(self, "laptop-edits", laptop);
  if (ok) fs::rename(away, fs::path(g_key).parent_path(), ec);
  ok = ok && !ec && window_of(self, "laptop-syncs", laptop) && window_of(self, "desk-sees-the-conflict", desk);
  fs::remove_all(root, ec);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_sync_two <out-folder>\n");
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
  g_key = argv[4];
  vx::walk::use_private_home(argv[3]);
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  return vx::app::run(1, args);
}
