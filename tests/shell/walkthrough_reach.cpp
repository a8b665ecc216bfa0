// Drives the real interface in the real application under a display, for what a person reaches
// from the window beyond the first walk: a forgotten password replaced with the recovery phrase
// (a wrong phrase refused in French first), then a sign-in with the new password; a note found by
// a word of its body, and an older note without its plain-text copy found once the notes screen
// has brought it up to date; the web process killed under an open note and the same note back
// without a sign-in; date fields in French under LANG=C.UTF-8. Saves a PNG of each new screen.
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

std::string g_out;
std::string g_home;
vx::walk::Walk* g_walk = nullptr;

constexpr const char* kEmail = "camille@example.org";
constexpr const char* kFirstPassword = "cheval-batterie-7";
constexpr const char* kNewPassword = "phare-de-sein-2";

std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

// A one-page PDF that says `words`, with a correct cross-reference table.
std::string tiny_pdf(const std::string& words) {
  const std::string body = "BT /F1 18 Tf 20 100 Td (" + words + ") Tj ET";
  const std::vector<std::string> objs = {
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(body.size()) + " >>\nstream\n" + body + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> at;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    at.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objs[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objs.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t a : at) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", a);
    out += line;
  }
  return out + "trailer\n<< /Size " + std::to_string(objs.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
}

bool write_file(const std::string& path, const std::string& bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// `valtrix <file>` started from the user's home, as a file manager would: the running window gets it.
std::function<bool(GuiShell&)> second_start_with(const std::string& name, const std::string& bytes) {
  return [name, bytes](GuiShell&) {
    if (!write_file(g_home + "/" + name, bytes)) return false;
    gchar* argv[] = {const_cast<gchar*>(VALTRIX_EXE), const_cast<gchar*>(name.c_str()), nullptr};
    GError* err = nullptr;
    const bool ok = g_spawn_async(g_home.c_str(), argv, nullptr, G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &err);
    if (!ok) std::fprintf(stderr, "walkthrough: %s\n", err ? err->message : "spawn failed");
    if (err) g_error_free(err);
    return ok;
  };
}

bool kill_web_processes(GuiShell&) {
  const auto pids = vx::test::web_processes();
  if (pids.empty()) std::fprintf(stderr, "walkthrough: no web process found\n");
  for (pid_t p : pids) ::kill(p, SIGKILL);
  return !pids.empty();
}

std::vector<Step> steps() {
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
      {"the others pasted", "$('input[name=w1]').value === window.__phrase[0] && document.activeElement === $('input[name=w2]')",
       "const w = window.__phrase.slice(1); w[22] = w[22] === 'zoo' ? 'abandon' : 'zoo';"
       "pasteInto('input[name=w2]', w.join('\\n'));"},
      {"every word known", "$$('.phrase-inputs li.state-word').length === 24 && text('#recover-count') === '24 mots saisis sur 24'",
       "submitForm('#recover-form', { password: '" + std::string(kNewPassword) + "', confirm: '" + kNewPassword + "' });"},
      {"refused in French", "text('.error').startsWith('Cette phrase ne correspond pas à ce compte') && !$('.busy')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-recover.png")},
      {"the right last word", "true",
       "input('input[name=w24]', window.__phrase[23]);"
       "submitForm('#recover-form', { password: '" + std::string(kNewPassword) + "', confirm: '" + kNewPassword + "' });"},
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
      // A note saved the way the interface used to save them: without its plain-text copy.
      {"an older note", "true",
       "core('cmd_nuvra_create_note', { input: { title: 'Carnet de bord', content_md: 'Une **tempête** en novembre.' } })"
       ".then((n) => { window.__old = n.id; }); input('#note-search', 'tempête');"},
      {"not found by its body", "window.__old && text('#search-results').includes('Aucune note trouvée')", "location.reload();"},
      // The notes screen opens again and brings it up to date in the background.
      {"found once brought up to date", "h1() === 'Notes' && $('#note-search') && !window.__retry",
       "let k = 0; window.__retry = setInterval(() => input('#note-search', k++ % 2 ? 'tempête' : 'tempête '), 700);"},
      {"open it", "text('#search-results').includes('Carnet de bord')",
       "clearInterval(window.__retry); $$('#search-results button').find((b) => b.textContent.includes('Carnet de bord')).click();"},
      // The web process ends under the open note.
      {"kill the web process", "$('#note-title') && $('#note-title').value === 'Carnet de bord' && location.hash.startsWith('#/notes/')",
       "window.__before = 1;", kill_web_processes},
      {"the same note again, without a sign-in",
       "!window.__before && $('#note-title') && $('#note-title').value === 'Carnet de bord' && !$('form input[type=password]')", ""},
      // Dates as a French reader writes them, whatever the session's locale.
      {"calendar", "true", "click('#nav-dayra');"},
      {"a new event", "$('#cal-new')", "click('#cal-new');"},
      {"its date in French",
       "$('#cal-editor') && $('#cal-start-date') && navigator.language === 'fr-FR' && "
       "new Intl.DateTimeFormat().format(new Date(2026, 11, 19)) === '19/12/2026'",
       "input('#cal-start-date', '2026-12-19'); input('#cal-title', 'Visite du phare'); $('#cal-start-date').focus(); paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-calendar-date.png")},
      {"back to the month", "true", "$$('#cal-editor button').find((b) => b.textContent === 'Annuler').click();"},
      // Files handed over by a second start of the application.
      {"valtrix phare.pdf", "!$('#cal-editor')", "", second_start_with("phare.pdf", tiny_pdf("Le phare de Sein"))},
      {"the PDF in the viewer", "$('.pdf-page canvas') && text('.pdf-bar').includes('Page 1 sur 1') && $$('.textLayer span').length > 0",
       "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-opened-pdf.png")},
      {"close it", "true", "$$('.pdf-bar button').find((b) => b.textContent === 'Fermer').click();"},
      {"valtrix sorties.ics", "!$('.pdf-overlay')", "",
       second_start_with("sorties.ics",
                         "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Test//FR\r\nBEGIN:VEVENT\r\nUID:sortie-1@example.org\r\n"
                         "DTSTAMP:20261201T090000Z\r\nDTSTART:20261222T140000Z\r\nDTEND:20261222T160000Z\r\n"
                         "SUMMARY:Sortie en mer\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n")},
      {"asked to import it", "text('#opened-file').includes('Importer les événements de « sorties.ics »')", "click('#opened-import');"},
      {"imported", "text('#opened-report') === '« sorties.ics » : 1 événement importé.'", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-opened-ics.png")},
      {"to the calendar", "true", "click('#opened-calendar');"},
      {"the event in the month", "!$('#opened-file') && $$('#cal-month .cal-event').some((b) => b.textContent.includes('Sortie en mer'))", ""},
      {"valtrix phares.csv", "!$('#opened-file') && $('#cal-new')", "", second_start_with("phares.csv", "nom,allume\nSein,1839\nAr-Men,1881\n")},
      {"asked to add it", "text('#opened-file').includes('Ajouter « phares.csv » comme source')", "click('#opened-add-source');"},
      {"a source of the dashboard", "!$('#opened-file') && text('#dash-sources').includes('phares')", ""},
      {"valtrix lettre.docx", "true", "", second_start_with("lettre.docx", "PK")},
      {"said in French", "text('#opened-file').includes('VALTRIX n\\'ouvre pas ce type de fichier : « lettre.docx »')", "click('#opened-close');"},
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
    std::fprintf(stderr, "usage: shell_ui_walkthrough_reach <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  g_out = std::filesystem::absolute(argv[1]).string();
  std::filesystem::create_directories(g_out);
  char tmpl[] = "/tmp/vx-walkthrough-reach-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  g_home = home;
  for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    std::string dir = std::string(home) + "/" + var;
    std::filesystem::create_directories(dir);
    setenv(var, std::string(var) == "HOME" ? home : dir.c_str(), 1);
  }
  // The session's locale says nothing of French: the interface must not depend on it.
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
