// Drives the real interface in the real application under a display, where a newcomer used to
// office suites trips: a version renamed while the editor holds the caret (the name and its Enter
// go into the box, not into the text), "Quitter" in the sidebar, the date picker of a task (French,
// Monday first), the task's details opened without the rows moving, a new event's title taking
// the keyboard, "1400" typed as a time, a click beside the event asking before dropping it,
// "Semaine" after moving months, a message that does not push the page, and the shortcuts of
// every screen. Saves a PNG of each.
//
//   shell_ui_walkthrough_newcomer <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;
using vx::walk::Step;

std::string g_out;
vx::walk::Walk* g_walk = nullptr;

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

// Helpers of this walk: typing goes where the keyboard is, as a key press does.
constexpr const char* kHelpers = R"JS(
const typeHere = (t) => document.execCommand('insertText', false, t);
const focused = (s) => document.activeElement === $(s);
const top = (s) => Math.round($(s).getBoundingClientRect().top);
const inView = (s) => { const r = $(s).getBoundingClientRect(); return r.height > 0 && r.top >= 0 && r.bottom <= innerHeight; };
const pad = (n) => String(n).padStart(2, '0');
const isoOf = (d) => `${d.getFullYear()}-${pad(d.getMonth() + 1)}-${pad(d.getDate())}`;
)JS";

std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour Camille') && !$('form input[type=password]')";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: "
       "'cheval-batterie-7', confirm: 'cheval-batterie-7' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération'", "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      // "Quitter" is in the window, in sight without scrolling the sidebar.
      {"home, with Quitter", signed_in + " && $('#nav-quit') && text('#nav-quit') === 'Quitter' && inView('#nav-quit')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-quit-sidebar.png")},
      // A new document asks for its title first.
      {"documents", "true", "click('#nav-scribo');"},
      {"new document", "h1() === 'Documents' && $('#doc-new') && !$('#doc-new').disabled", "click('#doc-new');"},
      {"its title takes the keyboard", "$('#doc-title') && focused('#doc-title') && $('.ProseMirror')",
       "typeHere('Le phare'); $('.ProseMirror').focus(); typeHere('Marie veillait sur la côte.');"},
      {"a version",
       "text('#doc-save-state') === 'Enregistré' && text('.ProseMirror') === 'Marie veillait sur la côte.'",
       "click('#version-make');"},
      // "Renommer" clicked while the editor holds the caret: what is typed next goes into the box.
      {"the caret in the text", "$$('#versions li.version').length === 1",
       "$('.ProseMirror').focus(); click('#versions [data-act=rename]');"},
      {"the rename box has the keyboard", "$('#versions form.rename input') && focused('#versions form.rename input')",
       "typeHere('Premier jet'); document.activeElement.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', "
       "bubbles: true, cancelable: true })); paint();"},
      {"typed in the box, not in the text",
       "window.__painted === 1 && $('#versions form.rename input').value === 'Premier jet' && "
       "text('.ProseMirror') === 'Marie veillait sur la côte.' && !$('.ProseMirror h1') && $('#doc-title').value === "
       "'Le phare'",
       "", shot("screenshot-rename-focus.png")},
      {"renamed", "true", "$('#versions form.rename').requestSubmit();"},
      {"the version's new name",
       "!$('#versions form.rename') && text('#versions').includes('Premier jet') && "
       "text('.ProseMirror') === 'Marie veillait sur la côte.'",
       ""},
      // Tasks: the due date's picker is French, Monday first.
      {"tasks", "true", "click('#nav-plan');"},
      {"a task", "h1() === 'Tâches' && $('#task-new-title')",
       "input('#task-new-title', 'Préparer le salon'); setTimeout(() => click('#task-add'), 50);"},
      {"its due date's calendar", "text('#tasks-list').includes('Préparer le salon') && $('.task-row .date-open')",
       "click('.task-row .date-open');"},
      {"French, Monday first",
       "$('.date-pop') && $$('.date-pop-grid th').map((t) => t.textContent).join(' ') === 'lun. mar. mer. jeu. ven. "
       "sam. dim.' && /^(Janvier|Février|Mars|Avril|Mai|Juin|Juillet|Août|Septembre|Octobre|Novembre|Décembre) "
       "\\d{4}$/.test(text('.date-pop-title')) && $('.date-pop-grid tbody tr td button').getAttribute('aria-label')"
       ".startsWith('lundi')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-date-picker.png")},
      {"a day picked", "true",
       "const d = new Date(); d.setDate(d.getDate() + 3); window.__due = isoOf(d);"
       "click(`.date-pop button[data-day='${window.__due}']`);"},
      {"the date shown as read",
       "!$('.date-pop') && $('.task-row .date-text').value === window.__due.split('-').reverse().join('/')",
       "window.__rowTop = top('#tasks-list li.task'); window.__rowHeight = $('#tasks-list .task-row').offsetHeight;"
       "$('#tasks-list .task-title').click();"},
      // The details open beside the list; the row clicked stays where it was, on one line.
      {"details without moving the row",
       "$('#task-details') && top('#tasks-list li.task') === window.__rowTop && "
       "$('#tasks-list .task-row').offsetHeight === window.__rowHeight",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-tasks-details.png")},
      // The project's dates stand under their labels, apart from them.
      {"Début and Fin apart from their fields",
       "['Début', 'Fin'].every((w) => { const l = $$('#task-details label.field').find((x) => "
       "x.textContent.startsWith(w)); if (!l) return false; const f = l.querySelector('.date-field')"
       ".getBoundingClientRect(); const r = l.getBoundingClientRect(); return f.top - r.top >= 16 && "
       "f.left - r.left < 4; })",
       "$$('#task-details label.field').find((x) => x.textContent.startsWith('Fin')).scrollIntoView(); paint();"},
      {"their picture", "window.__painted === 1", "", shot("screenshot-tasks-project.png")},
      // Calendar: the new event's title has the keyboard, 1400 is 14:00, a click beside asks first.
      {"calendar", "true", "click('#nav-dayra');"},
      {"new event", "$('#cal-new') && $('#cal-month')", "click('#cal-new');"},
      {"its title has the keyboard", "$('#cal-editor') && focused('#cal-title')",
       "typeHere('Atelier vitrail'); $('#cal-start-time').focus(); $('#cal-start-time').select(); typeHere('1400');"
       "$('#cal-end-time').focus(); $('#cal-end-time').select(); typeHere('15h30'); $('#cal-title').focus();"},
      {"the times read",
       "$('#cal-title').value === 'Atelier vitrail' && $('#cal-start-time').value === '14:00' && "
       "$('#cal-end-time').value === '15:30'",
       "window.__titleTop = $('#cal-title').getBoundingClientRect().top; $('.modal-back').click();"},
      // Asked over the dialog's top: its fields stay where they were.
      {"asked before dropping it",
       "$('#cal-discard') && $('#cal-editor') && $('#cal-title').getBoundingClientRect().top === window.__titleTop",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-calendar-discard.png")},
      {"kept", "true", "click('#cal-discard-no');"},
      {"still there", "!$('#cal-discard') && $('#cal-title').value === 'Atelier vitrail'", "click('#cal-save');"},
      {"saved, its whole title in a tooltip",
       "!$('#cal-editor') && $$('#cal-month .cal-event').some((b) => b.title.includes('14:00') && "
       "b.title.includes('Atelier vitrail'))",
       "click('#cal-next');"},
      {"back a month", "true", "$('button[aria-label=\"Précédent\"]').click();"},
      {"then the week", "$('#cal-month')", "click('#cal-view-week');"},
      {"today's week", "$('#cal-week') && $('#cal-week .cal-col.today')", ""},
      // A message after an action shows without moving the page.
      {"the assistant", "true", "click('#nav-mindro');"},
      {"its settings", "$('#ai-tab-settings')", "click('#ai-tab-settings');"},
      {"saved", "$('#ai-save')", "window.__saveTop = top('#ai-save'); click('#ai-save');"},
      {"said without moving the page",
       "$('.info.toast') && text('.info.toast') === 'Réglages enregistrés.' && "
       "getComputedStyle($('.info.toast')).position === 'fixed' && top('#ai-save') === window.__saveTop",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-message.png")},
      // The shortcuts of every screen; the active entry on one line.
      {"shortcuts", "true", "click('#nav-shortcuts');"},
      {"listed by screen",
       "h1() === 'Raccourcis clavier' && ['Partout', 'Documents', 'Notes', 'Tableur', 'Agenda', "
       "'Présentations'].every((g) => $$('.shortcut-group h2').some((h) => h.textContent === g)) && "
       "$('#nav-shortcuts').getBoundingClientRect().height < 40",
       "paint();"},
      {"their picture", "window.__painted === 1", "", shot("screenshot-shortcuts-all.png")},
  };
}

int runner(vx::app::ShellStart& start) {
  static vx::walk::Walk walk(steps(), g_out, 900, kHelpers);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_newcomer <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-newcomer-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  vx::walk::use_private_home(home);
  setenv("LANG", "C.UTF-8", 1);
  unsetenv("LC_ALL");
  unsetenv("LANGUAGE");
  vx::app::register_gui_shell(&runner);
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return rc;
}
