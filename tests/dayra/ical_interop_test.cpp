// Files as other calendar programs write them (after RFC 5545's own examples): moved and
// cancelled occurrences, EXDATE with TZID, DURATION, a zone defined only in the file, a Windows
// zone name, a task, and the same file imported twice. What we list must be what
// python3-recurring-ical-events reads in the file; our export of it must read back the same by
// recurring-ical-events and by ical.js.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "calendar_fixture.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/ical/transfer.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "plan_action/plan_action.hpp"

namespace vx::dayra::test {
namespace {

namespace fs = std::filesystem;

// Puts one calendar file through import, listing and export and compares the occurrences at each
// stage with those found by two independent readers, one run by Python and one by node. Each side
// is reduced to sorted pairs of title and start in milliseconds, so the comparison does not depend
// on output order. The first test starts from a foreign file, imports it twice, exports it and
// imports the export into a second database. The second starts from a series created through the
// calendar's own functions and checks its export in the same way.
constexpr std::int64_t kDay = 86'400'000;

// Midnight UTC of a civil date, in milliseconds; the tests add hours to it for times of day.
std::int64_t utc(std::int64_t y, int m, int d) { return days_from_civil(y, m, d) * kDay; }

// A macro because its text has to join the neighbouring string literals at compile time, which a
// constant could not do. Each start is local time under the offset before the change: 03:00 at
// +0200 and 02:00 at +0100 are both 01:00Z.
#define EU_RULES                                \
  "BEGIN:STANDARD\r\n"                          \
  "DTSTART:19701025T030000\r\n"                 \
  "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\n" \
  "TZOFFSETFROM:+0200\r\n"                      \
  "TZOFFSETTO:+0100\r\n"                        \
  "END:STANDARD\r\n"                            \
  "BEGIN:DAYLIGHT\r\n"                          \
  "DTSTART:19700329T020000\r\n"                 \
  "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU\r\n"  \
  "TZOFFSETFROM:+0100\r\n"                      \
  "TZOFFSETTO:+0200\r\n"                        \
  "END:DAYLIGHT\r\n"

// Between 1 March and 1 May the rules give 22 occurrences: 7 of the weekly series (18 March
// excluded, 15 April cancelled, 6 May outside), 8 daily, 6 on Wednesdays and 1 in New York. The
// daily series crosses 31 March, so 08:30 goes from 07:30Z to 06:30Z. UNTIL at 16:00Z still admits
// 24 April, 17:00 in Paris being 15:00Z. The New York EXDATE is given in UTC and must match 11:00
// local on 9 April.
const char* const kClientFile =
    "BEGIN:VCALENDAR\r\n"
    "VERSION:2.0\r\n"
    "PRODID:-//Example Corp.//Client 1.0//EN\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Paris (zone du fichier)\r\n" EU_RULES
    "END:VTIMEZONE\r\n"
    "BEGIN:VTIMEZONE\r\n"
    "TZID:Romance Standard Time\r\n" EU_RULES
    "END:VTIMEZONE\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:weekly-team@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Europe/Paris:20240304T090000\r\n"
    "DTEND;TZID=Europe/Paris:20240304T100000\r\n"
    "RRULE:FREQ=WEEKLY;COUNT=10\r\n"
    "EXDATE;TZID=Europe/Paris:20240318T090000\r\n"
    "SUMMARY:Équipe\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:weekly-team@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "RECURRENCE-ID;TZID=Europe/Paris:20240408T090000\r\n"
    "DTSTART;TZID=Europe/Paris:20240408T140000\r\n"
    "DTEND;TZID=Europe/Paris:20240408T150000\r\n"
    "SUMMARY:Équipe déplacée\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:weekly-team@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "RECURRENCE-ID;TZID=Europe/Paris:20240415T090000\r\n"
    "DTSTART;TZID=Europe/Paris:20240415T090000\r\n"
    "DTEND;TZID=Europe/Paris:20240415T100000\r\n"
    "STATUS:CANCELLED\r\n"
    "SUMMARY:Équipe\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:daily-custom@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Paris (zone du fichier):20240326T083000\r\n"
    "DURATION:PT1H30M\r\n"
    "RRULE:FREQ=DAILY;COUNT=8\r\n"
    "SUMMARY:Point quotidien\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:outlook-1@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=Romance Standard Time:20240320T170000\r\n"
    "DTEND;TZID=Romance Standard Time:20240320T180000\r\n"
    "RRULE:FREQ=WEEKLY;BYDAY=WE;UNTIL=20240424T160000Z\r\n"
    "SUMMARY:Outlook\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VEVENT\r\n"
    "UID:ny-monthly@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "DTSTART;TZID=America/New_York:20240213T110000\r\n"
    "DTEND;TZID=America/New_York:20240213T120000\r\n"
    "RRULE:FREQ=MONTHLY;BYDAY=2TU;COUNT=4\r\n"
    "EXDATE:20240409T150000Z\r\n"
    "SUMMARY:New York\r\n"
    "END:VEVENT\r\n"
    "BEGIN:VTODO\r\n"
    "UID:todo-1@example.com\r\n"
    "DTSTAMP:20240101T000000Z\r\n"
    "SUMMARY:Envoyer le rapport\r\n"
    "DESCRIPTION:Le rapport du trimestre\r\n"
    "DUE;VALUE=DATE:20240412\r\n"
    "STATUS:IN-PROCESS\r\n"
    "PRIORITY:1\r\n"
    "CATEGORIES:Travail,Urgent\r\n"
    "END:VTODO\r\n"
    "END:VCALENDAR\r\n";

using Pairs = std::vector<std::pair<std::string, std::int64_t>>;

// The exit status is not looked at here: a command that fails is noticed by pairs_of, when its
// output is not a JSON array.
std::string run(const std::string& cmd) {
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

// Expects an array of [title, start] rows. Anything else is reported with the full text and gives
// an empty list; since both callers redirect standard error into the output, that text includes
// the script's own error message, and a mere warning there also spoils the parse.
Pairs pairs_of(const std::string& json_text) {
  Pairs out;
  auto j = parse_json(json_text);
  if (!j || !j->is_array()) {
    ADD_FAILURE() << json_text;
    return out;
  }
  for (const auto& p : *j) out.emplace_back(p[0].get<std::string>(), p[1].get<std::int64_t>());
  // Ordered by start, then title, so that occurrences starting together have one fixed order
  // whichever reader produced them. ours and the round trip below must sort by the same key.
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
  return out;
}

Pairs by_recurring_ical_events(const fs::path& file, std::int64_t from, std::int64_t to) {
  const std::string script = std::string(VALTRIX_SOURCE_DIR) + "/tests/dayra/ical_reference.py";
  return pairs_of(run("/usr/bin/python3 '" + script + "' '" + file.string() + "' " + std::to_string(from) + " " +
                      std::to_string(to) + " 2>&1"));
}

// ical.js: the zones of the file registered, each series with its moved occurrences related to it.
Pairs by_ical_js(const fs::path& dir, const fs::path& file, std::int64_t from, std::int64_t to) {
  const fs::path script = dir / "occurrences.cjs";
  // The temporary stream is closed at the end of this statement, so the script is complete on disk
  // before node runs it. Its loop walks the scheduled times and stops a day after the window's
  // end: the margin catches an occurrence moved back into the window by up to a day, and the stop
  // ends a rule without COUNT or UNTIL. Starts are kept when lo <= s < hi.
  std::ofstream(script) << R"JS(
const ICAL = require(process.argv[2]);
const cal = new ICAL.Component(ICAL.parse(require('fs').readFileSync(process.argv[3], 'utf8')));
for (const tz of cal.getAllSubcomponents('vtimezone')) ICAL.TimezoneService.register(tz);
const lo = Number(process.argv[4]), hi = Number(process.argv[5]);
const events = cal.getAllSubcomponents('vevent').map((v) => new ICAL.Event(v));
const masters = events.filter((e) => !e.isRecurrenceException());
for (const ex of events.filter((e) => e.isRecurrenceException())) {
  const m = masters.find((x) => x.uid === ex.uid);
  if (m) m.relateException(ex);
}
const out = [];
for (const m of masters) {
  if (!m.isRecurring()) {
    const s = m.startDate.toJSDate().getTime();
    if (s >= lo && s < hi) out.push([m.summary, s]);
    continue;
  }
  const it = m.iterator();
  for (let t = it.next(); t; t = it.next()) {
    if (t.toJSDate().getTime() >= hi + 86400000) break;
    const d = m.getOccurrenceDetails(t);
    const s = d.startDate.toJSDate().getTime();
    if (s >= lo && s < hi) out.push([d.item.summary, s]);
  }
}
process.stdout.write(JSON.stringify(out));
)JS";
  // The arguments follow the order the script reads them in: library, calendar file, then the two
  // ends of the window in milliseconds.
  const std::string library = std::string(VALTRIX_SOURCE_DIR) + "/third_party/npm/icaljs/dist/ical.es5.cjs";
  return pairs_of(run("node '" + script.string() + "' '" + library + "' '" + file.string() + "' " +
                      std::to_string(from) + " " + std::to_string(to) + " 2>&1"));
}

class IcalInterop : public CalendarTest {
 protected:
  // Our side of the comparison, taken from the database. The title is the occurrence's own, so a
  // moved occurrence appears under its new name, as in the readers' lists.
  Pairs ours(std::int64_t from, std::int64_t to) {
    auto l = list_events(conn(), {from, to});
    EXPECT_TRUE(l);
    Pairs out;
    if (l) {
      for (const auto& o : l->occurrences) out.emplace_back(o.event.title, o.occurrence_starts_at);
    }
    std::sort(out.begin(), out.end(),
              [](const auto& a, const auto& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
    return out;
  }
};

TEST_F(IcalInterop, ImportListsWhatRecurringIcalEventsReadsAndAgainUpdates) {
  const fs::path file = user_dir() / "client.ics";
  // Binary mode keeps the CRLF line ends exactly as written in the literal.
  std::ofstream(file, std::ios::binary) << kClientFile;
  const std::int64_t from = utc(2024, 3, 1), to = utc(2024, 5, 1);

  auto first = ok("cmd_dayra_import_ical", {{"inputPath", file.string()}});
  EXPECT_EQ(first["count_errors"], 0) << first.dump();
  EXPECT_EQ(first["count_conflicts"], 0) << first.dump();
  EXPECT_EQ(first["count_imported"], 6);  // four series, one moved and one cancelled occurrence
  EXPECT_EQ(first["count_tasks_imported"], 1);
  const Pairs want = by_recurring_ical_events(file, from, to);
  // Stops here if the reference is empty, since two empty lists would compare equal and prove
  // nothing.
  ASSERT_FALSE(want.empty());
  const Pairs listed = ours(from, to);
  EXPECT_EQ(listed, want);

  // The zones are kept: a file-defined zone and a Windows name are Paris's.
  EXPECT_EQ(get_event(conn(), event_id_from_uid("daily-custom@example.com")).value()->tzid, "Europe/Paris");
  // The id is computed from the UID in the file, so the event can be fetched without searching the
  // listing for it.
  EXPECT_EQ(get_event(conn(), event_id_from_uid("outlook-1@example.com")).value()->tzid, "Europe/Paris");
  auto custom = get_event(conn(), event_id_from_uid("daily-custom@example.com")).value().value();
  EXPECT_EQ(custom.ends_at - custom.starts_at, 90 * 60'000);  // DURATION:PT1H30M

  // The same file again: everything brought up to date, nothing added twice.
  auto second = ok("cmd_dayra_import_ical", {{"inputPath", file.string()}});
  EXPECT_EQ(second["count_imported"], 0) << second.dump();
  // The same six VEVENT blocks now count as updates, the moved and the cancelled occurrence
  // included.
  EXPECT_EQ(second["count_updated"], 6) << second.dump();
  EXPECT_EQ(second["count_conflicts"], 0);
  EXPECT_EQ(second["count_tasks_updated"], 1);
  EXPECT_EQ(ours(from, to), want);

  // The task, with its fields.
  auto todos = plan_action::todos_for_export(conn());
  ASSERT_TRUE(todos);
  // One task after two imports: the second brought the first one up to date. The ASSERT also
  // protects the indexing that follows.
  ASSERT_EQ(todos->size(), 1u);
  const auto& t = (*todos)[0];
  EXPECT_EQ(t.action.title, "Envoyer le rapport");
  EXPECT_EQ(t.action.description, "Le rapport du trimestre");
  // DUE is a date without a time and is held as midnight UTC of that day.
  EXPECT_EQ(t.action.due_date, utc(2024, 4, 12));
  EXPECT_EQ(t.action.status, ActionStatus::InProgress);
  EXPECT_EQ(t.action.priority, ActionPriority::Critical);
  EXPECT_EQ(t.tags, (std::vector<std::string>{"Travail", "Urgent"}));
  EXPECT_EQ(t.ical_uid, "todo-1@example.com");

  // Our export of it reads back the same by both peers, with its zones and the task.
  const fs::path out = user_dir() / "retour.ics";
  auto report = ok("cmd_dayra_export_ical", {{"outputPath", out.string()}, {"includeTasks", true}});
  std::ifstream in(out, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // The start must be written as Paris wall time with its zone, not converted to UTC; a reader
  // needs the zone to keep 09:00 after the clock change.
  EXPECT_NE(text.str().find("DTSTART;TZID=Europe/Paris:20240304T090000"), std::string::npos);
  EXPECT_NE(text.str().find("BEGIN:VTIMEZONE\r\nTZID:Europe/Paris"), std::string::npos);
  // RECURRENCE-ID names the slot the occurrence had in the series, 09:00, not the 14:00 it was
  // moved to; that is how a reader knows which one to replace.
  EXPECT_NE(text.str().find("RECURRENCE-ID;TZID=Europe/Paris:20240408T090000"), std::string::npos);
  EXPECT_NE(text.str().find("UID:weekly-team@example.com"), std::string::npos);
  EXPECT_NE(text.str().find("BEGIN:VTODO"), std::string::npos);
  // Compared with our listing, which was already found equal to the reading of the original file,
  // so the export is tied to that file too.
  EXPECT_EQ(by_recurring_ical_events(out, from, to), listed);
  EXPECT_EQ(by_ical_js(user_dir(), out, from, to), listed);

  // Imported into another calendar, the export gives the same week again.
  vx::test::DbFixture other;
  auto other_conn = other.conn();
  // The second database starts without these events, so what it lists afterwards comes from the
  // exported file.
  auto back = import_ical_file(other_conn, out.string(), storage());
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(back->count_errors, 0u);
  auto again = list_events(other_conn, {from, to});
  ASSERT_TRUE(again);
  Pairs round;
  for (const auto& o : again->occurrences) round.emplace_back(o.event.title, o.occurrence_starts_at);
  std::sort(round.begin(), round.end(),
            [](const auto& a, const auto& b) { return std::tie(a.second, a.first) < std::tie(b.second, b.first); });
  EXPECT_EQ(round, listed);
}

// A series made here, with one occurrence moved, exported and read by both peers.
TEST_F(IcalInterop, OurOwnZonedSeriesWithAMovedOccurrenceReadsBackTheSame) {
  // 1 January 2024 is a Monday, in line with BYDAY=MO, and 08:00Z is 09:00 in Paris in winter.
  EventInput in = input("Yoga", utc(2024, 1, 1) + 8 * 3'600'000, utc(2024, 1, 1) + 9 * 3'600'000);  // 09:00 Paris
  in.recurrence_rule = "FREQ=WEEKLY;BYDAY=MO";
  in.tzid = "Europe/Paris";
  // Exceptions are a JSON array of starts in milliseconds. On 1 April Paris is on summer time, so
  // the excluded 09:00 is 07:00Z, not the 08:00Z of the first occurrence.
  in.recurrence_exceptions = "[" + std::to_string(utc(2024, 4, 1) + 7 * 3'600'000) + "]";
  const Event e = make(in);
  EventInput one = input("Yoga tardif", utc(2024, 4, 15) + 12 * 3'600'000, utc(2024, 4, 15) + 13 * 3'600'000);
  // The last argument names the occurrence by its scheduled start, 07:00Z on 15 April, while the
  // input carries the new time, 12:00Z or 14:00 in Paris. ThisOnly leaves the other Mondays as
  // they were.
  ASSERT_TRUE(update_event_scoped(conn(), e.id, one, EditScope::ThisOnly, utc(2024, 4, 15) + 7 * 3'600'000));
  const std::int64_t from = utc(2024, 3, 1), to = utc(2024, 5, 1);
  const Pairs listed = ours(from, to);
  // March and April 2024 have nine Mondays from the 4th to the 29th; the excluded 1 April leaves
  // eight, the moved one still among them.
  ASSERT_EQ(listed.size(), 8u);
  const fs::path out = user_dir() / "yoga.ics";
  ok("cmd_dayra_export_ical", {{"outputPath", out.string()}});
  // The series has no end, so both readers have to be limited by the window here.
  EXPECT_EQ(by_recurring_ical_events(out, from, to), listed);
  EXPECT_EQ(by_ical_js(user_dir(), out, from, to), listed);
}

}  // namespace
}  // namespace vx::dayra::test
