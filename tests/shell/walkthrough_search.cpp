// Drives the real interface in the real application under a display for the search box across
// modules: a word written in a note, a document, an event, a task, a cell and a file three folders
// down, the box opened with Ctrl+K from the notes screen, the grouped hits with their words
// marked, the arrows moving the choice and Enter opening the event in the calendar; then "/" from
// the calendar opening it again and a cell opened in its spreadsheet. Saves a PNG of the hits.
//
//   shell_ui_walkthrough_search <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

namespace fs = std::filesystem;
using vx::shell::GuiShell;
using vx::walk::Step;

std::string g_out;
std::string g_home;
vx::walk::Walk* g_walk = nullptr;

constexpr const char* kPassword = "phare-du-nord-7";

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

std::string key(const std::string& target, const std::string& init) {
  return target + ".dispatchEvent(new KeyboardEvent('keydown', { bubbles: true, " + init + " }));";
}

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour') && !$('form input[type=password]')";
  const std::string folder = g_home + "/Documents/rapports";
  const std::string kinds = "$$('.search-group').map((g) => g.dataset.kind).join(',')";
  // Everything made through the core as the screens make it; window.__made once done.
  const std::string make =
      "window.__made = 0; Promise.all(["
      "core('cmd_nuvra_create_note', { input: { title: 'Carnet de bord', content_md: 'Le Phare de Kerbel brille.', "
      "content_text: 'Le Phare de Kerbel brille.' } }),"
      "core('cmd_scribo_create_document', { input: { title: 'Rapport annuel', content_json: '{}', "
      "content_text: 'Chapitre 3 : la rénovation du phare et de ses abords.' } }),"
      "core('cmd_dayra_create_event', { input: { title: 'Visite du phare', location: 'Pointe de Kerbel', "
      "starts_at: Date.UTC(2027, 0, 12, 9), ends_at: Date.UTC(2027, 0, 12, 11) } }),"
      "core('cmd_plan_action_create_action', { input: { title: 'Repeindre la lanterne du phare' } }),"
      "core('cmd_celva_create_spreadsheet', { input: { name: 'Inventaire' } }).then((b) => "
      "core('cmd_celva_list_sheets', { spreadsheetId: b.id }).then((s) => core('cmd_celva_set_cell', "
      "{ sheetId: s[0].id, input: { row: 3, col: 1, value: 'Ampoules du phare' } }))),"
      "core('cmd_filra_scan_folder', { path: " +
      vx::walk::js_string(folder + "/2025/bretagne") +
      " }),"
      "]).then(() => { window.__made = 1; }, (e) => { window.__made = String(e); });";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: '" +
           std::string(kPassword) + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération' && $$('.phrase .w').length === 24",
       "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"a word everywhere", signed_in, make},
      {"made", "window.__made === 1", "click('#nav-nuvra');"},
      // Ctrl+K from a screen whose editor may hold the keyboard.
      {"open the box", "h1() === 'Notes'", key("document.body", "key: 'k', ctrlKey: true")},
      {"type the word", "$('#search-all-input') && document.activeElement === $('#search-all-input')",
       "input('#search-all-input', 'PHARE');"},
      {"the hits grouped", kinds + " === 'note,document,event,task,cell,file' && $$('.search-hit mark').length >= 4",
       key("$('#search-all')", "key: 'ArrowDown'") + key("$('#search-all')", "key: 'ArrowDown'") + "paint();"},
      {"its picture", "window.__painted === 1 && text('.search-hit.chosen').includes('Visite du phare')", "",
       shot("screenshot-search-all.png")},
      {"open the event", "true", key("$('#search-all')", "key: 'Enter'")},
      {"in the calendar", "!$('#search-all') && location.hash === '#/agenda' && $('#cal-editor')",
       "document.activeElement && document.activeElement.blur && document.activeElement.blur();"},
      // "/" with no text field holding the keyboard.
      {"slash opens it", "true",
       "if ($('#cal-editor')) { const b = button('Annuler') || button('Fermer'); if (b) b.click(); }"
       " document.body.focus();" +
           key("document.body", "key: '/'")},
      {"typed again", "$('#search-all-input')", "input('#search-all-input', 'ampoules');"},
      {"the cell", "$$('.search-group[data-kind=cell] .search-hit').length === 1",
       "$('.search-group[data-kind=cell] .search-hit').click();"},
      {"in its spreadsheet", "!$('#search-all') && location.hash.startsWith('#/tableur/')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-search-all-cell.png")},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1500);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_search <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = fs::absolute(argv[1]).string();
  fs::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-search-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  // A file three folders down in Documents.
  const fs::path dir = g_home + "/Documents/rapports/2025/bretagne";
  fs::create_directories(dir);
  std::ofstream(dir / "phare-kerbel.txt") << "Relevés du phare de Kerbel\n";
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}
