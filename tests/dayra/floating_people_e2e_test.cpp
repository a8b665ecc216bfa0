// Floating times, invitations and repeating tasks through the files, end to end, each held to the
// referees: recurring-ical-events (floating times read in the zone TZ names), python3-icalendar
// (ATTENDEE, ORGANIZER, a VTODO's RRULE and VALARM).

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

// Drives a headless client through its commands and compares what it lists and exports with what
// independent iCalendar readers find in the same files. A Session gives a test its own home, zone,
// user and scratch directory; the test writes or exports a file there, then readback runs the
// Python script on it and parses the JSON it prints. Exports are checked by reading them back, so
// a value lost on the way in or out shows as a difference from the input's reading. Instants and
// durations on the client's side are in milliseconds.
constexpr std::int64_t kJan1 = 1'767'225'600'000;  // 2026-01-01T00:00:00Z
constexpr std::int64_t kDay = 86'400'000;

// Collects the command's standard output until end of file and expects exit status 0. Standard
// error is not captured, so a script's messages cannot mix with the JSON that readback parses. If
// the pipe cannot be opened the result is empty.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  EXPECT_EQ(::pclose(p), 0) << cmd;
  return out;
}

// TZ is set as a prefix of the command, so it applies to that child process and leaves the test's
// own zone alone. The extra text goes in unquoted because it may carry several arguments, such as
// the two ends of a window; the paths stand in single quotes and so must not contain one.
Json readback(const std::string& what, const std::string& file, const std::string& extra = "",
              const std::string& tz = "UTC") {
  const std::string script = std::string(VALTRIX_SOURCE_DIR) + "/tests/dayra/ical_readback.py";
  auto parsed =
      parse_json(run("TZ='" + tz + "' /usr/bin/python3 '" + script + "' " + what + " '" + file + "' " + extra));
  EXPECT_TRUE(parsed) << what;
  // A failed parse is recorded but does not stop the test: the caller gets a null Json, which is
  // why callers check a size with ASSERT before indexing.
  return parsed ? *parsed : Json();
}

class Session {
 public:
  // The client starts in a home of its own with the given TZ, then creates the user the later
  // commands run under. home_ must stay declared before client_: members are built in declaration
  // order, and client_ takes its environment from home_.
  explicit Session(const std::string& tz) : client_(home_.env({"TZ=" + tz})) {
    auto user = client_.call(
        "cmd_auth_create_user",
        Json{{"email", "f@example.org"}, {"displayName", "F"}, {"password", "un mot de passe assez long"}});
    EXPECT_TRUE(user.ok) << user.raw;
  }
  // The error of a call that must fail.
  Json call(const std::string& cmd, const Json& args) {
    auto r = client_.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd;
    return r.value;
  }
  // Records a failure with the raw reply but still returns the value, so the test goes on after a
  // refused command.
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw;
    return r.value;
  }
  TempDir dir;

 private:
  PrivateHome home_;
  HeadlessClient client_;
};

// The times have neither a final Z nor a TZID, which makes them floating. The series has 20
// Mondays from 5 January to 18 May 2026, less the excluded 12 January, so it crosses the spring
// clock change in both zones tested.
const char* kFloating =
    "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\n"
    "BEGIN:VEVENT\r\nUID:hebdo\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260105T090000\r\nDTEND:20260105T100000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=20\r\nEXDATE:20260112T090000\r\nSUMMARY:Point hebdomadaire\r\nEND:VEVENT\r\n"
    "BEGIN:VEVENT\r\nUID:unique\r\nDTSTAMP:20260101T000000Z\r\nDTSTART:20260704T183000\r\nSUMMARY:Pique-nique\r\n"
    "END:VEVENT\r\nEND:VCALENDAR\r\n";

TEST(FloatingTimes, TheUsersWallClockInEachZoneAndFloatingAgainOnExport) {
  for (const std::string tz : {"Europe/Paris", "America/New_York"}) {
    SCOPED_TRACE(tz);
    Session s(tz);
    const std::string in = s.dir / "flottant.ics";
    write_file(in, kFloating);
    auto report = s.ok("cmd_dayra_import_ical", Json{{"inputPath", in}});
    EXPECT_EQ(report["count_imported"], 2);
    // 240 days from 1 January reach past 4 July, so the window holds the whole series and the
    // picnic.
    const std::int64_t from = kJan1, to = kJan1 + 240 * kDay;
    // The script reads the file in the session's zone. 09:00 is 08:00Z in Paris in January and
    // 07:00Z after the change; in New York it is 14:00Z, then 13:00Z.
    const Json reference = readback("floating", in, std::to_string(from) + " " + std::to_string(to), tz);
    ASSERT_EQ(reference.size(), 20u);  // 19 of the series (one excluded) and the picnic
    auto listing = s.ok("cmd_dayra_list_events", Json{{"range", {{"from", from}, {"to", to}}}});
    // Rows are built in the shape the script prints and compared in order, so the listing must
    // also come in the reference's order.
    Json ours = Json::array();
    for (const auto& o : listing["occurrences"])
      ours.push_back(Json::array({o["event"]["title"], o["occurrence_starts_at"], true}));
    EXPECT_EQ(ours, reference);
    EXPECT_EQ(listing["occurrences"][0]["event"]["floating"], true);

    const std::string out = s.dir / "sortie.ics";
    s.ok("cmd_dayra_export_ical", Json{{"outputPath", out}});
    const std::string text = read_file(out);
    // The colon straight after the name and the line end straight after the digits rule out both a
    // TZID parameter and a final Z.
    EXPECT_NE(text.find("DTSTART:20260105T090000\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("EXDATE:20260112T090000\r\n"), std::string::npos) << text;
    EXPECT_EQ(readback("floating", out, std::to_string(from) + " " + std::to_string(to), tz), reference);
  }
}

TEST(Invitations, AttendeesAndOrganizerKeptAndAnAnswerWrittenBack) {
  Session s("Europe/Paris");
  const std::string in = s.dir / "invitation.ics";
  // The organizer's name contains a comma, so its CN has to be quoted in the file; an export that
  // dropped the quotes would not read back the same.
  write_file(
      in,
      "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//peer//EN\r\nMETHOD:REQUEST\r\nBEGIN:VEVENT\r\nUID:revue@ex\r\n"
      "DTSTAMP:20260101T000000Z\r\nDTSTART:20260210T090000Z\r\nDTEND:20260210T100000Z\r\nSUMMARY:Revue\r\n"
      "ORGANIZER;CN=\"Dupont, Alix\":mailto:alix@example.org\r\n"
      "ATTENDEE;CN=Camille;ROLE=REQ-PARTICIPANT;PARTSTAT=NEEDS-ACTION;RSVP=TRUE:mailto:f@example.org\r\n"
      "ATTENDEE;CN=Sam;ROLE=OPT-PARTICIPANT;PARTSTAT=ACCEPTED:mailto:sam@example.org\r\n"
      "END:VEVENT\r\nEND:VCALENDAR\r\n");
  s.ok("cmd_dayra_import_ical", Json{{"inputPath", in}});
  const Json referee = readback("people", in);
  const std::string out = s.dir / "sortie.ics";
  s.ok("cmd_dayra_export_ical", Json{{"outputPath", out}});
  EXPECT_EQ(readback("people", out), referee);
  ASSERT_EQ(referee[0]["attendees"].size(), 2u);
  EXPECT_EQ(referee[0]["organizer"]["cn"], "Dupont, Alix");

  // The event on 10 February is 40 days after 1 January, inside this window; the listing supplies
  // the id that the answer needs.
  auto listing = s.ok("cmd_dayra_list_events", Json{{"range", {{"from", kJan1}, {"to", kJan1 + 60 * kDay}}}});
  const std::string id = listing["occurrences"][0]["event"]["id"].get<std::string>();
  // The address picks out the first attendee. The second one's entry is compared whole below, so
  // the answer must not touch it.
  auto answered = s.ok("cmd_dayra_answer_invitation",
                       Json{{"id", id}, {"answer", "ACCEPTED"}, {"address", "mailto:f@example.org"}});
  EXPECT_EQ(answered["attendees"][0]["partstat"], "ACCEPTED");
  s.ok("cmd_dayra_export_ical", Json{{"outputPath", out}});
  const Json after = readback("people", out);
  EXPECT_EQ(after[0]["attendees"][0]["partstat"], "ACCEPTED");
  EXPECT_EQ(after[0]["attendees"][1], referee[0]["attendees"][1]);
}

TEST(RepeatingTasks, RuleAndReminderThroughVtodoCompletionMovesOnAndTheTrashGivesBack) {
  Session s("Europe/Paris");
  const std::int64_t due = kJan1 + 4 * kDay + 17 * 3'600'000;  // Monday 5 January, 18:00 in Paris
  auto task = s.ok("cmd_plan_action_create_action", Json{{"input",
                                                          {{"title", "Sortir les poubelles"},
                                                           {"due_date", due},
                                                           {"recurrence_rule", "FREQ=WEEKLY;COUNT=3"},
                                                           {"tzid", "Europe/Paris"},
                                                           {"reminder_minutes", 30}}}});
  const std::string id = task["id"].get<std::string>();
  const std::string out = s.dir / "taches.ics";
  // Exported before the task is completed: the file keeps COUNT=3 and the first due date, which
  // the import into the other session relies on further down.
  s.ok("cmd_dayra_export_ical", Json{{"outputPath", out}, {"includeTasks", true}});
  const Json todos = readback("todos", out);
  ASSERT_EQ(todos.size(), 1u);
  EXPECT_EQ(todos[0]["rrule"], "FREQ=WEEKLY;COUNT=3");
  EXPECT_EQ(todos[0]["due"], due);
  // The reminder of 30 minutes reads back as an offset in seconds, 30 * 60 = 1800, negative
  // because it comes before the due time.
  EXPECT_EQ(todos[0]["alarms"], Json::array({-1800}));

  // Completing one occurrence moves the task to the next, in Paris's wall clock.
  auto done = s.ok("cmd_plan_action_update_action", Json{{"id", id}, {"patch", {{"status", "done"}}}});
  EXPECT_EQ(done["status"], "todo");
  // Both dates are in winter time, so a week on the wall clock is exactly seven days of 24 hours:
  // from 5 to 12 January, 18:00 in Paris.
  EXPECT_EQ(done["due_date"], due + 7 * kDay);
  EXPECT_EQ(done["recurrence_rule"], "FREQ=WEEKLY;COUNT=2");
  EXPECT_EQ(done["completed_at"], nullptr);

  // The file read back gives the same task.
  Session other("Europe/Paris");
  // This session has a separate home, so the task it lists can come only from the copied file.
  const std::string copy = other.dir / "taches.ics";
  write_file(copy, read_file(out));
  auto imported = other.ok("cmd_dayra_import_ical", Json{{"inputPath", copy}});
  EXPECT_EQ(imported["count_tasks_imported"], 1);
  auto page = other.ok("cmd_plan_action_list_actions", Json{{"request", Json::object()}});
  ASSERT_EQ(page["actions"].size(), 1u);
  EXPECT_EQ(page["actions"][0]["recurrence_rule"], "FREQ=WEEKLY;COUNT=3");
  EXPECT_EQ(page["actions"][0]["reminder_minutes"], 30);
  EXPECT_EQ(page["actions"][0]["tzid"], "Europe/Paris");
  EXPECT_EQ(page["actions"][0]["due_date"], due);

  // The trash: deleted, listed there, brought back whole.
  s.ok("cmd_plan_action_delete_action", Json{{"id", id}});
  auto trash = s.ok("cmd_plan_action_list_trash");
  ASSERT_EQ(trash.size(), 1u);
  EXPECT_EQ(trash[0]["action"]["id"], id);
  auto back = s.ok("cmd_plan_action_restore_action", Json{{"id", id}});
  EXPECT_EQ(back["title"], "Sortir les poubelles");
  // The rule comes back as it stood at deletion, with the count already lowered by the completion,
  // not as first created.
  EXPECT_EQ(back["recurrence_rule"], "FREQ=WEEKLY;COUNT=2");
  EXPECT_TRUE(s.ok("cmd_plan_action_list_trash").empty());
}

TEST(IcalImportPaths, AnAddressOrARelativePathIsRefusedWithWhatIsExpected) {
  Session s("UTC");
  // Each message is compared in full, so a change of wording in the command must be repeated here.
  // The relative path is echoed back in its message; the two addresses share one text that points
  // to subscriptions.
  const std::pair<std::string, std::string> cases[] = {
      {"https://example.org/cal.ics",
       "une adresse n'est pas un fichier : un chemin de fichier absolu est attendu (une adresse https:// ou webcal:// "
       "s'ajoute comme abonnement)"},
      {"webcal://example.org/cal.ics",
       "une adresse n'est pas un fichier : un chemin de fichier absolu est attendu (une adresse https:// ou webcal:// "
       "s'ajoute comme abonnement)"},
      {"agenda/cal.ics", "un chemin de fichier absolu est attendu (reçu : agenda/cal.ics)"},
  };
  for (const auto& [path, message] : cases) {
    auto r = s.call("cmd_dayra_import_ical", Json{{"inputPath", path}});
    // The whole error object is compared, so an additional field would fail the test as well.
    EXPECT_EQ(r, (Json{{"kind", "InvalidInput"}, {"message", message}})) << path;
  }
}

}  // namespace
}  // namespace vx::test
