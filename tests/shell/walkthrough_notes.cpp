// Drives the real interface in the real application under a display for folders of Markdown
// notes: a vault brought in from the notes screen (the folder chosen in the system's dialog), its
// report with what was left aside, the graph of all notes, a note with its backlinks, a link to a
// heading followed, a note shown inside another, and a rename that rewrites the links naming the
// note, its backlinks kept; then the notes taken out to another folder; tags searched for and a
// tag clicked to filter the list; a note two hops away; a note made from a missing link, linked at
// once; a vault with a journal and templates brought in, today's note made from its template, a
// Markdown link followed to its heading and its note renamed, the link rewritten. Saves a PNG of each.
//
//   shell_ui_walkthrough_notes <out-folder>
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

constexpr const char* kPassword = "jardin-potager-9";

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

std::function<bool(GuiShell&)> answer(const std::string& path) {
  return [path](GuiShell&) { return vx::walk::answer_dialogs_with(path); };
}

// A note of the list, opened by its title.
std::string open_note(const std::string& title) {
  return "$$('.note-list .item strong').find((s) => s.textContent === '" + title + "').click();";
}

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour') && !$('form input[type=password]')";
  const std::string vault = g_home + "/Documents/jardin";
  const std::string out = g_home + "/Documents/export";
  const std::string backlinks = "$$('#backlinks li a').map((a) => a.textContent).sort().join(',')";
  const std::string hits = "$$('#search-results .item strong').map((s) => s.textContent).sort().join(',')";
  const std::string neighbours = "$$('#neighbours li').map((li) => li.textContent)";
  const std::string journal = g_home + "/Documents/journal";
  const std::string md_link = "$$('#note-preview a.wikilink').find((a) => a.getAttribute('data-target') === ";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: '" +
           std::string(kPassword) + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération' && $$('.phrase .w').length === 24",
       "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"notes", signed_in, "click('#nav-nuvra');", answer(vault)},
      // The vault, chosen in the folder dialog.
      {"bring a folder in", "h1() === 'Notes' && $('#notes-import')", "click('#notes-import');"},
      {"its report", "$('#import-summary') && text('#import-summary').startsWith('8 notes créées')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-import.png")},
      {"the graph", "true", "click('#transfer-close'); click('#notes-graph-open');"},
      {"every note drawn", "$$('#notes-graph g.node').length === 8 && $$('#notes-graph line.edge').length >= 9",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-graph.png")},
      // A note with its backlinks, from the graph.
      {"open the potager", "true",
       "$$('#notes-graph g.node').find((g) => g.querySelector('title').textContent === 'Le potager').dispatchEvent(new MouseEvent('click', "
       "{ bubbles: true }));"},
      {"its backlinks",
       "$('#note-title') && $('#note-title').value === 'Le potager' && " + backlinks + " === 'Accueil,Semis'",
       "click('#mode-preview');"},
      {"its image",
       "$('#note-preview img.attachment') && $('#note-preview img.attachment').src.startsWith('data:image/png')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-backlinks.png")},
      // A link to a heading: Accueil's [[Semis#Calendrier]] opens Semis at that heading.
      {"the home note", "true", open_note("Accueil")},
      {"its preview", "$('#note-title') && $('#note-title').value === 'Accueil'", "click('#mode-preview');"},
      {"follow the heading link",
       "$$('#note-preview a.wikilink').some((a) => a.getAttribute('data-heading') === 'Calendrier')",
       "$$('#note-preview a.wikilink').find((a) => a.getAttribute('data-heading') === 'Calendrier').click();"},
      {"at the heading",
       "$('#note-title') && $('#note-title').value === 'Semis' && location.hash.endsWith('/Calendrier')",
       "input('#note-search', '');"},
      // A rename that rewrites the link naming the note.
      {"back to the potager", "true", open_note("Le potager")},
      {"a new title",
       "$('#note-title') && $('#note-title').value === 'Le potager' && " + backlinks + " === 'Accueil,Semis'",
       "input('#note-title', 'Potager familial'); $('#note-title').dispatchEvent(new Event('blur'));"},
      {"the offer",
       "$('#rename-offer') && text('#rename-offer').includes('1 lien dans 1 note nomme «\\u00a0Le potager\\u00a0»')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-rename.png")},
      {"rewrite", "true", "click('#rename-rewrite');"},
      {"backlinks kept",
       "!$('#rename-offer') && " + backlinks +
           " === 'Accueil,Semis' && "
           "$$('.note-list .item strong').some((s) => s.textContent === 'Potager familial')",
       "", answer(out)},
      // The notes taken out.
      {"export", "true", "click('#notes-export');"},
      {"by their folders", "$('#export-go')", "$('input[value=source]').click();"},
      {"into the folder", "$('input[value=source]').checked", "click('#export-go');"},
      {"written", "$('#export-summary') && text('#export-summary').startsWith('8 notes écrites')", "",
       [out](GuiShell&) {
         const bool ok = fs::exists(out + "/Projets/Potager.md") && fs::exists(out + "/Pièces jointes/plan.png");
         if (!ok) std::fprintf(stderr, "walkthrough: the exported files are missing\n");
         return ok;
       }},
      // A tag searched for, then a tag of the open note clicked: the list shows the notes holding it.
      {"search a tag", "true", "$('#transfer-close') && click('#transfer-close'); input('#note-search', '#légumes');"},
      {"the tagged note found", hits + " === 'Potager familial'", "input('#note-search', 'tag:inconnue');"},
      {"nothing for a tag no note holds", "text('#search-results').includes('Aucune note trouvée')",
       "input('#note-search', '');"},
      {"the list back", "!$('#search-results') && $$('.note-list .item').length === 8", open_note("Potager familial")},
      {"its tags", "$$('#tags .chip .tag-pick').some((b) => b.textContent === '#potager')",
       "$$('#tags .chip .tag-pick').find((b) => b.textContent === '#potager').click();"},
      {"filtered by the tag", "$('#note-search').value === '#potager' && " + hits + " === 'Potager familial,Semis'",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-tag-filter.png")},
      // Two hops away: reached through the note it links to, not marked as linking here.
      {"the search cleared", "true", "input('#note-search', '');"},
      {"the home note again", "!$('#search-results') && $$('.note-list .item').length === 8", open_note("Accueil")},
      {"its neighbourhood",
       "$('#note-title') && $('#note-title').value === 'Accueil' && " + neighbours +
           ".includes('↝ Compte rendu par «\\u00a0Réunion\\u00a0»') && !" + neighbours +
           ".some((t) => t.includes('← Compte rendu'))",
       "click('#mode-preview');"},
      // A note made from a missing link is linked at once, the linking note left as it was.
      {"follow the missing link", "$$('#note-preview a.wikilink').some((a) => a.textContent === 'Note absente')",
       "$$('#note-preview a.wikilink').find((a) => a.textContent === 'Note absente').click();"},
      {"the offer to create it", "$('#create-missing')", "$('#create-missing button').click();"},
      {"the new note beside the linking one",
       "$('#note-title') && $('#note-title').value === 'Note absente' && " + neighbours + ".includes('← Accueil')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-created-from-link.png")},
      // A vault with Journal/ and Modèles/: the journal's template chosen, then today's note.
      {"a second folder", "true", "", answer(journal)},
      {"bring the journal in", "$('#notes-import')", "click('#notes-import');"},
      {"the journal's report", "$('#import-summary') && text('#import-summary').startsWith('4 notes créées')",
       "click('#transfer-close'); click('#note-daily-choices');"},
      {"its templates offered", "$('#daily-template') && $$('#daily-template option').length === 3",
       "const s = $('#daily-template'); s.value = $$('#daily-template option').find((o) => o.textContent === "
       "'Journal').value; s.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"today", "$('#daily-template').value !== ''", "click('#note-today');"},
      {"today's note", "$('#note-title') && /^\\d{4}-\\d{2}-\\d{2}$/.test($('#note-title').value)",
       "click('#mode-preview');"},
      {"made from the template",
       "$('#note-preview') && text('#note-preview').includes('Écrit le') && !text('#note-preview').includes('{{')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-today.png")},
      // Yesterday's note brought in: its Markdown link followed to the heading it names.
      {"yesterday's note", "true", open_note("2026-12-19")},
      {"its preview", "$('#note-title') && $('#note-title').value === '2026-12-19'", "click('#mode-preview');"},
      {"follow the Markdown link", md_link + "'../Projets/Plan Alpha.md')",
       md_link + "'../Projets/Plan Alpha.md').click();"},
      {"at its heading",
       "$('#note-title') && $('#note-title').value === 'Plan Alpha' && "
       "decodeURIComponent(location.hash).endsWith('/Étapes')",
       "input('#note-title', 'Plan Bêta'); $('#note-title').dispatchEvent(new Event('blur'));"},
      {"the offer", "$('#rename-offer') && text('#rename-offer').includes('nomment «\\u00a0Plan Alpha\\u00a0»')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-md-rename.png")},
      {"rewrite", "true", "click('#rename-rewrite');"},
      {"renamed", "!$('#rename-offer') && $$('#backlinks li a').some((a) => a.textContent === '2026-12-19')",
       open_note("2026-12-19")},
      {"the link rewritten", "$('#note-title') && $('#note-title').value === '2026-12-19'", "click('#mode-preview');"},
      {"pointing at the new name", md_link + "'../Projets/Plan Bêta.md')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-md-link.png")},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 1500);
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
    std::fprintf(stderr, "usage: shell_ui_walkthrough_notes <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = fs::absolute(argv[1]).string();
  fs::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-notes-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  vx::walk::use_private_home(home);
  // The vault of the store tests, with a file that is not UTF-8 and a link out of it.
  const fs::path vault = g_home + "/Documents/jardin";
  fs::create_directories(vault.parent_path());
  fs::copy(fs::path(VALTRIX_SOURCE_DIR) / "tests/nuvra/vault", vault, fs::copy_options::recursive);
  if (!write(vault / "Ancien.md", "R\xe9sum\xe9\n") || !write(g_home + "/secret.md", "# Secret\n")) return 1;
  fs::create_symlink(g_home + "/secret.md", vault / "Secret.md");
  fs::create_directories(g_home + "/Documents/export");
  fs::copy(fs::path(VALTRIX_SOURCE_DIR) / "tests/nuvra/journal", g_home + "/Documents/journal",
           fs::copy_options::recursive);
  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  vx::walk::answer_dialogs_with(std::nullopt);
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}
