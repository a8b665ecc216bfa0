// Drives the real interface in the real application under a display, as a new user would: account
// creation with its recovery phrase (laid out without overlap), straight on to the home page, two
// notes linked with [[…]] (completion, preview, backlink), a hostile note whose preview runs
// nothing, a document with a bold heading and a version restored, a story bible whose moment is
// renamed and moved and whose fact is edited,
// closing and reopening the window, the document found by search, an accent-free note search, a
// backup made and inspected (typed, then through the save and open dialogs), a storage reset with
// its warning, automatic backups, signing out and in again after a wrong password,
// a generated folder listed, a file found by search and put in the freedesktop trash, a PDF opened
// in the viewer and a word found in it, the sample data set queried with a GROUP BY and drawn as
// bars, a two-slide deck presented and stepped through, a new spreadsheet with three numbers summed
// and recalculated once one changes, a row inserted above with the formula following, a cell
// formatted, the sheet renamed and coloured, two rows pasted as tab-separated text and sorted by an
// array formula, a column widened, a row frozen, a version kept, the page reloaded with all of it
// kept, a spreadsheet made from a template, a sheet of 100,000 cells drawn before all of it is in
// and edited far down once it is, a calendar event in another time zone, and the help window. Saves a PNG of each
// screen on the way.
//
//   shell_ui_walkthrough <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after 360 s, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "filra/pdf_fixture.hpp"
#include "platform/fs_scope.hpp"
#include "shell/runner.hpp"
#include "shell/stand_in_watcher.hpp"
#include "walk.hpp"

namespace {

using vx::shell::GuiShell;

// The three mutable globals here carry what cannot be passed as an argument. main fills g_out and
// g_home, registers runner and calls vx::app::run. runner, given only a ShellStart, builds the
// Walk from steps() and g_out, then sets g_walk and starts the ticks. The functions inside the
// steps, given the shell or nothing, read g_home and g_walk. So g_home must be set before steps()
// is called, and g_walk before the first tick. g_out is the absolute folder of the pictures; the
// Walk keeps its own copy, so changing it after runner has built the Walk has no effect.
std::string g_out;
// The private home folder, held without a trailing slash, so names are appended as g_home +
// "/agenda.ics". It is read at two moments: steps() copies it into the JavaScript of conditions
// and actions while the list is built, and the native functions read it again when their step
// comes. It must not change in between, or the page would be asked about one path while the native
// function looks at another.
std::string g_home;

// Helpers of the spreadsheet's grid, beside the shared ones.
constexpr const char* kGridHelpers = R"JS(
const cellDown = (a, shift) => $('[data-cell=' + a + ']').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, shiftKey: !!shift }));
const pasteText = (t) => { $('#grid').focus(); const e = new Event('paste', { bubbles: true, cancelable: true }); Object.defineProperty(e, 'clipboardData', { value: { getData: () => t } }); document.dispatchEvent(e); };
)JS";

using vx::walk::answer_dialogs_with;
using vx::walk::js_string;
using vx::walk::Step;

// The starts of the "Yoga" series in an exported file, as ical.js expands them (the start counts
// as the first occurrence there), as a JSON array of epoch milliseconds; nothing on failure.
std::optional<std::string> yoga_by_ical_js(const std::string& file) {
  // The script lives in the temporary home, so it goes away with that folder at the end of main.
  // The .cjs extension makes Node load it as a CommonJS module, where require exists, whatever
  // package settings apply around it.
  const std::string script = g_home + "/yoga.cjs";
  std::FILE* f = std::fopen(script.c_str(), "w");
  if (!f) return std::nullopt;
  // Node puts its own path and the script's in argv[0] and argv[1], so the library is argv[2] and
  // the calendar file argv[3], in the order of the command below. The loop stops at 100 starts, so
  // a series exported without an end still gives a finite list; the walk's series has a count of 4
  // and should give four numbers. getTime gives epoch milliseconds, the unit the page's own list
  // is compared in.
  std::fputs(R"JS(
const ICAL = require(process.argv[2]);
const cal = new ICAL.Component(ICAL.parse(require('fs').readFileSync(process.argv[3], 'utf8')));
const v = cal.getAllSubcomponents('vevent').find((e) => e.getFirstPropertyValue('summary') === 'Yoga');
const it = new ICAL.Event(v).iterator();
const out = [];
for (let n = it.next(); n && out.length < 100; n = it.next()) out.push(n.toJSDate().getTime());
process.stdout.write(JSON.stringify(out));
)JS",
             f);
  // Closing writes out what stdio still holds in its buffer. Node opens the script by name in
  // another process, so this has to come before the command runs, or it could read an empty or cut
  // file.
  std::fclose(f);
  // The single quotes keep a path with spaces in one piece for the shell that popen starts; the
  // paths must therefore hold no single quote themselves. VALTRIX_SOURCE_DIR has to be a string
  // literal, since it is joined to its neighbours at compile time. The 2>&1 sends Node's error
  // text down the same pipe, so that it ends up in the failure message below.
  const std::string cmd =
      "node '" + script + "' '" VALTRIX_SOURCE_DIR "/third_party/npm/icaljs/dist/ical.es5.cjs' '" + file + "' 2>&1";
  // This runs on the shell's main loop, from inside a tick, and the reads below wait for Node:
  // until it ends, the loop handles nothing else and no further tick comes. Node inherits this
  // process's environment, including the TZ that main sets.
  std::FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return std::nullopt;
  // Collects the whole output, up to 4096 bytes at a time, until fread gives 0 at the end of the
  // stream. The list can thus be longer than buf, and nothing depends on where one read stops and
  // the next begins.
  std::string got;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) got.append(buf, n);
  // pclose stands first so that the pipe is closed and Node waited for whichever test decides. Its
  // result is not 0 when the script threw or when the shell found no node. The test for '[' is
  // needed because error output shares the pipe: a warning printed ahead of the list, with exit
  // code 0, must not be taken for the list. An empty list "[]" passes here and is turned down
  // later, by the step that wants a length of 4.
  if (::pclose(pipe) != 0 || got.empty() || got.front() != '[') {
    std::fprintf(stderr, "walkthrough: ical.js could not read %s: %s\n", file.c_str(), got.c_str());
    return std::nullopt;
  }
  // The text is handed back unparsed. A JSON array of numbers is also a JavaScript array literal,
  // so the caller can put it straight into a script for the page.
  return got;
}

// Null until runner points it at its static Walk. The step functions cannot capture the Walk
// instead, because steps() builds them before the Walk exists: the list is an argument of its
// constructor. Using it from a step is sound because steps run only from the Walk's own ticks,
// which begin after it is set.
vx::walk::Walk* g_walk = nullptr;

// Gives a step function the Walk's picture method without naming the Walk. The result is meant to
// be returned from the step: false, when the picture could not be saved, makes Walk::tick end the
// run with 1, so a missing picture counts as a failure and not just as a message on stderr.
bool shot(GuiShell& s, const char* file) { return g_walk->shot(s, file); }

// Builds the list in the order it runs. A step takes at least two ticks, one to ask its condition
// and one to see the answer and act, and one more tick ends the run, so N steps need at least 2N +
// 1 ticks of 200 ms: 100 steps take 40.2 s or more. Names serve only for the messages; the Walk
// tells steps apart by their index, which is why "write it" and "its picture" can appear more than
// once.
std::vector<Step> steps() {
  // True once at least 12 words are shown, no two of their boxes overlap and no word is wider than
  // its own box. With 12 boxes, 66 pairs are compared. Two boxes overlap only when they do so both
  // across and down, and the strict comparisons let neighbours share an edge: one ending at 100
  // and the next starting at 100 is fine. The extra pixel absorbs rounding, as scrollWidth and
  // clientWidth are whole numbers. It must stay a single expression, since a step joins it to
  // others with &&.
  const std::string phrase_laid_out = R"JS((() => {
    const r = $$('.phrase li').map((li) => li.getBoundingClientRect());
    if (r.length < 12) return false;
    for (let i = 0; i < r.length; i++)
      for (let j = i + 1; j < r.length; j++) {
        const a = r[i], b = r[j];
        if (a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom) return false;
      }
    return $$('.phrase .w').every((w) => w.scrollWidth <= w.clientWidth + 1);
  })())JS";
  // Four ways for a note to run script: a script element, an image whose failed load fires
  // onerror, a javascript: link and an onclick attribute. Each would set window.__pwned to its own
  // number, 1 to 4, so the value left in the page names the one that ran. The steps click the
  // preview's links before they look, because the last two need a click. The text reaches the page
  // through js_string, which turns '<' into \x3c and escapes the quotes, so it is typed as plain
  // characters.
  const std::string hostile =
      "Piège <script>window.__pwned = 1</script> <img src=x onerror=\"window.__pwned = 2\"> "
      "[clic](javascript:window.__pwned=3) <a href=\"#\" onclick=\"window.__pwned=4\">lien</a>";
  // Keys on the grid and in the cell editor, as a person presses them.
  const std::string keys =
      "const gk = (k, shift) => $('#grid').dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: !!shift, bubbles: true, cancelable: true }));"
      "const ck = (k, shift) => $('#cell-editor').dispatchEvent(new KeyboardEvent('keydown', { key: k, shiftKey: !!shift, bubbles: true, cancelable: true }));";
  // A condition is one expression, may be asked many times and so must change nothing; an action
  // is a series of statements and runs once. Both run inside a function of their own with the
  // helpers declared as constants, so a top-level const in an action must not reuse a helper's
  // name, and what a later step needs goes on window, where a reload wipes it. Several actions put
  // a click 50 ms after an input, to let the page take in the text first. Steps build on earlier
  // ones: moving one can leave a later condition waiting until the timeout.
  return {
      {"restore screen", "h1() === 'Bienvenue'", "click('#to-restore');"},
      // The picture waits for two frames, so that it shows the form and not the page before it.
      {"restore form", "h1() === 'Restaurer une sauvegarde' && $('input[name=path]')", "paint();"},
      {"its picture", "window.__painted === 1", "", [](GuiShell& s) { return shot(s, "screenshot-restore.png"); }},
      {"a backup file to choose", "true", "",
       [](GuiShell&) {
         // An empty file is enough: the walk only checks that the chosen path reaches the form,
         // then leaves by the Retour button without submitting it. The name must match the one in
         // the answer below and in the condition of the step that reads the field.
         std::FILE* f = std::fopen((g_home + "/ancienne.vxbak").c_str(), "wb");
         // The file may not have opened, and fclose must not be given a null pointer.
         if (f) std::fclose(f);
         // The answer is set one step ahead of the click that opens the dialog, so it is in place
         // when the dialog asks. It stays in force for later dialogs too, until the step that
         // finds the path in the form calls answer_dialogs_with with none. If the file could not
         // be made, the answer is left alone and the run fails here.
         return f != nullptr && answer_dialogs_with(g_home + "/ancienne.vxbak");
       }},
      {"choose it in the dialog", "true", "click('#restore-pick');"},
      {"the form holds it", "$('input[name=path]').value === " + js_string(g_home + "/ancienne.vxbak"), "",
       [](GuiShell&) { return answer_dialogs_with(std::nullopt); }},
      {"back to the welcome", "true", "$$('form button').find((b) => b.textContent === 'Retour').click();"},
      {"account form", "h1() === 'Bienvenue'",
       "const f = $('form'); const set = (n, v) => { f.elements[n].value = v; };"
       "set('displayName', 'Camille Martin'); set('email', 'camille@example.org');"
       "set('password', 'cheval-batterie-7'); set('confirm', 'cheval-batterie-7'); f.requestSubmit();"},
      {"recovery phrase laid out",
       "h1() === 'Votre phrase de récupération' && " + phrase_laid_out +
           " && text('#phrase-print').trim() === 'Imprimer'",
       "click('#noted');", [](GuiShell& s) { return shot(s, "screenshot-phrase.png"); }},
      {"phrase noted", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      // The account creation opened the session: no second sign-in.
      // Each module says what it is, with an icon, in the sidebar and on its tile.
      {"home page",
       "h1().startsWith('Bonjour Camille') && !$('form') && text('#nav-scribo').includes('Documents') && text('#nav-scribo').includes('Scribo')"
       " && $('#nav-celva svg') && text('#tile-celva').includes('Tableur') && $('#tile-celva svg')",
       "", [](GuiShell& s) { return shot(s, "screenshot-home.png"); }},
      {"notes", "true", "click('#nav-nuvra');"},
      {"first note", "h1() === 'Notes' && $('#note-new') && !$('#note-new').disabled", "click('#note-new');"},
      {"write it", "$('#note-title') && $('.cm-content')",
       "input('#note-title', \"Réunion d'été\"); type('Compte rendu de la réunion de juillet.');"},
      {"second note", "saved() && text('.note-list').includes(\"Réunion d'été\")", "click('#note-new');"},
      {"link it", "$('#note-title') && $('#note-title').value === 'Sans titre' && $('.cm-content')",
       "input('#note-title', 'Projet Alpha'); type('Voir [[Réu');"},
      {"take the completion", "text('.cm-tooltip-autocomplete').includes(\"Réunion d'été\")", "key('Enter');"},
      {"finish the text", "text('.cm-content').includes(\"[[Réunion d'été]]\")", "type(' pour le détail.');"},
      {"preview", "saved() && text('.cm-content').endsWith('pour le détail.')", "click('#mode-preview');"},
      {"follow the wikilink", "$('#note-preview a.wikilink')", "click('#note-preview a.wikilink');",
       [](GuiShell& s) { return shot(s, "screenshot-notes-preview.png"); }},
      {"backlink",
       "$('#note-title') && $('#note-title').value === \"Réunion d'été\" && text('#backlinks').includes('Projet Alpha')",
       "submitForm('#tags form', { value: 'compte-rendu' });"},
      {"tagged", "text('#tags').includes('#compte-rendu')",
       "submitForm('#aliases form', { value: 'Réunion de juillet' });"},
      {"alias", "text('#aliases').includes('Réunion de juillet')", "click('#note-pin');"},
      {"pinned first",
       "text('#note-pin') === 'Désépingler' && text('.note-list li:first-child').includes(\"Réunion d'été\")", "",
       [](GuiShell& s) { return shot(s, "screenshot-notes.png"); }},
      {"hostile note", "$('#note-new') && !$('#note-new').disabled", "click('#note-new');"},
      {"write it", "$('#note-title') && $('#note-title').value === 'Sans titre' && $('.cm-content')",
       "input('#note-title', 'Piège'); type(" + js_string(hostile) + ");"},
      {"preview it", "saved() && text('.cm-content').includes('onerror')", "click('#mode-preview');"},
      {"click its links", "$('#note-preview')", "$$('#note-preview a').forEach((a) => a.click());"},
      {"nothing ran",
       "$('#note-preview') && window.__pwned === undefined && !$('#note-preview script') && "
       "$$('#note-preview *').every((e) => !e.getAttributeNames().some((n) => n.startsWith('on')))",
       "", nullptr},
      {"documents", "true", "click('#nav-scribo');"},
      {"new document", "h1() === 'Documents' && $('#doc-new') && !$('#doc-new').disabled", "click('#doc-new');"},
      {"title and heading", "$('#doc-title') && $('#doc-title').value === 'Document sans titre' && $('.ProseMirror')",
       "input('#doc-title', 'Le phare'); $('.ProseMirror').focus(); click('#tool-h1');"
       "document.execCommand('insertText', false, 'Chapitre premier');"},
      // The editor takes up a selection made in the page on the next selection change event, so
      // each selection gets a step of its own before the action that uses it.
      {"select the heading", "text('.ProseMirror h1') === 'Chapitre premier'", "selectIn('.ProseMirror h1');"},
      {"bold heading", "getSelection().toString() === 'Chapitre premier'", "click('#tool-bold');"},
      {"end of the heading", "text('.ProseMirror h1 strong') === 'Chapitre premier'", "caretAtEnd('.ProseMirror h1');"},
      {"body text", "getSelection().isCollapsed",
       "pmKey('Enter'); document.execCommand('insertText', false, 'Marie veillait sur la côte.');"},
      {"make a version", "docSaved() && text('.ProseMirror p') === 'Marie veillait sur la côte.'",
       "input('#version-label', 'Premier jet'); click('#version-make');"},
      {"select the text", "text('#versions').includes('Premier jet')", "selectIn('.ProseMirror p');"},
      {"change the text", "getSelection().toString() === 'Marie veillait sur la côte.'",
       "document.execCommand('insertText', false, 'Texte remplacé.');"},
      {"ask to restore", "docSaved() && text('.ProseMirror p') === 'Texte remplacé.'",
       "$$('#versions li').find((li) => li.textContent.includes('Premier jet')).querySelector('button').click();"},
      {"confirm", "$('#restore-confirm')", "click('#restore-yes');"},
      {"restored",
       "!$('#restore-confirm') && text('.ProseMirror p') === 'Marie veillait sur la côte.' && "
       "text('.ProseMirror h1 strong') === 'Chapitre premier' && $$('#versions li').length === 2",
       "", [](GuiShell& s) { return shot(s, "screenshot-documents.png"); }},
      {"rename the automatic version", "true",
       "$$('#versions li').find((li) => li.textContent.startsWith('Automatique')).querySelectorAll('button')[1].click();"},
      {"named", "$('#versions form.rename')", "submitForm('#versions form.rename', { label: 'Avant restauration' });"},
      {"delete it", "text('#versions').includes('Avant restauration') && !$('#versions form.rename')",
       "$$('#versions li').find((li) => li.textContent.includes('Avant restauration')).querySelectorAll('button')[2].click();"},
      // Deleting a version asks first, naming it.
      {"confirm the deletion",
       "$('#versions [data-act=delete-yes]') && text('#versions .inline-confirm').includes('Avant restauration')",
       "click('#versions [data-act=delete-yes]');"},
      {"deleted", "$$('#versions li').length === 1 && text('#versions').includes('Premier jet')", ""},
      // The story bible: two entities, two moments, two facts that disagree, and the finding.
      {"story bible", "true", "click('#tab-bible');"},
      {"first entity", "$('#entity-form')", "submitForm('#entity-form', { name: 'Marie' });"},
      {"second entity", "text('#bible-entities').includes('Marie') && !$('#entity-form').elements.name.value",
       "submitForm('#entity-form', { name: 'Le phare', type: 'location' });"},
      {"first moment", "text('#bible-entities').includes('Le phare')",
       "submitForm('#time-form', { label: 'Chapitre 1' });"},
      {"second moment", "text('#bible-times').includes('Chapitre 1') && !$('#time-form').elements.label.value",
       "submitForm('#time-form', { label: 'Chapitre 2' });"},
      {"facts about Marie", "text('#bible-times').includes('Chapitre 2') && $('#fact-form')",
       "const sel = $('#fact-form').elements.entity; sel.value = pick('#fact-form', 'entity', 'Marie');"
       "sel.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"first fact", "$('#fact-form').elements.mention",
       "submitForm('#fact-form', { entity: pick('#fact-form', 'entity', 'Marie'), key: 'yeux', value: 'bleus',"
       "  time: pick('#fact-form', 'time', 'Chapitre 1'),"
       "  mention: [...$('#fact-form').elements.mention.options].find((o) => o.textContent.includes('[Marie]')).value });"},
      {"second fact", "text('#bible-facts').includes('yeux = bleus') && !$('#fact-form').elements.value.value",
       "submitForm('#fact-form', { entity: pick('#fact-form', 'entity', 'Marie'), key: 'yeux', value: 'verts',"
       "  time: pick('#fact-form', 'time', 'Chapitre 2') });"},
      {"the finding",
       "text('#bible-findings').includes('Marie\\u00a0: «\\u00a0yeux\\u00a0» vaut «\\u00a0bleus\\u00a0» (Chapitre 1) puis «\\u00a0verts\\u00a0» (Chapitre 2)')",
       "", [](GuiShell& s) { return shot(s, "screenshot-bible.png"); }},
      {"to the mention", "true",
       "$$('#bible-findings button').find((b) => b.textContent === 'Voir dans le texte').click();"},
      {"the mention selected", "getSelection().toString() === 'Marie'",
       "$$('#bible-times button').find((b) => b.getAttribute('aria-label') === 'Renommer Chapitre 2').click();"},
      {"rename a moment", "$('#time-rename')", "submitForm('#time-rename', { label: 'Chapitre deux' });"},
      {"renamed, then moved earlier", "!$('#time-rename') && text('#bible-times').includes('Chapitre deux')",
       "$$('#bible-times button').find((b) => (b.getAttribute('aria-label') || '').startsWith('Plus tôt') && "
       "  b.getAttribute('aria-label').includes('Chapitre deux')).click();"},
      {"first in the story",
       "$$('#bible-times li .label').map((e) => e.textContent).join('|') === 'Chapitre deux|Chapitre 1'",
       "$$('#bible-facts button').find((b) => (b.getAttribute('aria-label') || '').startsWith('Modifier') && "
       "  b.getAttribute('aria-label').includes('verts')).click();"},
      {"edit a fact", "$('#fact-edit')",
       "const f = $('#fact-edit'); f.elements.value.value = 'bleus'; f.requestSubmit();"},
      {"edited, nothing contradicts",
       "!$('#fact-edit') && !text('#bible-facts').includes('verts') && "
       "text('#bible-facts').includes('yeux = bleus (Chapitre deux)') && text('#bible-findings').includes('Aucune contradiction')",
       ""},
      {"document settings", "true", "click('#tab-properties');"},
      {"tab colour", "$('#doc-properties')",
       "$$('#doc-properties .swatch').find((b) => b.getAttribute('aria-label') === 'Couleur 3').click();"},
      {"coloured in the list", "$('#doc-list .dot')", "",
       [](GuiShell& s) {
         // Closes the window while the document page is still open in it. Whether it really went
         // is not checked here but in the next step, which comes at least two ticks, about 400 ms,
         // later and so leaves the shell's loop time to act on the close.
         s.close_window("main");
         return true;
       }},
      {"window closed", "true", "",
       [](GuiShell& s) {
         // The condition "true" was still put to the main page and answered, so reaching this line
         // already shows that the page outlived the closing of its window. What is left to check
         // is that the window is no longer on screen. A window still visible ends the run at once,
         // with a message of its own, rather than through the timeout.
         if (s.is_visible("main")) {
           std::fprintf(stderr, "walkthrough: the main window is still visible after closing it\n");
           return false;
         }
         // Loading the start page again drops the open document and whatever earlier steps kept on
         // window, so the steps that follow cannot lean on either. The Walk copes with a load that
         // takes time: its next condition is put again at every tick, so a question lost with the
         // old page is simply repeated in the new one.
         s.load_path("main", "/index.html");
         // The window was hidden by the close and has to be shown again before the rest of the
         // walk, whose pictures and measured positions need a window that is drawn.
         s.reveal_main();
         return true;
       }},
      // The session is still open: the reopened window goes straight to the home page.
      {"reopened", "h1().startsWith('Bonjour Camille')", ""},
      {"find the document", "true", "click('#nav-scribo');"},
      {"search it", "$('#doc-search')", "input('#doc-search', 'phare');"},
      {"open it", "text('#doc-list').includes('1 document trouvé') && text('#doc-list').includes('Le phare')",
       "$$('#doc-list li button').find((b) => b.textContent.includes('Le phare')).click();"},
      {"as written",
       "text('.ProseMirror h1 strong') === 'Chapitre premier' && text('.ProseMirror p') === 'Marie veillait sur la côte.'",
       "click('#nav-nuvra');"},
      {"search without accents", "$('#note-search')", "input('#note-search', 'reunion ete');"},
      {"found",
       "$$('#search-results li button').some((b) => b.textContent.includes(\"Réunion d'été\")) && "
       "$('#search-results mark')",
       "", [](GuiShell& s) { return shot(s, "screenshot-notes-search.png"); }},
      {"open the found note", "true",
       "$$('#search-results li button').find((b) => b.textContent.includes(\"Réunion d'été\")).click();"},
      {"link the document", "$('#note-title') && $('#note-title').value === \"Réunion d'été\" && $('#bridge-add')",
       "const sel = $('#bridge-add'); sel.value = [...sel.options].find((o) => o.textContent === 'Le phare').value;"
       "sel.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"follow the bridge", "text('#bridges').includes('Le phare') && $('#bridges a')", "click('#bridges a');"},
      {"at the document", "$('#doc-title') && $('#doc-title').value === 'Le phare'", ""},
      // Tasks: two actions, a sub-action under the first, a tag.
      {"tasks", "true", "click('#nav-plan');"},
      {"first action", "$('#task-new-title')",
       "input('#task-new-title', 'Préparer le salon'); setTimeout(() => click('#task-add'), 50);"},
      {"second action", "text('#tasks-list').includes('Préparer le salon') && $('#task-new-title').value === ''",
       "input('#task-new-title', 'Réserver la salle'); setTimeout(() => click('#task-add'), 50);"},
      {"ask for a sub-action", "text('#tasks-list').includes('Réserver la salle')",
       "$$('#tasks-list li.task').find((li) => li.textContent.includes('Préparer le salon'))"
       ".querySelector('.task-row button.ghost.small').click();"},
      {"name it", "$('.task-child-form input')",
       "input('.task-child-form input', 'Imprimer les affiches'); setTimeout(() => $('.task-child-form').requestSubmit(), 50);"},
      {"see it in the tree", "$$('li.task li.task').some((li) => li.textContent.includes('Imprimer les affiches'))",
       "$$('#tasks-list .task-title').find((b) => b.textContent === 'Préparer le salon').click();"},
      {"tag it", "$('#task-tag-input')",
       "input('#task-tag-input', 'salon'); setTimeout(() => click('#task-tag-add'), 50);"},
      // The filters folded away; an action without a due date shows a word, not a grey date.
      {"tagged",
       "text('#task-tags').includes('salon') && text('#tasks-list').includes('salon') && text('#tasks-stats').startsWith('3 actions ·')"
       " && $('#tasks-filters') && !$('#tasks-filters').open && $('.task-row .date-field input.date-text')"
       " && $('.task-row .date-field input.date-text').value === '' && $('.task-row .date-field input.date-text').placeholder === 'Aucune'"
       " && $('#task-source-item')",
       "", [](GuiShell& s) { return shot(s, "screenshot-tasks.png"); }},
      // Five hundred actions due on as many days, written in a shuffled order, then paged through by
      // due date: each shown once, in order.
      {"500 actions with due dates", "true",
       "window.__made = 0; (async () => { const day = 86400000, base = Date.UTC(2027, 0, 1);"
       " const order = [...Array(500).keys()].map((i) => (i * 263) % 500);"
       " for (const i of order) { await window.__VALTRIX__.invoke('cmd_plan_action_create_action',"
       " { input: { title: 'Échéance ' + String(i).padStart(3, '0'), due_date: base + i * day } }); window.__made++; } })();"},
      {"sorted by due date", "window.__made === 500", "choose('#tasks-sort', 'due_date_asc');"},
      {"paged to the end", "$('#tasks-list') && $$('#tasks-list li.task').length > 0",
       "window.__pager = setInterval(() => { const l = $('#tasks-list'); if (l) l.scrollTop = l.scrollHeight; }, 100);"},
      {"each once, in order",
       "(() => { const t = $$('#tasks-list li.task .task-title').map((b) => b.textContent);"
       " if (t.length !== 500 || $('#tasks-more') || $('.busy')) return false;"
       " return new Set(t).size === 500 && t.every((x, i) => x === 'Échéance ' + String(i).padStart(3, '0')); })()",
       "clearInterval(window.__pager);"},
      // Calendar: a weekly event on Monday and Wednesday, one occurrence removed, the calendar exported.
      {"calendar", "true", "click('#nav-dayra');"},
      {"new event", "$('#cal-new') && $('#cal-month')", "click('#cal-new');"},
      {"fill it", "$('#cal-editor')",
       "input('#cal-title', 'Cours de danse');"
       "const d = new Date(); d.setDate(1); while (d.getDay() !== 1) d.setDate(d.getDate() + 1);"
       "const p = (n) => String(n).padStart(2, '0');"
       "input('#cal-start-date', `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`);"
       "const f = $('#cal-freq'); f.value = 'weekly'; f.dispatchEvent(new Event('change', { bubbles: true }));"},
      // The start's Monday is ticked as soon as the series is weekly.
      {"on Monday", "$('#cal-weekdays') && $('#cal-weekdays input[data-day=MO]').checked",
       "click('#cal-weekdays input[data-day=WE]');"},
      {"and Wednesday",
       "$('#cal-weekdays input[data-day=MO]').checked && $('#cal-weekdays input[data-day=WE]').checked",
       "click('#cal-save');"},
      {"in the month view",
       "!$('#cal-editor') && $$('#cal-month .cal-event').filter((b) => b.textContent.includes('Cours de danse')).length >= 7",
       "window.__danse = $$('#cal-month .cal-event').filter((b) => b.textContent.includes('Cours de danse')).length;",
       [](GuiShell& s) { return shot(s, "screenshot-calendar-month.png"); }},
      {"open one occurrence", "true",
       "$$('#cal-month .cal-event').filter((b) => b.textContent.includes('Cours de danse'))[1].click();"},
      {"remove it", "$('#cal-delete')", "click('#cal-delete');"},
      {"this occurrence only", "$('#cal-scope-this_only')", "click('#cal-scope-this_only');"},
      {"one fewer",
       "!$('#cal-editor') && $$('#cal-month .cal-event').filter((b) => b.textContent.includes('Cours de danse')).length === window.__danse - 1",
       "click('#cal-new');"},
      // A weekly class created on a Saturday to repeat on Mondays: its series begins on the
      // Monday, so that any calendar reading the exported file shows the same four dates.
      {"a class created on a Saturday", "$('#cal-editor')",
       "input('#cal-title', 'Yoga');"
       "const d = new Date(); d.setDate(1); while (d.getDay() !== 6) d.setDate(d.getDate() + 1);"
       "const p = (n) => String(n).padStart(2, '0');"
       "input('#cal-start-date', `${d.getFullYear()}-${p(d.getMonth() + 1)}-${p(d.getDate())}`);"
       "choose('#cal-freq', 'weekly');"},
      // "Toutes les semaines" shows the start's day ticked: Monday added, the Saturday taken off.
      {"on Mondays", "$('#cal-weekdays') && $('#cal-weekdays input[data-day=SA]').checked",
       "click('#cal-weekdays input[data-day=MO]');"},
      {"not on Saturdays", "$('#cal-weekdays input[data-day=MO]').checked",
       "click('#cal-weekdays input[data-day=SA]');"},
      {"four times", "$('#cal-weekdays input[data-day=MO]').checked && !$('#cal-weekdays input[data-day=SA]').checked",
       "$$('#cal-editor input[name=end]')[2].click();"},
      {"the count", "$('#cal-count')", "input('#cal-count', '4');"},
      {"its start moves to the Monday", "$('#cal-count').value === '4' && text('#cal-start-moves').includes('lundi')",
       "click('#cal-save');"},
      {"four Mondays",
       "!$('#cal-editor') && (() => { const y = $$('#cal-month .cal-event').filter((b) => b.textContent.includes('Yoga'));"
       " return y.length === 4 && y.every((b) => new Date(b.closest('.cal-day').dataset.day + 'T12:00').getDay() === 1); })()",
       "$$('#cal-month .cal-event').find((b) => b.textContent.includes('Yoga')).closest('.cal-day').querySelector('.cal-daynum').click();"},
      // The day and the week as hours: the 09:00–10:00 class drawn in its hour, an hour tall.
      {"the day's hours",
       "(() => { const e = $$('#cal-day .cal-event').find((b) => b.textContent.includes('Yoga')), h = $('#cal-day .cal-slot[data-hour=\"9\"]');"
       " if (!e || !h) return false; const a = e.getBoundingClientRect(), b = h.getBoundingClientRect();"
       " return Math.abs(a.top - b.top) < 1.5 && Math.abs(a.height - b.height) < 1.5 && e.textContent.includes('09:00 – 10:00'); })()",
       "click('#cal-view-week');"},
      {"the week's hours",
       "(() => { const e = $$('#cal-week .cal-event').find((b) => b.textContent.includes('Yoga'));"
       " const col = e && e.closest('.cal-col'), h = col && col.querySelector('.cal-slot[data-hour=\"9\"]');"
       " if (!h || $$('#cal-week .cal-col').length !== 7) return false; const a = e.getBoundingClientRect(), b = h.getBoundingClientRect();"
       " return Math.abs(a.top - b.top) < 1.5 && Math.abs(a.height - b.height) < 1.5 && a.width < b.width; })()",
       "paint();"},
      {"its picture", "window.__painted === 1", "click('#cal-view-month');",
       [](GuiShell& s) {
         // Prepares the next step, whose click opens the dialog that asks where to export. Nothing
         // in the walk creates agenda.ics beforehand: the application writes it, and the step
         // after that reads it back. If the picture fails, the answer is not set and the run ends.
         return shot(s, "screenshot-calendar-week.png") && answer_dialogs_with(g_home + "/agenda.ics");
       }},
      // Choosing where to export is the export.
      {"export to a place chosen in the dialog", "$('#cal-month')", "click('#cal-ics-save');"},
      {"exported",
       "text('#cal-export-report').startsWith('2 événements exportés') && $('#cal-ics-path').value === " +
           js_string(g_home + "/agenda.ics"),
       "window.__listed = null; window.__VALTRIX__.invoke('cmd_dayra_list_events', { range: { from: Date.now() - 400 * 86400000, to: Date.now() + 400 * 86400000 } })"
       ".then((l) => { window.__listed = l.occurrences.filter((o) => o.event.title === 'Yoga').map((o) => o.occurrence_starts_at).sort((a, b) => a - b); });",
       [](GuiShell& s) {
         // By now the page has reported the export as done, so the dialog answer can be withdrawn.
         // It is cleared before the picture is tried, so that it does not stay set when the
         // picture fails. The step's action has meanwhile asked the application for its own list
         // of the same series, which arrives later in window.__listed.
         if (!answer_dialogs_with(std::nullopt) || !shot(s, "screenshot-calendar.png")) return false;
         // The file is read only in this step because its condition, the export report on the
         // page, is the sign that writing has finished. A second program expanding the rule gives
         // an opinion independent of the application's own calendar code.
         auto read = yoga_by_ical_js(g_home + "/agenda.ics");
         // The reason is on stderr already when ical.js was the one to fail; returning false ends
         // the run here, instead of letting the next step wait for a list that will not come.
         if (!read) return false;
         // The JSON text becomes the right-hand side of an assignment, for instance window.__ical
         // = [1000,2000,3000,4000]; in the page. The next step waits for this list and for
         // window.__listed, then compares them as text, so they must agree in number, order and to
         // the millisecond. That is why the application's list is sorted by time before it is
         // stored.
         s.evaluate("main", "window.__ical = " + *read + ";");
         return true;
       }},
      {"ical.js reads the same four Mondays",
       "window.__ical && window.__listed && window.__ical.length === 4 && "
       "JSON.stringify(window.__ical) === JSON.stringify(window.__listed) && window.__ical.every((t) => new Date(t).getDay() === 1)",
       ""},
      // A weekly 09:00 meeting made in January, in Paris: in April, after clocks went forward, it
      // is still at 09:00. One occurrence moved to 14:00 alone; the others stay.
      {"a weekly meeting", "true", "click('#cal-new');"},
      {"from a Monday in January", "$('#cal-editor')",
       "input('#cal-title', 'Réunion hebdo'); const d = new Date(new Date().getFullYear() + 1, 0, 1);"
       " while (d.getDay() !== 1) d.setDate(d.getDate() + 1); const p = (n) => String(n).padStart(2, '0');"
       "input('#cal-start-date', `${d.getFullYear()}-01-${p(d.getDate())}`);"
       "input('#cal-start-time', '09:00'); input('#cal-end-time', '10:00'); choose('#cal-freq', 'weekly');"},
      {"save the meeting", "$('#cal-freq').value === 'weekly' && $('#cal-start-time').value === '09:00'",
       "click('#cal-save');"},
      {"to April", "!$('#cal-editor')",
       "window.__toApril = setInterval(() => { if (text('#cal-heading').includes('Avril ' + (new Date().getFullYear() + 1)))"
       " clearInterval(window.__toApril); else click('#cal-next'); }, 250);"},
      {"at 09:00 in April",
       "text('#cal-heading').includes('Avril ' + (new Date().getFullYear() + 1)) && (() => {"
       " const r = $$('#cal-month .cal-event').filter((b) => b.textContent.includes('Réunion hebdo'));"
       " return r.length >= 4 && r.every((b) => b.textContent.includes('09:00') && !b.textContent.includes('(')); })()",
       "", [](GuiShell& s) { return shot(s, "screenshot-calendar-april.png"); }},
      {"open the second", "true",
       "$$('#cal-month .cal-event').filter((b) => b.textContent.includes('Réunion hebdo'))[1].click();"},
      {"its own date, at 09:00", "$('#cal-editor') && $('#cal-start-time').value === '09:00'",
       "input('#cal-start-time', '14:00'); input('#cal-end-time', '15:00');"},
      {"moved to 14:00", "$('#cal-start-time').value === '14:00'", "click('#cal-save');"},
      {"this occurrence",
       "$('#cal-scope-this_only') && text('#cal-scope').includes('Cette occurrence et les suivantes')",
       "click('#cal-scope-this_only');"},
      {"only it moved",
       "!$('#cal-editor') && (() => { const r = $$('#cal-month .cal-event').filter((b) => b.textContent.includes('Réunion hebdo'));"
       " return r.length >= 4 && r.filter((b) => b.textContent.includes('14:00')).length === 1"
       " && r.filter((b) => b.textContent.includes('09:00')).length === r.length - 1"
       " && r.indexOf(r.find((b) => b.textContent.includes('14:00'))) === 1; })()",
       "", [](GuiShell& s) { return shot(s, "screenshot-calendar-this-occurrence.png"); }},
      {"back to this month", "true", "$$('.cal-head button').find((b) => b.textContent === \"Aujourd'hui\").click();"},
      {"a call in another time zone", "!text('#cal-heading').includes('Avril ' + (new Date().getFullYear() + 1))",
       "click('#cal-new');"},
      {"its zone", "$('#cal-editor') && $('#cal-timezone')",
       "input('#cal-title', 'Appel New York'); const d = new Date(); d.setDate(15); const p = (n) => String(n).padStart(2, '0');"
       "input('#cal-start-date', `${d.getFullYear()}-${p(d.getMonth() + 1)}-15`);"
       "input('#cal-start-time', '10:00'); input('#cal-end-time', '11:00'); choose('#cal-timezone', 'America/New_York');"},
      {"save the call", "$('#cal-timezone').value === 'America/New_York'", "click('#cal-save');"},
      {"shown in both times",
       "!$('#cal-editor') && $$('#cal-month .cal-event').some((b) => b.textContent.includes('10:00 (America/New_York)'))",
       "$$('#cal-month .cal-event').find((b) => b.textContent.includes('America/New_York')).click();"},
      {"its times in New York",
       "$('#cal-editor') && $('#cal-timezone').value === 'America/New_York' && $('#cal-start-time').value === '10:00'"
       " && $('#cal-end-time').value === '11:00'",
       "", [](GuiShell& s) { return shot(s, "screenshot-calendar-zone.png"); }},
      {"close the editor", "true", "$$('#cal-editor button').find((b) => b.textContent === 'Annuler').click();"},
      {"settings", "!$('#cal-editor')", "click('#nav-settings');"},
      {"make a backup", "$('#backup-panel')",
       "input('#backup-panel input', " + js_string(g_home + "/sauvegarde.vxbak") +
           ");"
           "setTimeout(() => click('#backup-create'), 50);"},
      {"backup made", "text('#backup-info').startsWith('Sauvegarde créée')", "click('#backup-inspect');"},
      {"backup inspected", "text('#backup-info').startsWith('Sauvegarde du')",
       "$('#auto-backup').elements.enabled.checked = true;"
       "submitForm('#auto-backup', { dir: " +
           js_string(g_home) + ", keep: '3' });"},
      {"automatic backups set", "text('#auto-backup').includes('Réglages enregistrés')",
       "$$('#auto-backup button').find((b) => b.textContent === 'Sauvegarder maintenant').click();"},
      {"automatic backup made", "text('#auto-backup').includes('Sauvegarde faite')", "",
       [](GuiShell& s) {
         // One answer serves two dialogs: the save dialog of the next step and the open dialog of
         // the one after, which must therefore name the same file. It is still set when the
         // storage reset is clicked, so a message box shown there is accepted, and it is withdrawn
         // once the refusal has appeared on the page.
         return shot(s, "screenshot-settings.png") && answer_dialogs_with(g_home + "/dialogue.vxbak");
       }},
      {"a backup through the save dialog", "true", "click('#backup-create-pick');"},
      {"written where the dialog said",
       "text('#backup-info').startsWith('Sauvegarde créée\\u00a0: ' + " + js_string(g_home + "/dialogue.vxbak") + ")",
       "click('#backup-inspect-pick');",
       [](GuiShell&) {
         // The same path as the answer given to the dialog two steps earlier; the two must be
         // changed together, along with the conditions that expect it in the report and in the
         // panel's field.
         const std::string path = g_home + "/dialogue.vxbak";
         // Looks at the disk itself. The condition has only shown that the page says a backup was
         // created at this path.
         const bool written = std::filesystem::exists(path);
         // The walk runs inside the application's process, so this asks the very scope object the
         // application uses, not a copy. A path picked in a dialog has to be in that scope as well
         // as on the disk for the step to pass.
         const bool granted = vx::platform::process_fs_scope().is_allowed(path);
         // Prints both results as 0 or 1, so the message tells the two causes apart: "written 1,
         // in the file scope 0" means the file is there but its path was not let in.
         if (!written || !granted)
           std::fprintf(stderr, "walkthrough: dialogue.vxbak written %d, in the file scope %d\n", written, granted);
         return written && granted;
       }},
      {"inspected through the open dialog",
       "text('#backup-info').startsWith('Sauvegarde du') && $('#backup-panel input').value === " +
           js_string(g_home + "/dialogue.vxbak"),
       "$('#storage-panel').scrollIntoView(); click('#storage-reset');"},
      {"a reset, with its warning, refused on the default folder",
       "$$('#storage-panel .error').some((e) => e.textContent === 'Déjà sur le dossier par défaut — rien à réinitialiser') && "
       "text('#reset-warning').includes('ne ramène pas vos données')",
       "", [](GuiShell& s) { return shot(s, "screenshot-storage.png") && answer_dialogs_with(std::nullopt); }},
      {"shortcuts", "true", "click('#nav-shortcuts');"},
      {"shortcuts listed", "h1() === 'Raccourcis clavier' && $$('table.shortcuts tr').length >= 8", "",
       [](GuiShell& s) { return shot(s, "screenshot-shortcuts.png"); }},
      {"trash of notes", "true", "click('#nav-nuvra');"},
      {"open the trash", "$('#notes-trash')", "click('#notes-trash');"},
      {"the hostile note is not there", "h1() === 'Corbeille' && !$('.busy')", "click('#notes-back');"},
      {"log out", "h1() === 'Notes'", "click('#nav-logout');"},
      {"wrong password", "h1() === 'Connexion'",
       "submitForm('form', { email: 'camille@example.org', password: 'pas-le-bon-mot' });"},
      {"said in the user's words", "text('.error') === 'Adresse électronique ou mot de passe incorrect.'",
       "submitForm('form', { email: 'camille@example.org', password: 'cheval-batterie-7' });"},
      {"signed in again", "h1().startsWith('Bonjour Camille')", ""},
      {"files", "true", "click('#nav-filra');"},
      {"open the generated folder", "$('#files-path')",
       "input('#files-path', " + js_string(g_home + "/Classeur") + "); setTimeout(() => submitOf('#files-path'), 50);"},
      // A double click opens the folder under the pointer: the first click's selection panel
      // does not move the list.
      {"its listing", "text('.files-main').includes('rapport-annuel.txt') && $('.frow[data-path$=\"/Photos\"]')",
       "const r = $('.frow[data-path$=\"/Photos\"]').getBoundingClientRect(); window.__px = r.left + 40; window.__py = r.top + r.height / 2;"
       "$('.frow[data-path$=\"/Photos\"]').click();"},
      {"Photos chosen", "text('.files-detail h2') === 'Photos'",
       "const row = document.elementFromPoint(window.__px, window.__py).closest('.frow'); window.__hit = row && row.dataset.path;"
       "row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));"},
      {"the folder clicked opens",
       "window.__hit && window.__hit.endsWith('/Photos') && text('.crumbs').includes('Photos') && !$('.busy')",
       "input('#files-path', " + js_string(g_home + "/Classeur") + "); setTimeout(() => submitOf('#files-path'), 50);"},
      {"back in the folder", "$('.frow[data-path$=\"rapport-annuel.txt\"]') && !$('.busy')", "",
       [](GuiShell& s) { return shot(s, "screenshot-files.png"); }},
      {"search it", "true", "input('#files-search', 'rapport'); setTimeout(() => submitOf('#files-search'), 50);"},
      {"found, grouped by folder", "$('#files-hits [data-path$=\"rapport-annuel.txt\"]') && $('#files-hits h3')",
       "click('#files-hits [data-path$=\"rapport-annuel.txt\"]');"},
      {"its actions", "$('#files-trash') && $('#files-search').getBoundingClientRect().width >= 200",
       "click('#files-trash');", [](GuiShell& s) { return shot(s, "screenshot-files-search.png"); }},
      {"confirm the trash", "$('#files-confirm')", "click('#files-confirm');"},
      {"in the trash", "text('.files-main').includes('a été mis à la corbeille')", "click('#files-clear-search');",
       [](GuiShell&) {
         namespace fs = std::filesystem;
         // use_private_home names each folder after its variable, which is why XDG_DATA_HOME
         // appears here as a directory name. The freedesktop trash keeps the file under files and
         // its record, with .trashinfo added to the name, under info; both must be there. The
         // plain name can be expected because the trash starts out empty in a fresh home: a second
         // file of that name would have been stored under a different one.
         const bool trashed = fs::exists(g_home + "/XDG_DATA_HOME/Trash/files/rapport-annuel.txt") &&
                              fs::exists(g_home + "/XDG_DATA_HOME/Trash/info/rapport-annuel.txt.trashinfo");
         // The original must have left its folder too, or a copy placed in the trash would pass. A
         // later step relies on this as well: it waits until the listing no longer shows the name.
         const bool gone = !fs::exists(g_home + "/Classeur/rapport-annuel.txt");
         // One message covers both failures, a file missing from the trash and a file still in its
         // old place.
         if (!trashed || !gone) std::fprintf(stderr, "walkthrough: rapport-annuel.txt not in the trash\n");
         // Checked on the disk after the page has said that the file was put in the trash, so the
         // run needs both the page's word and the files to agree.
         return trashed && gone;
       }},
      {"the search cleared, in the folder it began in",
       "$('.crumbs') && text('.crumbs').includes('Classeur') && $('.frow[data-path$=\"phare.pdf\"]')"
       " && !$('#files-hits') && $('#files-search').value === ''",
       ""},
      {"back in the folder", "true",
       "input('#files-path', " + js_string(g_home + "/Classeur") + "); setTimeout(() => submitOf('#files-path'), 50);"},
      {"pick the PDF", "$('.frow[data-path$=\"phare.pdf\"]') && !text('.files-main').includes('rapport-annuel.txt')",
       "$('.frow[data-path$=\"phare.pdf\"]').click();"},
      // A double click on the PDF opens the file itself in the viewer.
      {"open it in the viewer", "$('#files-pdf-open')",
       "$('.frow[data-path$=\"phare.pdf\"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));"},
      {"find a word",
       "$('.pdf-page canvas') && text('.pdf-bar').includes('Page 1 sur 1') && $$('.textLayer span').length > 0",
       "input('#pdf-find', 'phare');"},
      {"found in the PDF", "text('#pdf-hits').startsWith('1 occurrence') && $('.textLayer mark.pdf-hit')", "",
       [](GuiShell& s) { return shot(s, "screenshot-pdf.png"); }},
      {"close the viewer", "true", "$$('.pdf-bar button').find((b) => b.textContent === 'Fermer').click();"},
      {"dashboards", "!$('.pdf-overlay')", "click('#nav-analyse');"},
      {"the sample data set", "$('#dash-sample') && $('#dash-sql .cm-content')", "click('#dash-sample');"},
      {"run the GROUP BY", "text('#dash-sources').includes('produits') && text('#dash-sql').includes('GROUP BY')",
       "click('#dash-run');"},
      {"draw it as bars", "$('#dash-result .rrow') && text('#dash-result').includes('Web')",
       "choose('#dash-chart-kind', 'bar');"},
      {"the chart", "$('#dash-chart[data-kind=bar] canvas') && Number($('#dash-chart').dataset.points) === 3", "",
       [](GuiShell& s) { return shot(s, "screenshot-dashboards.png"); }},
      {"a CSV file of our own", "true", "",
       [](GuiShell&) {
         // Written just before the dialog that picks it. The name matters beyond the path: a later
         // condition wants the form to propose "phares" for Phares.csv, and that word is then
         // looked for among the sources.
         std::FILE* f = std::fopen((g_home + "/Phares.csv").c_str(), "wb");
         if (!f) return false;
         // A header line and two rows, with a text column and a whole-number column. The walk only
         // waits for the file to be listed as a source; no later step queries these values.
         std::fputs("nom,allume\nSein,1839\nAr-Men,1881\n", f);
         std::fclose(f);
         // Two clicks follow before the dialog opens, one to show the form and one to browse, and
         // the answer holds through both. It is withdrawn by the step that submits the form.
         return answer_dialogs_with(g_home + "/Phares.csv");
       }},
      {"add a file", "true", "click('#dash-add-file');"},
      {"chosen in the dialog", "$('#dash-browse')", "click('#dash-browse');"},
      {"the form holds it",
       "$('.dash-form input[type=text]') && $$('.dash-form input[type=text]')[1].value === " +
           js_string(g_home + "/Phares.csv") + " && $$('.dash-form input[type=text]')[0].value === 'phares'",
       "$('.dash-form').requestSubmit();", [](GuiShell&) { return answer_dialogs_with(std::nullopt); }},
      {"the file is a source", "!$('.dash-form') && text('#dash-sources').includes('phares')", ""},
      // A second tile over the sample's sales, from a date the dashboard's parameter gives.
      {"a second tile", "$('#dash-add-tile')", "click('#dash-add-tile');"},
      {"its query names a date parameter",
       "$$('.dash-tile').length === 2 && $$('.dash-tile')[1].classList.contains('sel') && text('#dash-sql') === ''",
       "type(\"SELECT strftime(date, '%Y-%m') AS mois, sum(quantite) AS quantite FROM ventes \" +"
       " \"WHERE date >= $debut GROUP BY mois ORDER BY mois\"); input('#dash-tile-title', 'Ventes par mois');"
       "click('#dash-add-param');"},
      {"the parameter", "$('.dash-param-name')",
       "input('.dash-param-name', 'debut'); const ty = $('.dash-param-type'); ty.value = 'date';"
       "ty.dispatchEvent(new Event('change', { bubbles: true }));"},
      {"its date", "$('.dash-param-value') && $('.dash-param-value').type === 'date'",
       "input('.dash-param-value', '2025-06-01'); $('.dash-param-value').dispatchEvent(new Event('change', { bubbles: "
       "true }));"},
      {"both tiles ran",
       "$('#dash-result .rrow') && text('#dash-result').includes('2025-06') && !text('#dash-result').includes('2025-05')"
       " && $('#dash-tile-chart-0 canvas')",
       "choose('#dash-chart-kind', 'line');"},
      {"two tiles and a date parameter",
       "$('#dash-tile-chart-0 canvas') && $('#dash-tile-chart-1[data-kind=line] canvas')", "",
       [](GuiShell& s) { return shot(s, "screenshot-dashboards-tiles.png"); }},
      {"slide decks", "true", "click('#nav-slidra');"},
      {"a new deck", "$('#deck-new')", "click('#deck-new');"},
      {"its first slide", "$('#slide-title') && $('#deck-name')",
       "input('#deck-name', 'Le phare de Sein'); typeIn('#slide-title', 'Le phare de Sein');"},
      // The slide draws the title whole, in proportion to its width.
      {"a second slide",
       "(() => { const t = $('.stage-slide .slide-title'); return !!t && t.textContent === 'Le phare de Sein'"
       " && t.scrollWidth <= t.clientWidth + 1 && t.getBoundingClientRect().right <= $('.stage-slide .slide').getBoundingClientRect().right; })()",
       "click('#deck-add-slide');"},
      {"write it", "$$('#deck-slides li').length === 2 && $('.slide-block-input')",
       "typeIn('#slide-title', 'Son histoire'); typeIn('.slide-block-input', 'Allumé en 1839, il guide les marins du raz de Sein.');"
       "choose('#slide-bg', '#e6eefc');"},
      {"saved", "text('#deck-save-state') === 'Enregistré'",
       "click('#deck-versions-toggle'); setTimeout(() => click('#deck-version'), 50);",
       [](GuiShell& s) { return shot(s, "screenshot-decks.png"); }},
      {"a version kept", "text('#deck-versions').includes('manuelle')",
       "click('#deck-slides li'); setTimeout(() => click('#deck-present'), 50);"},
      {"presenting",
       "text('#deck-presentation .slide-title') === 'Le phare de Sein' && text('#deck-counter') === '1 / 2'",
       "window.dispatchEvent(new KeyboardEvent('keydown', { key: 'ArrowRight' }));"},
      // One Escape ends it: in full screen the web view takes that key and only leaves full
      // screen, which is what leaving it stands for here.
      {"the next slide",
       "text('#deck-presentation .slide-title') === 'Son histoire' && text('#deck-counter') === '2 / 2'",
       "if (document.fullscreenElement) document.exitFullscreen(); else window.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));",
       [](GuiShell& s) { return shot(s, "screenshot-decks-present.png"); }},
      {"out of the presentation", "!$('#deck-presentation')", ""},
      {"the assistant", "true", "click('#nav-mindro');"},
      {"its settings", "$('#ai-tab-settings')", "click('#ai-tab-settings');"},
      {"the levels", "$('#ai-settings') && $$('#ai-settings input[name=level]').length === 3", "",
       [](GuiShell& s) { return shot(s, "screenshot-assistant.png"); }},
      {"spreadsheets", "true", "click('#nav-celva');"},
      {"a new spreadsheet", "$('#sheet-new-name')",
       "input('#sheet-new-name', 'Budget'); setTimeout(() => click('#sheet-create'), 50);"},
      {"A1",
       "text('#sheet-title') === 'Budget' && $('#grid [data-cell=A1]') && $('#grid').clientHeight <= innerHeight && $$('#grid .gc').length < 2000 && $('#cell-name').value === 'A1' && !$('.busy')",
       "enter('12');"},
      {"A2", "$('#cell-name').value === 'A2' && text('[data-cell=A1]') === '12'", "enter('30');"},
      {"A3", "$('#cell-name').value === 'A3' && text('[data-cell=A2]') === '30'", "enter('8');"},
      {"A4", "$('#cell-name').value === 'A4' && text('[data-cell=A3]') === '8'", "enter('=SUM(A1:A3)');"},
      {"the sum", "text('[data-cell=A4]') === '50'",
       "$('[data-cell=A2]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));"},
      {"change A2", "$('#cell-name').value === 'A2' && $('#formula-input').value === '30'", "enter('40');"},
      {"recalculated", "text('[data-cell=A4]') === '60' && text('[data-cell=A2]') === '40' && !$('.busy')", "",
       [](GuiShell& s) { return shot(s, "screenshot-sheets.png"); }},
      {"insert a row above", "true", "cellDown('A1'); setTimeout(() => click('#row-insert'), 50);"},
      {"the formula follows", "text('[data-cell=A5]') === '60' && text('[data-cell=A1]') === '' && !$('.busy')",
       "cellDown('A5');"},
      {"its references moved", "$('#formula-input').value === '=SOMME(A2:A4)'", "click('#fmt-bold');"},
      {"bold", "$('#fmt-bold').getAttribute('aria-pressed') === 'true'", "choose('#fmt-number', 'currency');"},
      {"as an amount", "text('[data-cell=A5]').startsWith('60,00') && $('[data-cell=A5]').style.fontWeight === 'bold'",
       "click('#sheet-tabs button.on');"},
      {"rename the sheet", "$('#sheet-tab-menu')", "click('#sheet-rename');"},
      {"its new name", "$('#sheet-rename-input')",
       "const i = $('#sheet-rename-input'); i.value = 'Budget 2026'; i.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));"},
      {"its colour", "$('[data-sheet=\"Budget 2026\"]') && !$('.busy')", "click('[data-sheet=\"Budget 2026\"]');"},
      {"pick one", "$('#sheet-tab-menu')", "click('#sheet-tab-menu .swatch[data-color=\"5\"]');"},
      {"paste from elsewhere", "$('[data-sheet=\"Budget 2026\"]').style.borderBottom.includes('4px') && !$('.busy')",
       "cellDown('C1');"},
      {"two rows pasted", "$('#cell-name').value === 'C1'", "pasteText('Loyer\\t800\\r\\nCourses\\t120\\r\\n');"},
      {"an array formula", "text('[data-cell=D2]') === '120' && $('#cell-name').value === 'C1:D2'", "cellDown('E1');"},
      {"sorted by amount", "$('#cell-name').value === 'E1'", "enter('=SORTBY(C1:D2,D1:D2,1)');"},
      {"spilled", "text('[data-cell=E1]') === 'Courses' && text('[data-cell=F2]') === '800'",
       "const g = $('[data-col=A] .col-grip'); const r = g.getBoundingClientRect();"
       "g.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, clientX: r.left }));"
       "window.dispatchEvent(new MouseEvent('mousemove', { clientX: r.left + 80 }));"
       "window.dispatchEvent(new MouseEvent('mouseup', {}));"},
      {"column A wider", "$('[data-col=A]').style.width === '176px'", "cellDown('A2');"},
      {"freeze the first row", "$('#cell-name').value === 'A2'", "click('#sheet-freeze');"},
      {"frozen", "text('#sheet-freeze') === 'Libérer les volets'", "click('#sheet-versions-toggle');"},
      {"a version", "$('#sheet-version-label')",
       "input('#sheet-version-label', 'Budget de départ'); setTimeout(() => click('#sheet-version-create'), 50);"},
      {"version kept", "text('#sheet-versions').includes('Budget de départ') && !$('.busy')", "",
       [](GuiShell& s) { return shot(s, "screenshot-sheets-formats.png"); }},
      {"reload the page", "true", "location.reload();"},
      {"all kept",
       "text('#sheet-title') === 'Budget' && text('[data-cell=A5]').startsWith('60,00') && text('[data-cell=F2]') === '800'"
       " && $('[data-sheet=\"Budget 2026\"]') && $('[data-col=A]').style.width === '176px' && text('#sheet-freeze') === 'Libérer les volets' && !$('.busy')",
       "cellDown('H1');"},
      // Typing as in any spreadsheet: over the selected cell, Tab to the right, Enter down, a
      // French decimal read as a number, Escape giving up, Shift+Tab to the left.
      {"type over a cell", "$('#cell-name').value === 'H1'", keys + "gk('L');"},
      {"its editor in the cell",
       "$('#cell-editor') && $('#cell-editor').value === 'L' && document.activeElement === $('#cell-editor')",
       keys + "input('#cell-editor', 'Loyer'); ck('Tab');"},
      {"Tab commits and moves right",
       "$('#cell-name').value === 'I1' && !$('#cell-editor') && text('[data-cell=H1]') === 'Loyer'", keys + "gk('7');"},
      {"a French decimal", "$('#cell-editor') && $('#cell-name').value === 'I1'",
       keys + "input('#cell-editor', '75,5'); ck('Enter');"},
      // Enter after Tab: the next row, in the column the row was begun in.
      {"Enter commits and moves down",
       "$('#cell-name').value === 'H2' && !$('#cell-editor') && text('[data-cell=I1]') === '75,5'",
       keys + "cellDown('I2'); gk('1');"},
      {"with a thousands space", "$('#cell-editor')", keys + "input('#cell-editor', '1 234,5'); ck('Enter');"},
      {"a sum of them", "$('#cell-name').value === 'I3' && !$('#cell-editor')", keys + "gk('=');"},
      {"its formula", "$('#cell-editor')", keys + "input('#cell-editor', '=SUM(I1:I2)'); ck('Enter');"},
      {"75,5 summed", "text('[data-cell=I3]') === '1310' && $('#cell-name').value === 'I4' && !$('.busy')",
       keys + "gk('x');"},
      {"Escape gives up", "$('#cell-editor')", keys + "ck('Escape');"},
      {"nothing written", "!$('#cell-editor') && text('[data-cell=I4]') === ''", keys + "gk('Tab', true);"},
      {"Shift+Tab moves left", "$('#cell-name').value === 'H4'", keys + "cellDown('H6'); gk('U');"},
      {"a long text", "$('#cell-editor') && $('#cell-name').value === 'H6'",
       keys + "input('#cell-editor', 'Une note bien plus longue que sa cellule'); ck('Enter');"},
      {"runs over its empty neighbours",
       "(() => { const c = $('[data-cell=H6]'), t = c && c.querySelector('.run-text');"
       " return !!t && t.getBoundingClientRect().width > c.getBoundingClientRect().width + 40 && !$('.busy'); })()",
       "paint();"},
      {"its picture", "window.__painted === 1",
       "$$('#sheet-view button').find((b) => b.textContent.includes('Classeurs')).click();",
       [](GuiShell& s) { return shot(s, "screenshot-sheets-typing.png"); }},
      // The template's title without its icon's name, the icon drawn beside it.
      {"from a template",
       "$('[data-template=budget-personnel] button') && text('[data-template=budget-personnel] strong') === 'Budget du mois'"
       " && $('[data-template=budget-personnel] strong svg[data-icon=PiggyBank]')",
       "$('[data-template=budget-personnel] button').click();"},
      // A date cell shows a date, and the sheet on screen is the marked tab.
      {"the month's budget",
       "text('#sheet-title') === 'Budget du mois' && $('[data-sheet=Opérations]') && !$('.busy')"
       " && $$('#grid .gc').filter((c) => c.textContent !== '').length > 20 && !$$('#grid .gc').some((c) => c.textContent === '#NAME?')"
       " && /^\\d{2}\\/\\d{2}\\/\\d{4}$/.test(text('[data-cell=H7]'))"
       " && $('[data-sheet=Budget]').getAttribute('aria-selected') === 'true' && $('[data-sheet=Opérations]').getAttribute('aria-selected') === 'false'"
       " && getComputedStyle($('[data-sheet=Budget]')).backgroundColor !== getComputedStyle($('[data-sheet=Opérations]')).backgroundColor",
       ""},
      // A large sheet takes a moment to be painted once it is in the page.
      {"its picture", "text('#sheet-title') === 'Budget du mois' && !$('.busy')", "",
       [](GuiShell& s) { return shot(s, "screenshot-sheets-template.png"); }},
      // A sheet of 100,000 cells (10,000 rows of ten columns, the last a formula) opens at once:
      // the first cells are drawn while the rest is still coming in.
      {"a very large sheet", "true", R"JS((async () => {
         const core = window.__VALTRIX__;
         const s = await core.invoke('cmd_celva_create_spreadsheet', { input: { name: 'Très grand classeur' } });
         const sheetId = (await core.invoke('cmd_celva_get_spreadsheet', { id: s.id })).sheets[0].id;
         for (let r0 = 0; r0 < 10000; r0 += 1000) {
           const cells = [];
           for (let r = r0; r < r0 + 1000; r++) for (let c = 0; c < 10; c++)
             cells.push(c === 9 ? { row: r, col: c, value: '=A' + (r + 1) + '*2', data_type: 'formula' } : { row: r, col: c, value: String(r + 1), data_type: 'number' });
           await core.invoke('cmd_celva_set_cells_batch', { sheetId, cells });
         }
         window.__big = { id: s.id, sheetId };
       })();)JS"},
      {"open it", "window.__big", R"JS(
         window.__firstDrawn = null;
         const mo = new MutationObserver(() => {
           const a1 = $('#grid [data-cell=A1]'), j1 = $('#grid [data-cell=J1]');
           if (window.__firstDrawn || !a1 || a1.textContent !== '1' || !j1 || j1.textContent !== '2') return;
           window.__firstDrawn = { busy: !!$('#grid[aria-busy=true]') };
           mo.disconnect();
         });
         mo.observe(document.body, { subtree: true, childList: true, characterData: true });
         location.hash = '#/tableur/' + encodeURIComponent(window.__big.id);)JS"},
      {"first cells drawn before the rest", "window.__firstDrawn && window.__firstDrawn.busy", ""},
      {"all of it in",
       "text('#sheet-title') === 'Très grand classeur' && $('#grid') && !$('#grid[aria-busy]') && !$('.busy')",
       "const g = $('#grid'); g.scrollTop = 8990 * 22;"},
      {"a cell far down", "text('#grid [data-cell=J9000]') === '18000' && $('#grid [data-cell=C9000]')",
       "cellDown('C9000'); setTimeout(() => enter('modifié loin'), 50);"},
      {"saved far down", "text('#grid [data-cell=C9000]') === 'modifié loin'", R"JS(
         const ask = () => window.__VALTRIX__.invoke('cmd_celva_list_cells', { sheetId: window.__big.sheetId, range: { row_from: 8999, row_to: 9000, col_from: 2, col_to: 3 } })
           .then((c) => { if (c.length && c[0].value === 'modifié loin') window.__farSaved = true; else setTimeout(ask, 100); });
         ask();)JS"},
      {"reload the large sheet", "window.__farSaved", "location.reload();"},
      {"the large sheet again",
       "!window.__farSaved && text('#sheet-title') === 'Très grand classeur' && $('#grid') && !$('#grid[aria-busy]') && !$('.busy')",
       "const g = $('#grid'); g.scrollTop = 8990 * 22;"},
      {"the edit kept",
       "text('#grid [data-cell=C9000]') === 'modifié loin' && text('#grid [data-cell=J9000]') === '18000'", ""},
      {"help", "true", "$$('.nav').find((b) => b.textContent === 'Aide').click();"},
      {"the help window", "true", "",
       [](GuiShell& s) {
         // Two titles are in play. This one belongs to the window as the desktop shows it, while
         // title_of, used in the gate below, gives the title of the page inside. The gate has
         // already held when this runs, so the window exists, and a wrong title here is a real
         // failure that ends the run at once instead of a state worth waiting for.
         const bool ok = s.window_title_of("aide") == "VALTRIX — Aide";
         if (!ok) std::fprintf(stderr, "walkthrough: help window title %s\n", s.window_title_of("aide").c_str());
         return ok;
       },
       [] {
         // A gate is called without arguments, so the shell is reached through the Walk. That is
         // valid here because gates are called only from a tick, and the ticks begin in
         // Walk::start, after it has stored the shell.
         GuiShell& s = g_walk->shell();
         // The title is asked for only once the window exists, thanks to the order of the two
         // tests. Until the help page has loaded and set its title, this stays false and the main
         // page is not asked either. A help window that does not open therefore ends the run
         // through the timeout, with this step's name in the message.
         return s.has_window("aide") && s.title_of("aide") == "Aide de VALTRIX — VALTRIX";
       }},
  };
}

// Registered in main as the application's graphical shell: it starts the normal interface through
// run_gui and adds the walk to it. What run_gui returns is passed on unchanged.
int runner(vx::app::ShellStart& start) {
  // Static because the timer on the shell's loop and g_walk both hold its plain address, so it
  // must outlive each tick. steps() runs here, on entry, and not when the program starts, which is
  // what lets it read the g_home that main has set. 1800 ticks of 200 ms make the 360 s limit. The
  // first set of helpers is wrapped in a std::string because two C strings cannot be joined with
  // +; the Walk puts the shared helpers in front of both.
  static vx::walk::Walk walk(steps(), g_out, 1800, std::string(vx::walk::kEditorHelpers) + kGridHelpers);
  // Set before the shell starts, since the callback given to run_gui and the step functions go
  // through this pointer.
  g_walk = &walk;
  // A notification host shows the tray icon, so closing the window hides it (the walk reopens it).
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  // Declared outside the test below so that the host lives for the whole of run_gui, and stays
  // empty when there is no bus.
  std::unique_ptr<vx::test::StandInWatcher> host;
  if (bus) {
    host = std::make_unique<vx::test::StandInWatcher>(bus);
    // Done before run_gui, so that the host is set up by the time the application starts. The
    // replace flag asks the bus to take the name from a present owner, such as the desktop's own
    // tray; this succeeds only if that owner allowed it to be replaced.
    host->own_name(G_BUS_NAME_OWNER_FLAGS_REPLACE);
  }
  // The callback receives the running shell and arms the timer on its loop; from there the walk
  // advances by itself, tick by tick, until it calls request_exit with 0 or 1. The code after this
  // line is the clean-up that must wait until the interface has ended.
  const int code = vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
  // The host was built on this connection, so it is destroyed before the reference to the
  // connection is given up; the other way round, it could be left tidying up on a connection that
  // is gone.
  host.reset();
  // g_bus_get_sync returned a reference that belongs to the caller, and this gives it back. The
  // connection is shared within the process, so other holders keep it alive.
  if (bus) g_object_unref(bus);
  return code;
}

}  // namespace

// Prepares the surroundings, then hands over to the application: output folder, private home,
// sample files, time zone and environment must be in place before vx::app::run, since the
// application reads them once it starts. Two early exits leave nothing on the disk, as they come
// before a folder is created: 2 for a missing argument and 77 for a missing display.
int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none. Only this variable is looked at, so a session that offers a
  // display in some other way without setting it is skipped too.
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  // Made absolute at once, so that the pictures go to the same place even if the working directory
  // changes while the application runs: "shots" given from /work becomes /work/shots.
  g_out = std::filesystem::absolute(argv[1]).string();
  // A folder that exists already is fine, and pictures of an earlier run are overwritten only
  // where the names match. This form throws when the folder cannot be made, so the run stops
  // before the application starts.
  std::filesystem::create_directories(g_out);
  // An array and not a pointer to a literal, because mkdtemp writes the name it picked over the
  // six X characters in place.
  char tmpl[] = "/tmp/vx-walkthrough-XXXXXX";
  // Points into tmpl, so it stays valid until main returns. mkdtemp creates a folder that did not
  // exist before, open to the current user alone, so two runs at the same time do not share an
  // account or a trash.
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  // Must come before vx::app::run, because the steps built by runner copy this path into their
  // scripts.
  g_home = home;
  {
    // The folder the file manager opens: a sub-folder, a text file found by search, a PDF.
    namespace fs = std::filesystem;
    // The steps type this very path into the file manager's path field and expect its last part
    // among the crumbs, so renaming the folder means changing them as well.
    const std::string dir = g_home + "/Classeur";
    // Creates Classeur along with Photos, in one call. Photos stays empty: the walk only selects
    // it and opens it with a double click.
    fs::create_directories(dir + "/Photos");
    // The names are tied to the steps: the search for "rapport" must find the text file, which is
    // then put in the trash, and phare.pdf is the one opened in the viewer. The spreadsheet file
    // is just another entry of the listing.
    for (const char* name : {"rapport-annuel.txt", "budget.ods", "phare.pdf"}) {
      std::FILE* f = std::fopen((dir + "/" + name).c_str(), "wb");
      if (!f) return 1;
      // Only the PDF has to be real, as the viewer draws it. Its text holds "phare" once, and the
      // steps wait for "1 occurrence" and "Page 1 sur 1", so a longer text or a second page here
      // would keep them waiting. The other files get a line of plain text, budget.ods included.
      const std::string bytes =
          std::string(name) == "phare.pdf" ? vx::test::make_text_pdf({{"Le phare de Sein"}}) : "contenu\n";
      // Written by length, not as a C string, so that a zero byte inside the PDF would not cut it
      // short.
      std::fwrite(bytes.data(), 1, bytes.size(), f);
      std::fclose(f);
    }
  }
  // The user's own time is Paris's, so that a series crosses its clock changes.
  setenv("TZ", "Europe/Paris", 1);
  // Makes the C library of this process take up the new zone now; programs started later read it
  // from the environment. The January meeting shows why the zone matters: 09:00 in Paris is 08:00
  // UTC in winter, and that same 08:00 UTC is 10:00 in April. A series repeated every seven days
  // in UTC would show 10:00 there, and the step wants 09:00.
  tzset();
  // Has to come before the application and GLib look for their folders: GLib remembers the user's
  // directories once it has been asked, so a later change would go unnoticed. Programs started
  // during the walk inherit these variables too.
  vx::walk::use_private_home(home);
  // vx::app::run takes nothing but the command line, so the walk gets in by this registration,
  // which must therefore precede the call.
  vx::app::register_gui_shell(&runner);
  // The application sees the program's name and no more: the output folder is this program's own
  // argument and must not be taken for a file to open. The count of 1 passed below leaves out the
  // closing null pointer, as is the rule for argv.
  char* args[] = {argv[0], nullptr};
  // Kept in a variable because the temporary home can be removed only after the application has
  // finished with it.
  int rc = vx::app::run(1, args);
  // With an error code given, remove_all reports a failure there instead of throwing. The code is
  // not looked at: a leftover folder must not change the result of the walk.
  std::error_code ec;
  // Takes away the account, backups, exported calendar, trash and generated script together, as
  // they were all put under this folder. The pictures are kept, being in the output folder the
  // caller named.
  std::filesystem::remove_all(home, ec);
  return rc;
}
