// Drives the real interface in the real application under a display for the calendars on
// servers: a published calendar subscribed to by its address (https on 127.0.0.1), a CalDAV
// account added on a Radicale of the test's own and its calendar chosen, shown beside the local
// one in their colours with a due task in the week, and an invitation from that calendar
// accepted. Saves a PNG of each.
//
//   shell_ui_walkthrough_calendar_servers <out-folder>
//
// Runs against a fresh temporary home folder; exits 0 once every step passed, 1 on any failure or
// after its time, 77 (skipped) without a display.

#include <gtk/gtk.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/startup.hpp"
#include "radicale_server.hpp"
#include "shell/runner.hpp"
#include "support/https_server.hpp"
#include "walk.hpp"

namespace {

namespace fs = std::filesystem;
using vx::shell::GuiShell;
using vx::walk::Step;

// The globals down to g_server are filled before steps() reads them: main sets the out folder and
// the two addresses before the application runs, and runner sets g_walk.
std::string g_out;
vx::walk::Walk* g_walk = nullptr;
std::string g_subscription;
std::string g_server;

// Goes twice into the account form's script between single quotes, without js_string, so it must
// hold no quote or backslash.
constexpr const char* kPassword = "agenda-partage-7";

// The returned function keeps only the file name and looks g_walk up when called, because the
// steps are built while g_walk is still null.
std::function<bool(GuiShell&)> shot(const char* file) {
  return [file](GuiShell& s) { return g_walk->shot(s, file); };
}

// Today's date as iCalendar writes it (UTC), so that the week shown holds what is made.
std::string today() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  gmtime_r(&now, &t);
  // Eight digits and the terminator need 9 bytes, as in "20260314".
  char buf[16];
  std::strftime(buf, sizeof buf, "%Y%m%d", &t);
  return buf;
}

// The body must end in CRLF, or END:VCALENDAR would be joined to its last line.
std::string ics(const std::string& body) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//walk//EN\r\n" + body + "END:VCALENDAR\r\n";
}

// Each step holds a name, a condition in the page's JavaScript, a script and, for some, a native
// action. Most conditions check what the step before brought about: the calendar list must reach 2
// entries once subscribed, then 3 once the CalDAV calendar is chosen. Before a picture, one step
// calls paint() and the next requires window.__painted === 1.
std::vector<Step> steps() {
  const std::string signed_in = "h1().startsWith('Bonjour') && !$('form input[type=password]')";
  // Joins the text of the events on show into one string, so that a single includes() finds a
  // title whichever event carries it.
  const std::string chips = "$$('.cal-event').map((b) => b.textContent).join('|')";
  return {
      {"account form", "h1() === 'Bienvenue'",
       "submitForm('form', { displayName: 'Camille Martin', email: 'camille@example.org', password: '" +
           std::string(kPassword) + "', confirm: '" + kPassword + "' });"},
      {"the phrase noted", "h1() === 'Votre phrase de récupération' && $$('.phrase .w').length === 24",
       "click('#noted');"},
      {"on to the home page", "!$('#phrase-continue').disabled", "click('#phrase-continue');"},
      {"the calendar", signed_in, "click('#nav-dayra');"},
      {"the week", "h1() === 'Agenda' && $('#cal-add-subscription')", "click('#cal-view-week');"},
      {"subscribe", "$('#cal-week')", "click('#cal-add-subscription');"},
      {"its address", "$('#cal-sub-url')", "input('#cal-sub-url', " + vx::walk::js_string(g_subscription) + ");"},
      {"subscribed", "$('#cal-sub-url').value.length > 0", "click('#cal-sub-ok');"},
      {"a CalDAV account", "$$('#cal-calendars li').length === 2", "click('#cal-add-account');"},
      {"its server", "$('#cal-dav-server')",
       "input('#cal-dav-server', " + vx::walk::js_string(g_server) +
           "); input('#cal-dav-user', 'camille'); "
           "input('#cal-dav-password', " +
           vx::walk::js_string(vx::test::RadicaleServer::kPassword) + ");"},
      {"connect", "$('#cal-dav-password').value.length > 0", "click('#cal-dav-ok');"},
      {"its calendars offered", "$('#cal-choose')", "paint();"},
      {"their picture", "window.__painted === 1", "", shot("screenshot-calendar-caldav-account.png")},
      {"chosen and synchronised", "true", "click('#cal-choose-ok');"},
      {"beside the local one, with the due task",
       "$$('#cal-calendars li').length === 3 && " + chips + ".includes('Revue') && " + chips +
           ".includes('Tâche\\u00a0: Rendre le rapport') && " + chips + ".includes('Marché de Noël')",
       "paint();"},
      {"their picture", "window.__painted === 1", "", shot("screenshot-calendar-servers.png")},
      {"the invitation", "true", "$$('.cal-event').find((b) => b.textContent.includes('Revue')).click();"},
      {"its people", "$('#cal-people') && $('[data-answer=ACCEPTED]')", "$('[data-answer=ACCEPTED]').click();"},
      {"answered", "!$('#cal-editor')", "$$('.cal-event').find((b) => b.textContent.includes('Revue')).click();"},
      {"accepted", "text('#cal-people').includes('Camille — accepte')", "paint();"},
      {"its picture", "window.__painted === 1", "", shot("screenshot-calendar-invitation.png")},
  };
}

int runner(vx::app::ShellStart& start) {
  // Built on the first call, after main has filled the globals that steps() copies into its
  // scripts. Being static, it outlives this function, so g_walk stays valid.
  static vx::walk::Walk walk(steps(), g_out, 1500);
  g_walk = &walk;
  return vx::shell::run_gui(start, [](GuiShell& s) { g_walk->start(s); });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: shell_ui_walkthrough_calendar_servers <out-folder>\n");
    return 2;
  }
  const char* display = std::getenv("DISPLAY");
  // An empty DISPLAY counts as none.
  if (!display || !*display) {
    std::fprintf(stderr, "walkthrough: no display, skipped\n");
    return 77;
  }
  // Made absolute so that the pictures still land there if the working directory changes.
  g_out = fs::absolute(argv[1]).string();
  fs::create_directories(g_out);
  // mkdtemp writes the final name over the X's, so this must be a writable array. home points into
  // it and is used until the folder is removed.
  char tmpl[] = "/tmp/vx-walkthrough-calservers-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 1;
  vx::walk::use_private_home(home);

  // Taken once, so the event, the meeting and the task share one date even if midnight passes
  // during the set-up.
  const std::string day = today();
  vx::test::HttpsServer published;
  published.route(
      "/marches.ics",
      {200,
       ics("X-WR-CALNAME:Marchés\r\nBEGIN:VEVENT\r\nUID:marche@walk\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + day +
           "T120000Z\r\nDTEND:" + day + "T133000Z\r\nSUMMARY:Marché de Noël\r\nEND:VEVENT\r\n"),
       {{"ETag", "\"1\""}}});
  g_subscription = "webcal" + published.url("/marches.ics").substr(5);
  // Set before the application starts, so that it is already in the environment when the
  // subscription is fetched.
  setenv("VALTRIX_TEST_EXTRA_CA_FILE", published.ca_file().c_str(), 1);

  vx::test::RadicaleServer radicale;
  g_server = radicale.url();
  const std::string calendar = radicale.peer({"make-calendar", "bureau"});
  const std::string file = std::string(home) + "/put.ics";
  // The temporary stream closes at the end of the statement, so the file is complete before it is
  // put. Camille starts at NEEDS-ACTION, which the walk later turns into "accepte".
  std::ofstream(file) << ics(
      "BEGIN:VEVENT\r\nUID:revue@walk\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:" + day + "T090000Z\r\nDTEND:" + day +
      "T100000Z\r\nSUMMARY:Revue de projet\r\nORGANIZER;CN=Alix Dupont:mailto:alix@example.org\r\n"
      "ATTENDEE;CN=Camille;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:camille\r\n"
      "ATTENDEE;CN=Sam;PARTSTAT=ACCEPTED:mailto:sam@example.org\r\nEND:VEVENT\r\n");
  radicale.peer({"put", calendar, file});
  // Reuses the same path and truncates it, so the meeting has to be put first.
  std::ofstream(file) << ics("BEGIN:VTODO\r\nUID:rapport@walk\r\nDTSTAMP:20260101T000000Z\r\nDUE:" + day +
                             "T160000Z\r\nSUMMARY:Rendre le rapport\r\nEND:VTODO\r\n");
  radicale.peer({"put", calendar, file});

  setenv("LANG", "C.UTF-8", 1);
  vx::app::register_gui_shell(&runner);
  // The out folder is not passed on: the application sees only its own name.
  char* args[] = {argv[0], nullptr};
  int rc = vx::app::run(1, args);
  // With an error code, a failed removal neither throws nor changes the exit status.
  std::error_code ec;
  fs::remove_all(home, ec);
  return rc;
}
