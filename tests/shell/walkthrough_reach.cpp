// Drives the real interface in the real application under a display, for what a person reaches
// from the window beyond the first walk: a forgotten password replaced with the recovery phrase
// (a wrong phrase refused in French first), then a sign-in with the new password; a note found by
// a word of its body, and a note written from outside the window (Markdown only) found by a word
// of its body at once; the web process killed under an open note and the same note back
// without a sign-in; date fields in French under LANG=C.UTF-8; then files handed to the running
// window by a second start, printing, outside links, declinations, notes and tasks beside a
// document, a spreadsheet, a cell, an event and a file, the story bible's entity page, versions
// renamed and deleted, the files' first launch and columns, and the diagnostics. Saves a PNG of
// each new screen.
//
//   shell_ui_walkthrough_reach <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "shell/runner.hpp"
#include "walk.hpp"
#include "web_processes.hpp"

namespace {

using vx::shell::GuiShell;
using vx::walk::js_string;
using vx::walk::Step;

// Set in main to an absolute path before the application runs, then read by runner when it builds
// the walk. Setting it later would hand the walk an empty folder name.
std::string g_out;
// The temporary home of this run. The native steps read it when they execute rather than when the
// list is built, and main needs it before its first write_file, since each path it prepares starts
// with it.
std::string g_home;
// Points at the static walk inside runner. It is still null while steps() builds the list, which
// works because the lambdas made by shot look it up only when they are called.
vx::walk::Walk* g_walk = nullptr;

// Used to create the account and again for both sign-ins that follow the recovery, so one constant
// keeps the three in agreement.
constexpr const char* kEmail = "camille@example.org";
// Creates the account, then has to be refused once the recovery has replaced it; the step after
// that waits for the French refusal text.
constexpr const char* kFirstPassword = "cheval-batterie-7";
// Submitted twice in the recovery form: first with a wrong last word, which must change nothing
// visible but the refusal, then with the right phrase. After that it has to open a session. It
// must differ from kFirstPassword, or the check that the old one is refused would fail.
constexpr const char* kNewPassword = "phare-de-sein-2";

// Wraps a picture as a native step. The lambda keeps the bare pointer, so `file` must outlive the
// step list; string literals do. The picture steps come in pairs: one step ends with paint(), and
// the next waits for window.__painted to be 1 before this function runs, so the picture shows the
// state just checked.
std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

// A one-page PDF that says `words`, with a correct cross-reference table.
std::string tiny_pdf(const std::string& words) {
  // The words go unescaped between the parentheses of a PDF string, so they must hold no backslash
  // and no unbalanced parenthesis. F1 is the name the page's resources give to the font object,
  // and the text starts at 20, 100 inside a 300 by 200 page.
  const std::string body = "BT /F1 18 Tf 20 100 Td (" + words + ") Tj ET";
  // The position in this list is the object number minus one: catalog 1, page tree 2, page 3,
  // content 4, font 5. The "2 0 R" style references inside the strings rely on it, so an object
  // inserted or moved means renumbering them. Length counts the content alone, without the line
  // break before endstream: "Le phare de Sein" is 16 bytes, and with the 31 bytes of operators
  // around it the length is 47.
  const std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  // These 9 bytes come before the first object, so its offset is 9. The offsets below are sizes of
  // this string, hence nothing may be put in front of it afterwards.
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    // The offset is taken before the object is appended, so it names the first digit of "1 0 obj".
    // With the catalog, object 1 takes 8 + 33 + 8 = 49 bytes, which puts object 2 at 9 + 49 = 58.
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  // Taken before the table is written, because startxref at the end of the file must give the byte
  // where the word xref begins.
  const std::size_t xref = out.size();
  // The table covers the five objects plus entry 0, the head of the free list that the format
  // requires with generation 65535; that gives "0 6" here. The space before the line break belongs
  // to the entry and brings it to 20 bytes.
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t a : at) {
    char line[32];
    // A reader finds an entry by multiplying its number by 20, so the width is fixed: 10 digits, a
    // space, 5 digits, a space, the letter n, a space and a line break. Offset 58 becomes
    // "0000000058 00000 n ". The 32-byte buffer holds that and the closing null.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    out += line;
  }
  // Size is the highest object number plus one, 6 here, the same count as in the table's header.
  // Root names object 1, so the catalog has to stay first in objs.
  return out + "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

// Creates the file or replaces its content, byte for byte; the folder must exist already. It
// serves both the files main prepares and those written in the middle of the walk.
bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  // A short write, on a full disk for example, gives a smaller count and so a false result. An
  // empty string writes nothing and counts as a success.
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, since buffered bytes may fail to reach the disk only at that point.
  return std::fclose(f) == 0 && ok;
}

// `valtrix <file>` started from the user's home, as a file manager would: the running window gets it.
std::function<bool(GuiShell&)> second_start_with(const std::string& name, const std::string& bytes) {
  // Both strings are copied into the lambda, because the step runs long after the temporaries
  // given in the list are gone.
  return [name, bytes](GuiShell&) {
    // The file has to be complete before the second process starts, as that process may read it at
    // once. A failed write ends the step with false and starts nothing.
    if (!write_file(g_home + "/" + name, bytes)) return false;
    // GLib takes an array of non-const strings, hence the casts. The file is named without its
    // folder: the argument is "phare.pdf", not a full path, so it makes sense only from the
    // working folder given to the spawn below.
    gchar* argv[] = {const_cast<gchar*>(VALTRIX_EXE), const_cast<gchar*>(name.c_str()), nullptr};
    GError* err = nullptr;
    // Returns as soon as the process is started, so true says nothing of the file having been
    // opened; the condition of the following step checks that on the page. The null environment
    // means the child inherits this process's own, with the variables main has set. Without a
    // search flag, VALTRIX_EXE must be a path and is not looked up in PATH.
    const bool ok = g_spawn_async(g_home.c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    if (!ok) std::fprintf(stderr, "walkthrough: %s\n", err ? err->message : "spawn failed");
    // GLib allocates the error only on failure and the caller owns it, so it is freed after its
    // message has been printed.
    if (err) g_error_free(err);
    return ok;
  };
}

int g_print_dialogs = 0;

// Cancels the print dialog once it shows (it runs a loop of its own) and tells the page.
bool cancel_the_print_dialog(GuiShell& s) {
  // A GLib timer takes a plain function pointer, so the lambda below cannot capture the shell and
  // reaches it through this static instead. It is set again on each call, because the initializer
  // runs only the first time.
  static GuiShell* shell = nullptr;
  shell = &s;
  // A timer still fires inside the loop the dialog runs, where code placed after the call that
  // opens the dialog would wait until it closes. Looking every 100 ms also means the dialog need
  // not exist yet when the timer is armed.
  g_timeout_add(
      100,
      [](gpointer) -> gboolean {
        // The caller owns the list but not the windows in it, so only the list is freed, with
        // g_list_free and no unref of the widgets.
        GList* tops = gtk_window_list_toplevels();
        bool seen = false;
        for (GList* l = tops; l; l = l->next) {
          // The type is compared by its name, so no declaration of the dialog's class is needed
          // here. The visibility test passes over a dialog that has been created but not shown
          // yet.
          if (std::string(G_OBJECT_TYPE_NAME(l->data)) == "GtkPrintUnixDialog" &&
              gtk_widget_get_visible(GTK_WIDGET(l->data))) {
            seen = true;
            // Answers as the Cancel button would, so nothing is printed and the dialog's own loop
            // can end.
            gtk_dialog_response(GTK_DIALOG(l->data), GTK_RESPONSE_CANCEL);
          }
        }
        g_list_free(tops);
        // Keeps looking until a dialog has been seen. There is no limit here: if none ever shows,
        // the page's mark stays unset and the step waiting for it does not pass.
        if (!seen) return G_SOURCE_CONTINUE;
        ++g_print_dialogs;
        // The "what is printed" steps require this mark to be 1 along with the content of the
        // print area. The document's printing sets it back to 0 beforehand, otherwise the mark
        // left by the note's printing would pass for the second dialog.
        shell->evaluate("main", "window.__printDialog = 1;");
        // Removing the source makes each call good for one dialog, which is why both printing
        // steps arm a new timer.
        return G_SOURCE_REMOVE;
      },
      nullptr);
  // True means only that the timer is armed. Whether a dialog appeared is known through
  // window.__printDialog, which a later step reads.
  return true;
}

// What the page put on the clipboard, checked against `want`.
std::function<bool(GuiShell&)> clipboard_holds(std::string want) {
  return [want](GuiShell&) {
    // Runs the main loop while it waits for the clipboard's owner to answer, so other events may
    // be handled during this call. It returns a new string to be freed, or null when the clipboard
    // holds no text.
    gchar* got = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    // The null test must come first, since comparing a std::string with a null pointer is
    // undefined. The match is exact: a trailing space or line break fails the step.
    const bool ok = got && want == got;
    if (!ok) std::fprintf(stderr, "walkthrough: clipboard holds %s\n", got ? got : "nothing");
    g_free(got);
    return ok;
  };
}

// The addresses the stand-in for xdg-open received, one a line.
std::string opened_outside() {
  // The file exists only after the first address has been handed over, so a missing one reads as
  // empty instead of as an error. The polling in opened_outside_has depends on this.
  std::FILE* f = std::fopen((g_home + "/opened-outside.txt").c_str(), "rb");
  if (!f) return "";
  std::string out;
  char buf[4096];
  // Appends exactly the bytes read each time, so content longer than the buffer is gathered whole
  // and the last, shorter piece brings nothing stale with it.
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) out.append(buf, n);
  std::fclose(f);
  return out;
}

std::function<bool(GuiShell&)> opened_outside_has(std::string want) {
  // Looks for `want` anywhere in the file, which grows through the whole walk and is not emptied
  // between steps. Two steps therefore need different texts: "/journaux" and "mailto:" cannot be
  // mistaken for each other, while a repeated text would match the earlier line at once.
  return [want](GuiShell&) {
    // The stand-in runs as a child; give it a moment.
    for (int i = 0; i < 50 && opened_outside().find(want) == std::string::npos; ++i) g_usleep(100 * 1000);
    // Read again, since the loop above ends either on a match or after 50 waits of 100 ms, about 5
    // seconds, and does not say which. Those waits block the calling thread.
    const bool ok = opened_outside().find(want) != std::string::npos;
    if (!ok) std::fprintf(stderr, "walkthrough: handed to the desktop: %s\n", opened_outside().c_str());
    return ok;
  };
}

// SIGKILL cannot be caught, so the page gets no chance to save or say anything, as in a crash. The
// step sets window.__before first; the next one requires that mark to be gone, which shows that
// the note on screen belongs to a new page and not to the old one still standing.
bool kill_web_processes(GuiShell&) {
  const auto pids = vx::test::web_processes();
  if (pids.empty()) std::fprintf(stderr, "walkthrough: no web process found\n");
  for (pid_t p : pids) ::kill(p, SIGKILL);
  // Finding no process fails the step: without a kill, the check that the note comes back would
  // prove nothing.
  return !pids.empty();
}

// Builds the list in the order it must run, since later steps live on what earlier ones made. The
// phrase kept in window.__phrase serves the recovery, the note "Le phare" is printed and then
// linked to the document and the event, and the event imported from sorties.ics is opened and
// deleted much later. Moving or renaming one of these means following its name through the rest of
// the list.
std::vector<Step> steps() {
  // The greeting uses the display name typed in the account form, and the absence of a password
  // field rules out a sign-in page. It is awaited after the account is made, after the recovery
  // and after the sign-in with the new password.
  const std::string signed_in = "h1().startsWith('Bonjour Camille') && !$('form input[type=password]')";
  return {
      // An account, and its phrase as the user noted it.
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: '" + std::string(kEmail) + "', password: '" +
           kFirstPassword + "', confirm: '" + kFirstPassword + "' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération' && $$('.phrase .w').length === 24",
       "window.__phrase = $$('.phrase .w').map((w) => w.textContent); click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"signed out", signed_in, "click('#nav-logout');"},
      // The password is forgotten.
      {"forgotten", "h1() === 'Connexion' && $('#to-recover')", "click('#to-recover');"},
      {"the first word by its first four letters", "h1() === 'Mot de passe oublié' && $('input[name=w1]')",
       "input('input[name=w1]', window.__phrase[0].slice(0, 4) + ' ');"},
      // The other 23 pasted into the second box, the last one wrong: a phrase of list words that
      // does not open this account.
      {"the others pasted",
       "$('input[name=w1]').value === window.__phrase[0] && document.activeElement === $('input[name=w2]')",
       "const w = window.__phrase.slice(1); w[22] = w[22] === 'zoo' ? 'abandon' : 'zoo';"
       "pasteInto('input[name=w2]', w.join('\\n'));"},
      {"every word known",
       "$$('.phrase-inputs li.state-word').length === 24 && text('#recover-count') === '24 mots saisis sur 24'",
       "submitForm('#recover-form', { password: '" + std::string(kNewPassword) + "', confirm: '" + kNewPassword +
           "' });"},
      // The refusal shown, the form still fits the window's 800 pixels.
      {"refused in French",
       "text('.error').startsWith('Cette phrase ne correspond pas à ce compte') && !$('.busy') && "
       "$('.card.wide').getBoundingClientRect().top >= 0 && $('.card.wide').getBoundingClientRect().bottom <= innerHeight",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-recover.png")},
      // A word the list does not hold: its red box, and the count saying so.
      {"an unknown word", "true", "input('input[name=w24]', 'qqqq');"},
      {"named by the count",
       "$('li.state-unknown input[name=w24]') && text('#recover-count') === '24 mots saisis sur 24 · 1 mot inconnu (mot 24)'",
       ""},
      {"the right last word", "true",
       "input('input[name=w24]', window.__phrase[23]);"
       "submitForm('#recover-form', { password: '" +
           std::string(kNewPassword) + "', confirm: '" + kNewPassword + "' });"},
      {"the session is open", signed_in, "click('#nav-logout');"},
      {"the old password no longer opens", "h1() === 'Connexion'",
       "submitForm('form', { email: '" + std::string(kEmail) + "', password: '" + kFirstPassword + "' });"},
      {"the new one does", "text('.error') === 'Adresse électronique ou mot de passe incorrect.'",
       "submitForm('form', { email: '" + std::string(kEmail) + "', password: '" + kNewPassword + "' });"},
      // Notes: a word of a note's body finds it.
      {"notes", signed_in, "click('#nav-nuvra');"},
      {"a note", "h1() === 'Notes' && $('#note-new') && !$('#note-new').disabled", "click('#note-new');"},
      {"its body", "$('#note-title') && $('#note-title').value === 'Sans titre' && $('.cm-content')",
       "input('#note-title', 'Le phare'); type('Le décor du phare est repeint chaque été.');"},
      {"search a word of it", "saved() && text('.cm-content').endsWith('été.')", "input('#note-search', 'décor');"},
      {"found", "text('#search-results').includes('Le phare') && text('#search-results mark') === 'décor'", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-notes-search-body.png")},
      // A note written without the window's help, Markdown only: the core makes its plain text.
      {"a note from outside", "true",
       "core('cmd_nuvra_create_note', { input: { title: 'Carnet de bord', content_md: 'Une **tempête** en novembre.' } })"
       ".then((n) => { window.__old = n.id; input('#note-search', 'tempête'); });"},
      {"found by its body at once", "window.__old && text('#search-results').includes('Carnet de bord')",
       "$$('#search-results button').find((b) => b.textContent.includes('Carnet de bord')).click();"},
      // The web process ends under the open note.
      {"kill the web process",
       "$('#note-title') && $('#note-title').value === 'Carnet de bord' && location.hash.startsWith('#/notes/')",
       "window.__before = 1;", kill_web_processes},
      {"the same note again, without a sign-in",
       "!window.__before && $('#note-title') && $('#note-title').value === 'Carnet de bord' && !$('form input[type=password]')",
       ""},
      // Dates as a French reader writes them, whatever the session's locale.
      {"calendar", "true", "click('#nav-dayra');"},
      {"a new event", "$('#cal-new')", "click('#cal-new');"},
      {"its date in French",
       "$('#cal-editor') && $('#cal-start-date') && navigator.language === 'fr-FR' && "
       "new Intl.DateTimeFormat().format(new Date(2026, 11, 19)) === '19/12/2026'",
       "input('#cal-start-date', '19/12/2026'); input('#cal-title', 'Visite du phare'); $('#cal-start-date').focus(); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-calendar-date.png")},
      {"back to the month", "true", "$$('#cal-editor button').find((b) => b.textContent === 'Annuler').click();"},
      // Files handed over by a second start of the application.
      {"valtrix phare.pdf", "!$('#cal-editor')", "", second_start_with("phare.pdf", tiny_pdf("Le phare de Sein"))},
      {"the PDF in the viewer",
       "$('.pdf-page canvas') && text('.pdf-bar').includes('Page 1 sur 1') && $$('.textLayer span').length > 0",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-opened-pdf.png")},
      {"close it", "true", "$$('.pdf-bar button').find((b) => b.textContent === 'Fermer').click();"},
      {"valtrix sorties.ics", "!$('.pdf-overlay')", "",
       second_start_with(
           "sorties.ics",
           "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//FR\r\nBEGIN:VEVENT\r\nUID:sortie-1@example.org\r\n"
           "DTSTAMP:20261201T090000Z\r\nDTSTART:20261222T140000Z\r\nDTEND:20261222T160000Z\r\n"
           "SUMMARY:Sortie en mer\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")},
      {"asked to import it", "text('#opened-file').includes('Importer les événements de «\\u00a0sorties.ics\\u00a0»')",
       "click('#opened-import');"},
      {"imported", "text('#opened-report') === '«\\u00a0sorties.ics\\u00a0»\\u00a0: 1 événement importé.'", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-opened-ics.png")},
      {"to the calendar", "true", "click('#opened-calendar');"},
      {"the event in the month",
       "!$('#opened-file') && $$('#cal-month .cal-event').some((b) => b.textContent.includes('Sortie en mer'))", ""},
      {"valtrix phares.csv", "!$('#opened-file') && $('#cal-new')", "",
       second_start_with("phares.csv", "nom,allume\nSein,1839\nAr-Men,1881\n")},
      {"asked to add it", "text('#opened-file').includes('Ajouter «\\u00a0phares.csv\\u00a0» comme source')",
       "click('#opened-add-source');"},
      {"a source of the dashboard", "!$('#opened-file') && text('#dash-sources').includes('phares')", ""},
      {"valtrix lettre.docx", "true", "", second_start_with("lettre.docx", "PK")},
      {"said in French",
       "text('#opened-file').includes('VALTRIX n\\'ouvre pas ce type de fichier\\u00a0: «\\u00a0lettre.docx\\u00a0»')",
       "click('#opened-close');"},
      // Printing a note: what is printed, and the system's print dialog.
      {"notes again", "!$('#opened-file')", "click('#nav-nuvra');"},
      {"the note Le phare", "$$('.note-list button').some((b) => b.textContent.includes('Le phare'))",
       "$$('.note-list button').find((b) => b.textContent.includes('Le phare')).click();"},
      {"a link in it", "$('#note-title') && $('#note-title').value === 'Le phare' && $('.cm-content')",
       "$('.cm-content').focus(); getSelection().selectAllChildren($('.cm-content')); getSelection().collapseToEnd();"
       "document.execCommand('insertText', false, ' Voir [le site des phares](https://phares.example/sein).');"},
      {"print it", "saved() && text('.cm-content').includes('phares.example')", "click('#note-print');",
       cancel_the_print_dialog},
      {"what is printed",
       "text('#print-area h1') === 'Le phare' && text('#print-area').includes('Le décor du phare') && "
       "!text('#print-area').includes('[le site') && window.__printDialog === 1",
       "click('#mode-preview');"},
      // A link to the outside, in the preview.
      {"the link in the preview", "$('#note-preview a[href^=\"https\"]')",
       "click('#note-preview a[href^=\"https\"]');"},
      {"said where it leads", "text('#external-link .link-address') === 'https://phares.example/sein'", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-external-link.png")},
      {"copied", "true", "click('#external-link-copy');"},
      {"on the clipboard", "text('#external-link').includes('Lien copié.')", "",
       clipboard_holds("https://phares.example/sein")},
      // Documents: a declination for another audience, the note beside the document, the bible.
      {"documents", "true",
       "$$('#external-link button').find((b) => b.textContent === 'Fermer').click(); click('#nav-scribo');"},
      {"a new document", "h1() === 'Documents' && $('#doc-new') && !$('#doc-new').disabled", "click('#doc-new');"},
      {"its text", "$('#doc-title') && $('#doc-title').value === 'Document sans titre' && $('.ProseMirror')",
       "input('#doc-title', 'Rapport annuel'); $('.ProseMirror').focus(); document.execCommand('insertText', false, 'Marie a repeint le phare.');"},
      {"its printing",
       "text('#doc-save-state') === 'Enregistré' && text('.ProseMirror') === 'Marie a repeint le phare.'",
       "window.__printDialog = 0; click('#tab-properties');"},
      {"print it", "$('#doc-print')", "click('#doc-print');", cancel_the_print_dialog},
      {"what is printed of it",
       "text('#print-area h1') === 'Rapport annuel' && text('#print-area').includes('Marie a repeint le phare.') && "
       "window.__printDialog === 1 && !$('#print-area [contenteditable]')",
       "click('#tab-versions');"},
      {"decline it for the board",
       "text('#doc-save-state') === 'Enregistré' && text('.ProseMirror') === 'Marie a repeint le phare.' && $('#lineage-scribo')",
       "submitForm('#lineage-scribo form', { audience: \"Conseil d'administration\" });"},
      {"the declination open",
       "$('#doc-title') && $('#doc-title').value === \"Rapport annuel — Conseil d'administration\" && "
       "text('.ProseMirror') === 'Marie a repeint le phare.' && text('.lineage-origin').includes('«\\u00a0Rapport annuel\\u00a0»')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-documents-lineage.png")},
      {"back to the origin", "true", "click('.lineage-origin button');"},
      {"its declinations",
       "$('#doc-title') && $('#doc-title').value === 'Rapport annuel' && "
       "text('.lineage-list').includes(\"pour «\\u00a0Conseil d'administration\\u00a0»\")",
       "input('#notes-here input.link-note', 'phare');"},
      {"link the note", "$$('#notes-here .link-hits button').some((b) => b.textContent === 'Le phare')",
       "$$('#notes-here .link-hits button').find((b) => b.textContent === 'Le phare').click();"},
      {"the note beside the document", "$$('#notes-here li button').some((b) => b.textContent === 'Le phare')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-documents-notes.png")},
      {"the story bible", "true", "click('#tab-bible');"},
      {"an entity", "$('#entity-form')", "submitForm('#entity-form', { name: 'Marie' });"},
      {"a moment", "$('button[aria-label=\"Ouvrir la page de Marie\"]') && $('#time-form')",
       "submitForm('#time-form', { label: 'Chapitre 1' });"},
      {"a fact about her", "text('#bible-times').includes('Chapitre 1') && $('#fact-form')",
       "submitForm('#fact-form', { key: 'métier', value: 'gardienne' });"},
      {"its page", "text('#bible-facts').includes('métier = gardienne')",
       "click('button[aria-label=\"Ouvrir la page de Marie\"]');"},
      {"edit it",
       "$('#entity-edit') && text('#entity-mentions').includes('dans ce document') && text('#entity-facts').includes('métier = gardienne')",
       "const f = $('#entity-edit'); f.elements.name.value = 'Marie Le Gall'; f.elements.description.value = 'La gardienne du phare.';"
       "$$('#entity-edit .swatch')[3].click(); setTimeout(() => f.requestSubmit(), 50);"},
      {"edited", "text('#entity-edit .ok') === 'Enregistré.' && text('h2.entity-title').includes('Marie Le Gall')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-bible-entity.png")},
      {"delete it", "true", "click('#entity-back');"},
      {"deleted", "$('button[aria-label=\"Supprimer Marie Le Gall\"]')",
       "click('button[aria-label=\"Supprimer Marie Le Gall\"]');"},
      {"among the deleted",
       "text('#deleted-entities-toggle') === '1 entité supprimée' && !text('#bible-entities ul').includes('Marie')",
       "click('#deleted-entities-toggle');"},
      {"restore it", "$('[data-restore=\"Marie Le Gall\"]')", "click('[data-restore=\"Marie Le Gall\"]');"},
      {"restored", "!$('#deleted-entities') && text('#bible-entities ul').includes('Marie Le Gall')", ""},
      // Spreadsheets: versions renamed and deleted, a declination, notes and tasks, rename and delete.
      {"spreadsheets", "true", "click('#nav-celva');"},
      {"a new spreadsheet", "$('#sheet-new-name')",
       "input('#sheet-new-name', 'Budget'); setTimeout(() => click('#sheet-create'), 50);"},
      {"its versions", "text('#sheet-title') === 'Budget' && !$('.busy')", "click('#sheet-versions-toggle');"},
      {"a version", "$('#sheet-version-label')",
       "input('#sheet-version-label', 'Budget de départ'); setTimeout(() => click('#sheet-version-create'), 50);"},
      {"a second one", "text('#sheet-versions').includes('Budget de départ')",
       "input('#sheet-version-label', 'Essai'); setTimeout(() => click('#sheet-version-create'), 50);"},
      {"rename the first", "text('#sheet-versions').includes('Essai')",
       "$$('#sheet-versions li').find((li) => li.textContent.includes('Budget de départ')).querySelector('[data-act=rename]').click();"},
      {"its new name", "$('#sheet-versions form.rename')",
       "submitForm('#sheet-versions form.rename', { label: 'Budget initial' });"},
      {"delete the second", "text('#sheet-versions').includes('Budget initial') && !$('#sheet-versions form.rename')",
       "$$('#sheet-versions li').find((li) => li.textContent.includes('Essai')).querySelector('[data-act=delete]').click();"},
      {"asked first", "text('#sheet-versions').includes('Supprimer la version «\\u00a0Essai\\u00a0»\\u202f?')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-versions.png")},
      {"deleted for good", "true", "click('#sheet-versions [data-act=delete-yes]');"},
      {"one version left",
       "!text('#sheet-versions').includes('Essai') && text('#sheet-versions').includes('Budget initial')",
       "submitForm('#lineage-celva form', { audience: 'Conseil' });"},
      {"the declination", "text('#sheet-title') === 'Budget — Conseil' && !$('.busy')",
       "click('#sheet-links-toggle');"},
      {"its notes and tasks", "$('#sheet-links #tasks-here form')",
       "submitForm('#sheet-links #tasks-here form', { title: 'Relancer la banque' });"},
      {"a task from here",
       "text('#sheet-links #tasks-here ul').includes('Relancer la banque') && text('#tasks-here-count') === '1 tâche'",
       "$('[data-cell=B2]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));"},
      {"the cell B2's own",
       "text('#cell-links-title') === 'Cellule B2 de «\\u00a0Feuille 1\\u00a0»' && !$('#cell-tasks-here-count') && text('#cell-tasks-here').includes('Aucune tâche ne part d\\'ici.')",
       "submitForm('#cell-tasks-here form', { title: 'Vérifier le total' });"},
      {"a task from the cell, marked in the grid",
       "text('#cell-tasks-here ul').includes('Vérifier le total') && text('#cell-tasks-here-count') === '1 tâche' && "
       "$('[data-cell=B2]').classList.contains('has-tasks') && !$('[data-cell=B3]').classList.contains('has-tasks')",
       "$('#cell-links-title').scrollIntoView(); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-links.png")},
      {"a row inserted above", "true",
       "$('[data-cell=A1]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true })); setTimeout(() => click('#row-insert'), 50);"},
      {"the task follows its cell",
       "$('[data-cell=B3]') && $('[data-cell=B3]').classList.contains('has-tasks') && !$('[data-cell=B2]').classList.contains('has-tasks')",
       "$('[data-cell=B3]').dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));"},
      {"beside B3 now",
       "text('#cell-links-title') === 'Cellule B3 de «\\u00a0Feuille 1\\u00a0»' && text('#cell-tasks-here ul').includes('Vérifier le total')",
       ""},
      {"the list", "true", "$$('#sheet-view button').find((b) => b.textContent.includes('Classeurs')).click();"},
      {"both, with their versions and tasks",
       "$('[data-spreadsheet=\"Budget — Conseil\"]') && text('[data-spreadsheet=\"Budget — Conseil\"]').includes('1 tâche') && "
       "text('[data-spreadsheet=\"Budget\"]').includes('jalon «\\u00a0Budget initial\\u00a0»')",
       "$('[data-spreadsheet=\"Budget\"] [data-act=rename]').click();"},
      {"renamed", "$('[data-spreadsheet=\"Budget\"] form.rename')",
       "submitForm('[data-spreadsheet=\"Budget\"] form.rename', { name: 'Budget 2027' });"},
      {"delete the declination", "$('[data-spreadsheet=\"Budget 2027\"]')",
       "$('[data-spreadsheet=\"Budget — Conseil\"] [data-act=delete]').click();"},
      {"asked first",
       "text('[data-spreadsheet=\"Budget — Conseil\"] .confirm').includes('Supprimer définitivement le classeur')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-sheets-delete.png")},
      {"deleted", "true", "$('[data-spreadsheet=\"Budget — Conseil\"] [data-act=delete-yes]').click();"},
      {"gone, its tasks told",
       "!$('[data-spreadsheet=\"Budget — Conseil\"]') && $('[data-spreadsheet=\"Budget 2027\"]')",
       "core('cmd_plan_action_list_actions', { request: { limit: 50 } }).then((p) => Promise.all(['Relancer la banque', 'Vérifier le total'].map((t) => "
       "core('cmd_plan_action_list_sources_for_action', { actionId: p.actions.find((a) => a.title === t).id })))).then((s) => "
       "{ window.__gone = s.every((l) => l[0].source_removed_at !== null); });"},
      {"shown as removed on both tasks, the sheet's and the cell's", "window.__gone === true", ""},
      // Slide decks: versions renamed and deleted, a declination.
      {"slide decks", "true", "click('#nav-slidra');"},
      {"a new deck", "$('#deck-new')", "click('#deck-new');"},
      {"its title", "$('#slide-title') && $('#deck-name')",
       "input('#deck-name', 'Visite du phare'); typeIn('#slide-title', 'Visite du phare'); click('#deck-versions-toggle');"},
      {"a version", "text('#deck-save-state') === 'Enregistré'",
       "input('.decks-versions form input', 'Brouillon'); setTimeout(() => click('#deck-version'), 50);"},
      {"another", "text('#deck-versions').includes('Brouillon')",
       "input('.decks-versions form input', 'À jeter'); setTimeout(() => click('#deck-version'), 50);"},
      {"rename the first", "text('#deck-versions').includes('À jeter')",
       "$$('#deck-versions li').find((li) => li.textContent.includes('Brouillon')).querySelector('[data-act=rename]').click();"},
      {"its name", "$('#deck-versions form.rename')",
       "submitForm('#deck-versions form.rename', { label: 'Pour la mairie' });"},
      {"delete the other", "text('#deck-versions').includes('Pour la mairie') && !$('#deck-versions form.rename')",
       "$$('#deck-versions li').find((li) => li.textContent.includes('À jeter')).querySelector('[data-act=delete]').click();"},
      {"confirmed", "$('#deck-versions [data-act=delete-yes]')", "click('#deck-versions [data-act=delete-yes]');"},
      {"gone", "!text('#deck-versions').includes('À jeter') && text('#deck-versions').includes('Pour la mairie')",
       "submitForm('#lineage-deck form', { audience: 'Écoles' });"},
      {"the declination open",
       "$('#deck-name') && $('#deck-name').value === 'Visite du phare — Écoles' && text('.lineage-origin').includes('«\\u00a0Visite du phare\\u00a0»')",
       ""},
      // The imported event: its notes and tasks beside its editor; deleting it tells its tasks.
      {"calendar", "true", "click('#nav-dayra');"},
      {"the imported event", "$$('#cal-month .cal-event').some((b) => b.textContent.includes('Sortie en mer'))",
       "$$('#cal-month .cal-event').find((b) => b.textContent.includes('Sortie en mer')).click();"},
      {"a task from it", "$('#cal-editor') && $('#cal-links #tasks-here form')",
       "submitForm('#cal-links #tasks-here form', { title: 'Préparer le bateau' });"},
      {"a note linked to it", "text('#cal-links #tasks-here ul').includes('Préparer le bateau')",
       "input('#cal-links input.link-note', 'phare');"},
      {"link it", "$$('#cal-links .link-hits button').some((b) => b.textContent === 'Le phare')",
       "$$('#cal-links .link-hits button').find((b) => b.textContent === 'Le phare').click();"},
      {"beside the event", "$$('#cal-links #notes-here li button').some((b) => b.textContent === 'Le phare')",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-calendar-links.png")},
      {"delete the event", "true", "window.confirm = () => true; click('#cal-delete');"},
      {"deleted",
       "!$('#cal-editor') && !$$('#cal-month .cal-event').some((b) => b.textContent.includes('Sortie en mer'))",
       "core('cmd_plan_action_list_actions', { request: { limit: 50 } }).then((p) => core('cmd_plan_action_list_sources_for_action', "
       "{ actionId: p.actions.find((a) => a.title === 'Préparer le bateau').id })).then((s) => { window.__eventGone = s[0].source_removed_at !== null; });"},
      {"removed on its task", "window.__eventGone === true", ""},
      // The note sees what it is linked to elsewhere.
      {"the note's other links", "true", "click('#nav-nuvra');"},
      {"open it", "$$('.note-list button').some((b) => b.textContent.includes('Le phare'))",
       "$$('.note-list button').find((b) => b.textContent.includes('Le phare')).click();"},
      {"the document and the gone event beside it",
       "text('#bridges').includes('Rapport annuel') && text('#other-bridges').includes('Sortie en mer (supprimé)')",
       ""},
      // Files: the first-launch step, the home folder, a file's tasks, the flat view's columns.
      {"files", "true", "click('#nav-filra');"},
      {"the first launch", "$('#files-welcome')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-welcome.png")},
      {"begin", "true", "click('#files-welcome-start');"},
      {"the home folder", "!$('#files-welcome') && $('#files-home')", "click('#files-home');"},
      {"its files", "$('.frow[data-path$=\"/Documents\"]')",
       "$('.frow[data-path$=\"/Documents\"]').dispatchEvent(new MouseEvent('dblclick', { bubbles: true }));"},
      {"the contract", "$('.frow[data-path$=\"/contrat.pdf\"]')", "$('.frow[data-path$=\"/contrat.pdf\"]').click();"},
      {"a task from the PDF", "$('.files-detail #tasks-here form')",
       "submitForm('.files-detail #tasks-here form', { title: 'Signer le contrat' });"},
      {"counted in the list", "text('.files-detail #tasks-here ul').includes('Signer le contrat')", ""},
      {"one task beside the file", "text('.frow[data-path$=\"/contrat.pdf\"] .ftasks') === '1 tâche'",
       "click('#files-cat-documents');"},
      {"the documents' columns", "$('#files-columns') && $('#files-columns input[data-column=extension]')",
       "click('#files-columns input[data-column=extension]'); setTimeout(() => click('#files-columns input[data-column=size]'), 300);"},
      {"chosen",
       "$('#files-columns input[data-column=extension]').checked && !$('#files-columns input[data-column=size]').checked",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-files-columns.png")},
      {"kept after a reload", "true", "location.reload();"},
      {"still chosen", "$('#files-cat-documents')", "click('#files-cat-documents');"},
      {"the same columns",
       "$('#files-columns') && $('#files-columns input[data-column=extension]').checked && "
       "!$('#files-columns input[data-column=size]').checked && !$('#files-welcome')",
       ""},
      // Settings: the data folder's diagnostics, the log folder, a mail to the support.
      {"settings", "true", "click('#nav-settings');"},
      {"the diagnostics",
       "text('#diagnostics-schema').startsWith('à jour (version') && text('#diagnostics-logs').endsWith('/journaux')",
       "$('#diagnostics-panel').scrollIntoView(); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-diagnostics.png")},
      {"open the log folder", "true", "click('#diagnostics-open-logs');"},
      {"handed to the desktop", "!text('#diagnostics-panel .error')", "", opened_outside_has("/journaux")},
      {"write to the support", "true", "click('#diagnostics-support');"},
      {"a mail drafted", "!text('#diagnostics-panel .error')", "", opened_outside_has("mailto:")},
  };
}

// Given to the application by main and called with its start data. The result of run_gui is passed
// on unchanged.
int runner(vx::app::ShellStart& start) {
  // Static, so the walk outlives this call's locals and the pointer below stays valid for the
  // callbacks. It is built on the first call, by which time main has filled g_out and g_home; a
  // global object would be built before main and see both empty.
  static vx::walk::Walk walk(steps(), g_out, 2400);
  // Must be set before run_gui, whose callback starts the walk through this pointer without
  // capturing anything.
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

// The order matters here: arguments and display are checked before anything is created, then the
// home folder, its files and the environment are prepared, and only then does the application
// start, because it and the processes it launches inherit that environment.
int main(int argc, char** argv) {
  // A missing folder returns 2, apart from the 1 of a failed walk and the 77 of a skipped one.
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_reach <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // A DISPLAY that is set but empty counts as none. Leaving here means that a skipped run creates
  // neither the output folder nor a temporary home.
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  // Resolved against the folder the command was started from, so the pictures go to the same place
  // even if the working folder changes later.
  g_out = std::filesystem::absolute(argv[1]).string();
  // An existing folder is accepted. This form throws when the folder cannot be made, which ends
  // the program before a temporary home exists.
  std::filesystem::create_directories(g_out);
  // An array and not a pointer to a literal, because mkdtemp writes the chosen letters over the
  // six X in place.
  char tmpl[] = "/tmp/vx-walkthrough-reach-XXXXXX";
  // The result points into tmpl, so it is not to be freed and stays valid until main returns, for
  // the removal at the end as well. The folder is new and open to its owner only, so two runs at
  // once do not share one.
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  // Needed from here on: the files written below and the steps that start a second process or read
  // the handed-over addresses all build their paths from it.
  g_home = home;
  vx::walk::use_private_home(home);
  // A folder of the user's documents, for the file manager.
  std::filesystem::create_directories(g_home + "/Documents");
  // The files part of the walk opens Documents, finds this row by the end of its path,
  // "/contrat.pdf", and attaches a task to it. Its name must therefore stay in step with those
  // selectors.
  if (!write_file(g_home + "/Documents/contrat.pdf", tiny_pdf("Contrat de gardiennage"))) return 1;
  if (!write_file(g_home + "/Documents/notes.txt", "Relire le contrat.\n")) return 1;
  // What the application hands to the desktop (xdg-open) is written down instead of opened.
  {
    const std::string bin = g_home + "/bin";
    std::filesystem::create_directories(bin);
    // Each call appends its first argument as one line, so earlier addresses are kept. printf with
    // %s writes the address as it stands, even with a backslash or a leading dash. The file name
    // is the one opened_outside reads, and the two must change together.
    if (!write_file(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> \"" + g_home + "/opened-outside.txt\"\n"))
      return 1;
    // fopen creates files without the execute permission, and a file without it is passed over
    // when PATH is searched, so the real xdg-open would be started instead.
    std::filesystem::permissions(bin + "/xdg-open", std::filesystem::perms::owner_all);
    const char* path = std::getenv("PATH");
    // The folder goes in front so that this xdg-open is found before the system's, while the rest
    // of PATH stays usable. If PATH is unset, the usual two folders take its place. It has to be
    // set before the application starts, since child processes get their copy from it.
    setenv("PATH", (bin + ":" + (path ? path : "/usr/bin:/bin")).c_str(), 1);
  }
  // The session's locale says nothing of French: the interface must not depend on it.
  setenv("LANG", "C.UTF-8", 1);
  // LC_ALL takes precedence over LANG, so a value inherited from the caller would cancel the
  // setting above.
  unsetenv("LC_ALL");
  // gettext takes its list of preferred languages from this variable, so a French entry in the
  // caller's session could make the walk pass with help from outside. The calendar step then
  // expects navigator.language to be fr-FR and 19 December 2026 to read 19/12/2026.
  unsetenv("LANGUAGE");
  // Must come before run, which receives no reference to the shell itself.
  vx::app::register_gui_shell(&runner);
  // Only the program's name is passed on, so the output folder is not taken for a file to open.
  // The closing null follows the convention for argv and is not part of the count of 1.
  char* args[] = {argv[0], nullptr};
  // The home folder is still in use until this returns, so its removal has to wait; the value
  // becomes the program's exit code.
  int rc = vx::app::run(1, args);
  std::error_code ec;
  // The form with an error code does not throw, and `ec` is left unread on purpose of the result:
  // a leftover folder changes neither a pass nor a failure. The pictures are in the output folder
  // and remain.
  std::filesystem::remove_all(home, ec);
  return rc;
}
