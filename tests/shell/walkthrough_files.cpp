// Drives the real interface in the real application under a display for the file manager as a
// desktop file manager's user takes it: a word inside a PDF found with the words around it, the
// PDF opened in the viewer by a double click (its signature panel inside the window), its text
// without a box at the page break, a folder copied into another with its progress, a file sent to
// the trash and brought back by "Annuler", another put back from the trash view, a deletion for
// good confirmed by name, a folder's colour inheritance offered one way only, and "Documents" added
// as a folder to index with everything below it, its reading under way, then a word found in a
// file three levels below it. Saves a PNG of each.
//
//   shell_ui_walkthrough_files <out-folder>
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
#include "filra/pdf_fixture.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

namespace fs = std::filesystem;
using vx::shell::GuiShell;
using vx::walk::js_string;
using vx::walk::Step;

std::string g_out;
std::string g_home;
vx::walk::Walk* g_walk = nullptr;

constexpr const char* kPassword = "phare-de-sein-7";
constexpr int kArchiveFiles = 24;

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

std::string open_folder(const std::string& path) {
  return "input('#files-path', " + js_string(path) + "); setTimeout(() => submitOf('#files-path'), 50);";
}

std::string row(const std::string& name) { return "$('.frow[data-path$=\"/" + name + "\"]')"; }

// Sets window.__idle once the indexer has nothing left to read.
const std::string kWaitIndex =
    "window.__idle = 0; (async () => { for (let i = 0; i < 600; i++) { const s = await "
    "core('cmd_filra_index_status', {}); if (s && !s.busy) { window.__idle = 1; return; } await new Promise((r) => "
    "setTimeout(r, 100)); } })();";

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour') && !$('form input[type=password]')";
  const std::string classeur = g_home + "/Classeur";
  const std::string copies = g_home + "/Copies";
  const std::string info = "text('.files-main .info')";
  const std::string documents = g_home + "/Documents";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: '" +
           std::string(kPassword) + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération' && $$('.phrase .w').length === 24",
       "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"files", signed_in, "click('#nav-filra');"},
      {"open the folder", "$('#files-path')", open_folder(classeur)},
      {"its listing, read in the background", row("phare.pdf") + " && !$('.busy')", kWaitIndex},
      // A word that is only inside the PDF.
      {"search a word inside", "window.__idle === 1",
       "input('#files-search', 'cormorans'); setTimeout(() => submitOf('#files-search'), 50);"},
      {"found with its snippet",
       "$('#files-hits [data-path$=\"/phare.pdf\"]') && text('#files-hits .hit-where').includes('dans le contenu') && "
       "$('#files-hits .hit-snippet mark') && text('#files-hits .hit-snippet').includes('cormorans')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-content-search.png")},
      // A double click on the PDF opens it in the viewer, no dialog in between.
      {"back to the folder", "true", "click('#files-clear-search');"},
      {"the PDF listed", row("phare.pdf") + " && !$('#files-hits')",
       row("phare.pdf") + ".dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));"},
      {"in the viewer", "$('.pdf-page canvas') && text('.pdf-bar').includes('Page 1 sur 2')",
       "click('#pdf-sig-toggle');"},
      {"the signature panel inside the window",
       "$('.pdf-side') && $('.pdf-side').getBoundingClientRect().right <= document.documentElement.clientWidth && "
       "$('.pdf-side').getBoundingClientRect().left >= $('.pdf-area').getBoundingClientRect().right",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-pdf-open.png")},
      {"close the viewer", "true", "$$('.pdf-bar button').find((b) => b.textContent === 'Fermer').click();"},
      // Its text: the page break is a line break, not a box.
      {"pick the PDF", "!$('.pdf-overlay')", row("phare.pdf") + ".click();"},
      {"its text", "$('#files-pdf-text')", "click('#files-pdf-text');"},
      {"two pages, no box",
       "text('.pdf-text').includes('cormorans') && text('.pdf-text').includes('releve') && "
       "!text('.pdf-text').includes('\\f')",
       ""},
      // A folder copied into another, with its progress.
      {"pick the archives", row("Archives"), row("Archives") + ".click();"},
      {"copy it", "text('.files-detail h2') === 'Archives' && $('#files-copy')",
       "window.__listTop = $('.files-main .vlist').getBoundingClientRect().top; "
       "click('#files-copy');"},
      // What waits is said over the list's foot: the list has not moved.
      {"open where it goes",
       "$('#files-clipboard') && $('.files-main .vlist').getBoundingClientRect().top === window.__listTop",
       open_folder(copies)},
      {"paste", "text('.crumbs').includes('Copies') && $('#files-paste') && !$('.busy')", "click('#files-paste');"},
      {"under way",
       "$('#files-transfer progress') && $('#files-transfer progress').value > 0 && !$('.frow[data-path*=\"/.valtrix-\"]')",
       "", shot("screenshot-files-copy.png")},
      {"copied",
       "!$('#files-transfer') && " + info + ".includes('«\\u00a0Archives\\u00a0» a été copié dans Copies') && " +
           row("Archives"),
       "",
       [copies](GuiShell&) {
         std::error_code ec;
         std::size_t n = 0;
         for (auto it = fs::directory_iterator(copies + "/Archives", ec); !ec && it != fs::directory_iterator(); ++it)
           ++n;
         const bool whole = n == static_cast<std::size_t>(kArchiveFiles) && fs::exists(g_home + "/Classeur/Archives");
         if (!whole) std::fprintf(stderr, "walkthrough: the copy holds %zu entries\n", n);
         return whole;
       }},
      // A file to the trash, and "Annuler" right after.
      {"back in the first folder", "true", open_folder(classeur)},
      {"pick the note", row("notes.txt") + " && !$('.busy')", row("notes.txt") + ".click();"},
      {"to the trash", "text('.files-detail h2') === 'notes.txt'", "click('#files-trash');"},
      {"confirm", "$('#files-confirm')", "click('#files-confirm');"},
      {"undo offered",
       info + ".includes('«\\u00a0notes.txt\\u00a0» a été mis à la corbeille') && $('#files-undo') && !" +
           row("notes.txt"),
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-trash-undo.png")},
      {"undo", "true", "click('#files-undo');"},
      {"back in its place",
       info + ".includes('«\\u00a0notes.txt\\u00a0» est revenu à sa place') && " + row("notes.txt"), "",
       [](GuiShell&) {
         const bool back =
             fs::exists(g_home + "/Classeur/notes.txt") && !fs::exists(g_home + "/XDG_DATA_HOME/Trash/files/notes.txt");
         if (!back) std::fprintf(stderr, "walkthrough: notes.txt is not back\n");
         return back;
       }},
      // Another to the trash, put back from the trash view.
      {"pick the letter", row("lettre.txt"), row("lettre.txt") + ".click();"},
      {"to the trash too", "text('.files-detail h2') === 'lettre.txt'", "click('#files-trash');"},
      {"confirmed", "$('#files-confirm')", "click('#files-confirm');"},
      {"the trash view", info + ".includes('«\\u00a0lettre.txt\\u00a0» a été mis à la corbeille')",
       "click('#files-trash-view');"},
      {"it is listed", "$('.trash-row[data-path$=\"/lettre.txt\"]') && text('.trash-row').includes('Venait de')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-trash.png")},
      {"restore", "true", "$('.trash-row[data-path$=\"/lettre.txt\"] button').click();"},
      {"restored",
       info +
           ".includes('«\\u00a0lettre.txt\\u00a0» a été remis à sa place') && !$('.trash-row[data-path$=\"/lettre.txt\"]')",
       "click('#files-trash-back');", [](GuiShell&) { return fs::exists(g_home + "/Classeur/lettre.txt"); }},
      // A deletion for good: apart, in danger's colour, confirmed by the item's name.
      {"the folder again", row("lettre.txt") + " && !$('.busy')", row("brouillon.txt") + ".click();"},
      {"delete for good", "text('.files-detail h2') === 'brouillon.txt' && $('#files-delete.danger')",
       "click('#files-delete');"},
      {"the confirmation names it",
       "text('#files-confirm-box').includes('Supprimer définitivement «\\u00a0brouillon.txt\\u00a0»\\u202f?') && "
       "$('#files-confirm.danger')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-delete.png")},
      {"not this time", "true", "$$('#files-confirm-box button').find((b) => b.textContent === 'Annuler').click();"},
      // A folder offers to take its parent's colour, or to stop: never both.
      {"pick a folder", "!$('#files-confirm-box') && " + row("Archives"), row("Archives") + ".click();"},
      {"one inheritance button", "$('#files-inherit') && !$('#files-no-inherit')", "click('#files-inherit');"},
      {"the other one now", "$('#files-no-inherit') && !$('#files-inherit')", ""},
      // Documents indexed with everything below it: its reading under way, then a word found in a
      // file three levels down.
            // The first-launch step offers Documents, ticked: "Commencer" indexes it.
      {"Documents offered", "$('#files-welcome') && text('.files-welcome-roots').includes('Documents')",
       "click('#files-welcome-start');"},
      {"the indexed folders", "!$('#files-welcome')", "click('#files-indexed-view');"},
      {"its reading under way",
       "$('.indexed-root') && ($('.indexed-progress') || text('.indexed-root .badge') === 'À jour')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-indexed.png")},
      {"read whole", "text('.indexed-root .badge') === 'À jour'", kWaitIndex},
      {"open Documents", "window.__idle === 1", open_folder(documents)},
      {"search a word three levels down", row("2025") + " && !$('.busy')",
       "input('#files-search', 'heliotrope'); setTimeout(() => submitOf('#files-search'), 50);"},
      {"found below",
       "$('#files-hits [data-path$=\"/2025/projets/annexes/compte-rendu.md\"]') && "
       "text('#files-hits .hit-snippet').includes('héliotrope')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-indexed-search.png")},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1000, R"JS(
const submitOf = (s) => $(s).closest('form').requestSubmit();
)JS");
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

bool write(const fs::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary);
  f << bytes;
  return static_cast<bool>(f);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_files <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = fs::absolute(argv[1]).string();
  fs::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-files-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  // The folder opened: a two-page PDF whose words are found only inside it, notes, and a folder
  // of archives to copy.
  const fs::path classeur = g_home + "/Classeur";
  fs::create_directories(classeur / "Archives");
  fs::create_directories(g_home + "/Copies");
  const std::string pdf =
      vx::test::make_text_pdf({{"Journal du phare de Sein", "Les cormorans nichent sous la lanterne depuis mars."},
                               {"Seconde page", "La releve du gardien arrive par la vedette de midi."}});
  bool ok = write(classeur / "phare.pdf", pdf) && write(classeur / "notes.txt", "Une note sans histoire.\n") &&
            write(classeur / "lettre.txt", "Chère amie,\n") && write(classeur / "brouillon.txt", "Premier jet.\n");
  for (int i = 0; ok && i < kArchiveFiles; ++i) {
    ok = write(classeur / "Archives" / ("registre-" + std::to_string(1900 + i) + ".txt"),
               std::string(8192, static_cast<char>('a' + i % 26)));
  }
  // Documents: a report three levels down among a few thousand notes, so that the reading is seen.
  const fs::path deep = fs::path(g_home) / "Documents/2025/projets/annexes";
  fs::create_directories(deep);
  ok = ok && write(deep / "compte-rendu.md", "# Compte rendu\n\nLe massif d'héliotrope sera replanté en mai.\n");
  for (int i = 0; ok && i < 3000; ++i) {
    const fs::path dir = fs::path(g_home) / "Documents/notes" / ("lot-" + std::to_string(i / 100));
    if (i % 100 == 0) fs::create_directories(dir);
    ok = write(dir / ("note-" + std::to_string(i) + ".txt"), "Note " + std::to_string(i) + " du carnet de bord.\n");
  }
  if (!ok) return 1;
  // Each entry of a copy takes a moment, so that its progress is there to be seen.
  setenv("VALTRIX_TEST_TRANSFER_PAUSE_MS", "150", 1);
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}
