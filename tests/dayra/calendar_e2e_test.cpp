// The calendar through the real executable and its headless transport: after a login, and across
// a backup and its restore. Its refusals before a session and of texts and windows are replies
// written down in tests/cases/dayra.json.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

const char* kPassword = "un mot de passe assez long";
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kMay1 = 1'714'521'600'000;  // 2024-05-01T00:00:00Z

class Session {
 public:
  explicit Session(bool logged_in, const std::string& email = "agenda@example.org",
                   std::vector<std::string> extra_env = {})
      : log_((home_.home / "stderr.log").string()), client_(home_.env(std::move(extra_env)), {}, log_) {
    if (!logged_in) return;
    auto r = client_.call("cmd_auth_create_user",
                          Json{{"email", email}, {"displayName", "Agenda"}, {"password", kPassword}});
    if (!r.ok) ADD_FAILURE() << "account creation failed: " << r.raw;
  }
  Json ok(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_TRUE(r.ok) << cmd << ": " << r.raw.substr(0, 300);
    return r.ok ? r.value : Json(nullptr);
  }
  Json err(const std::string& cmd, const Json& args = Json::object()) {
    auto r = client_.call(cmd, args);
    EXPECT_FALSE(r.ok) << cmd << " succeeded: " << r.raw.substr(0, 300);
    return r.ok ? Json(nullptr) : r.value;
  }
  Reply call(const std::string& cmd, const Json& args = Json::object()) { return client_.call(cmd, args); }
  HeadlessClient& client() { return client_; }
  std::string folder() const { return home_.tmp.path(); }
  std::string data_home() const { return home_.data_home.string(); }

  // Whether the process's log holds `text`, waiting a little for it to be written.
  bool logged(const std::string& text) {
    for (int i = 0; i < 50; ++i) {
      std::ifstream in(log_);
      std::stringstream ss;
      ss << in.rdbuf();
      if (ss.str().find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  Json create(const Json& input) { return ok("cmd_dayra_create_event", {{"input", input}}); }
  Json list(std::int64_t from, std::int64_t to) {
    return ok("cmd_dayra_list_events", {{"range", {{"from", from}, {"to", to}}}})["occurrences"];
  }

 private:
  PrivateHome home_;
  std::string log_;
  HeadlessClient client_;
};

Json event(const std::string& title, std::int64_t starts, std::int64_t ends) {
  return Json{{"title", title}, {"starts_at", starts}, {"ends_at", ends}};
}

std::vector<std::int64_t> starts(const Json& occurrences) {
  std::vector<std::int64_t> out;
  for (const auto& o : occurrences) out.push_back(o["occurrence_starts_at"].get<std::int64_t>());
  return out;
}

std::set<std::string> titles(const Json& hits) {
  std::set<std::string> out;
  for (const auto& h : hits) out.insert(h["event"]["title"].get<std::string>());
  return out;
}

// The refusals of an event's texts, times and lists, and of a window's length, are replies written
// down in tests/cases/dayra.json; the id's other written forms and a replay sent twice at once are
// here.
TEST(CalendarEndToEnd, IdsAndReplay) {
  Session s(true);
  Json long_title = event(std::string(1000, 'a'), 0, 10);
  long_title["color_hex"] = "#ABCDEF";
  auto created = s.create(long_title);
  const std::string id = created["id"];
  std::string upper = id;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::string hyphen =
      id.substr(0, 8) + "-" + id.substr(8, 4) + "-" + id.substr(12, 4) + "-" + id.substr(16, 4) + "-" + id.substr(20);
  for (const std::string& form : {upper, hyphen, "{" + hyphen + "}"}) {
    EXPECT_EQ(s.ok("cmd_dayra_get_event", {{"id", form}}), created) << form;
  }
  EXPECT_EQ(s.err("cmd_dayra_get_event", {{"id", "abc"}}), (Json{{"kind", "NotFound"}, {"message", "abc"}}));
  // A single event has no other occurrence: "this one" deletes it.
  EXPECT_EQ(s.ok("cmd_dayra_delete_event", {{"id", upper}, {"scope", "this_only"}}), nullptr);
  EXPECT_EQ(s.err("cmd_dayra_delete_event", {{"id", id}, {"scope", "all"}}),
            (Json{{"kind", "NotFound"}, {"message", id}}));
  EXPECT_EQ(s.ok("cmd_dayra_get_event", {{"id", id}}), nullptr);
  EXPECT_EQ(s.err("cmd_dayra_update_event", {{"id", hyphen}, {"patch", event("x", 0, 0)}, {"scope", "all"}}),
            (Json{{"kind", "NotFound"}, {"message", hyphen}}));
  // An argument that does not decode gets the shell's bare-string reply.
  auto bad = s.call("cmd_dayra_delete_event", {{"id", id}, {"scope", "everything"}});
  EXPECT_FALSE(bad.ok);
  EXPECT_TRUE(bad.value.is_string()) << bad.raw;

  // Replay: the same reply and one row, also for two creates sent together with one id.
  const Json args = {{"input", event("Rejoué", kMay1, kMay1 + kHour)}, {"requestId", "replay-1"}};
  auto first = s.ok("cmd_dayra_create_event", args);
  EXPECT_EQ(s.ok("cmd_dayra_create_event", args), first);
  const Json together = {{"input", event("Ensemble", kMay1, kMay1 + kHour)}, {"requestId", "replay-2"}};
  const long a = s.client().send("cmd_dayra_create_event", together);
  const long b = s.client().send("cmd_dayra_create_event", together);
  auto ra = s.client().wait(a), rb = s.client().wait(b);
  ASSERT_TRUE(ra.ok && rb.ok) << ra.raw << rb.raw;
  EXPECT_EQ(ra.value, rb.value);
  EXPECT_EQ(s.list(kMay1, kMay1 + kDay).size(), 2u);
}

TEST(CalendarEndToEnd, ListingInUtcWithExclusionsCapAndSkips) {
  Session s(true);
  // A daily series at 09:00 UTC with its second day excluded.
  Json daily = event("Quotidien", kMay1 + 9 * kHour, kMay1 + 10 * kHour);
  daily["recurrence_rule"] = "FREQ=DAILY;COUNT=4";
  auto series = s.create(daily);
  s.ok("cmd_dayra_exclude_occurrence", {{"id", series["id"]}, {"occurrenceStartsAt", kMay1 + kDay + 9 * kHour}});
  EXPECT_EQ(starts(s.list(kMay1, kMay1 + 10 * kDay)),
            (std::vector<std::int64_t>{kMay1 + 9 * kHour, kMay1 + 2 * kDay + 9 * kHour, kMay1 + 3 * kDay + 9 * kHour}));

  // 23:30 for one hour: the next day's window sees the occurrence that began the day before.
  const std::int64_t june1 = kMay1 + 31 * kDay;
  Json late = event("Tard", june1 + 23 * kHour + 30 * 60'000, june1 + 24 * kHour + 30 * 60'000);
  late["recurrence_rule"] = "FREQ=DAILY";
  s.create(late);
  auto next_day = s.list(june1 + 5 * kDay, june1 + 6 * kDay);
  ASSERT_EQ(next_day.size(), 2u);
  EXPECT_EQ(next_day[0]["occurrence_starts_at"], june1 + 4 * kDay + 23 * kHour + 30 * 60'000);
  EXPECT_EQ(next_day[0]["occurrence_ends_at"], june1 + 5 * kDay + 30 * 60'000);

  // Broken rules are skipped with a warning while the rest lists.
  const std::int64_t july1 = june1 + 30 * kDay;
  Json blank = event("Vide", july1, july1 + kHour);
  blank["recurrence_rule"] = "";
  auto blank_event = s.create(blank);
  Json fraction = event("Fraction", july1, july1 + kHour);
  fraction["recurrence_rule"] = "FREQ=DAILY";
  fraction["recurrence_exceptions"] = "[1.5]";
  EXPECT_EQ(s.err("cmd_dayra_create_event", {{"input", fraction}})["message"],
            "recurrence_exceptions entries must be i64");
  s.create(event("Seul", july1 + kHour, july1 + 2 * kHour));
  auto july = s.list(july1, july1 + kHour * 3);
  std::set<std::string> listed;
  for (const auto& o : july) listed.insert(o["event"]["title"].get<std::string>());
  EXPECT_EQ(listed, (std::set<std::string>{"Seul", "Tard"}));
  EXPECT_TRUE(s.logged("skipping event with invalid RRULE: RRULE parse error: "));
  EXPECT_TRUE(s.logged("event_id=" + blank_event["id"].get<std::string>()));

  // Every minute over a month: the first 1000, and the warning with the event and its rule.
  const std::int64_t sept1 = kMay1 + 123 * kDay;
  Json minutely = event("Minute", sept1, sept1 + 60'000);
  minutely["recurrence_rule"] = "FREQ=MINUTELY";
  auto m = s.create(minutely);
  auto month = s.list(sept1, sept1 + 30 * kDay);
  std::size_t count = 0;
  for (const auto& o : month) count += o["event"]["id"] == m["id"];
  EXPECT_EQ(count, 1000u);
  EXPECT_TRUE(s.logged("expand_recurring hit hard limit 1000 (range too wide or RRULE too frequent) event_id=" +
                       m["id"].get<std::string>() + " rrule=FREQ=MINUTELY"));

  // A rule that never matches answers promptly with nothing.
  const std::int64_t y2030 = 1'893'456'000'000;
  Json never = event("Jamais", y2030, y2030 + 60'000);
  never["recurrence_rule"] = "FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30";
  auto n = s.create(never);
  const auto t0 = std::chrono::steady_clock::now();
  auto later = s.list(y2030, y2030 + 400 * kDay);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(1));
  std::size_t never_count = 0;
  for (const auto& o : later) never_count += o["event"]["id"] == n["id"];
  EXPECT_EQ(never_count, 0u);
}

TEST(CalendarEndToEnd, SearchThroughBackupAndRestore) {
  Session s(true);
  auto team = s.create(event("Réunion d'équipe", 0, 1));
  Json lunch = event("Déjeuner", 0, 1);
  lunch["location"] = "Cantine";
  s.create(lunch);
  auto gone = s.create(event("Réunion annulée", 0, 1));
  s.ok("cmd_dayra_delete_event", {{"id", gone["id"]}, {"scope", "all"}});
  using T = std::set<std::string>;
  EXPECT_EQ(titles(s.ok("cmd_dayra_search", {{"query", "reunion"}})), T{"Réunion d'équipe"});
  EXPECT_EQ(titles(s.ok("cmd_dayra_search", {{"query", "réu"}})), T{"Réunion d'équipe"});
  EXPECT_EQ(titles(s.ok("cmd_dayra_search", {{"query", "reunion cantine"}})), T{});
  EXPECT_EQ(titles(s.ok("cmd_dayra_search", {{"query", "dejeuner cantine"}})), T{"Déjeuner"});
  for (const char* typed : {"\"", ":", "(", "NEAR", "*", "équipe\" OR (x:", "NEAR(a b)"}) {
    auto r = s.call("cmd_dayra_search", {{"query", typed}});
    EXPECT_TRUE(r.ok && r.value.is_array()) << typed << ": " << r.raw;
  }
  for (int i = 1; i <= 60; ++i) {
    Json e = event("Lot " + std::to_string(i), 0, 1);
    e["description"] = std::string(static_cast<std::size_t>(i), 'x') + " commun";
    s.create(e);
  }
  auto fifty = s.ok("cmd_dayra_search", {{"query", "commun"}});
  ASSERT_EQ(fifty.size(), 50u);
  // The shorter the text, the better the score: "Lot 1" .. "Lot 50".
  T best;
  for (int i = 1; i <= 50; ++i) best.insert("Lot " + std::to_string(i));
  EXPECT_EQ(titles(fifty), best);

  const std::string backup = s.folder() + "/agenda.valtrix-backup";
  ASSERT_TRUE(s.ok("cmd_backup_create", {{"destPath", backup}}).is_object());
  s.ok("cmd_dayra_delete_event", {{"id", team["id"]}, {"scope", "all"}});
  s.create(event("Réunion tardive", 0, 1));

  Session fresh(false);
  ASSERT_TRUE(
      fresh.ok("cmd_backup_restore", {{"path", backup}, {"secret", kPassword}, {"useRecovery", false}}).is_object());
  auto hits = fresh.ok("cmd_dayra_search", {{"query", "reunion"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["event"]["id"], team["id"]);
  EXPECT_EQ(hits[0]["event"]["title"], "Réunion d'équipe");
  EXPECT_EQ(titles(fresh.ok("cmd_dayra_search", {{"query", "cantine"}})), T{"Déjeuner"});
  EXPECT_EQ(fresh.ok("cmd_dayra_search", {{"query", "commun"}}).size(), 50u);
}

TEST(CalendarEndToEnd, ExportAndImportFilesOutsideTheApplicationFolders) {
  Session s(true);
  Json weekly = event("Hebdo; équipe", kMay1 + 9 * kHour, kMay1 + 10 * kHour);
  weekly["recurrence_rule"] = "FREQ=WEEKLY";
  weekly["reminder_minutes"] = 10;
  auto e = s.create(weekly);
  const std::string file = s.folder() + "/agenda.ics";
  auto report = s.ok("cmd_dayra_export_ical", {{"outputPath", file}});
  EXPECT_EQ(report["count_exported"], 1);
  EXPECT_EQ(report["file_path"], file);
  auto again = s.ok("cmd_dayra_import_ical", {{"inputPath", file}});
  EXPECT_EQ(again["count_conflicts"], 1);
  EXPECT_EQ(again["conflicts"][0]["uid"], e["id"]);
  EXPECT_EQ(again["conflicts"][0]["incoming_title"], "Hebdo; équipe");

  // The application's own folder (where the database lives) is refused both ways.
  const std::string inside = s.data_home() + "/tech.valtrix.desktop/agenda.ics";
  const Json refused = {{"kind", "InvalidInput"},
                        {"message", "VALTRIX ne peut pas ouvrir un fichier de cet emplacement"}};
  EXPECT_EQ(s.err("cmd_dayra_export_ical", {{"outputPath", inside}}), refused);
  EXPECT_EQ(s.err("cmd_dayra_import_ical", {{"inputPath", s.data_home() + "/tech.valtrix.desktop/valtrix.db"}}),
            refused);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

std::string vevent(const std::string& uid, const std::string& rule, const std::string& dtstart = "20240101T090000Z") {
  return "BEGIN:VEVENT\r\nUID:" + uid + "\r\nSUMMARY:" + uid + "\r\nDTSTART:" + dtstart + "\r\nDTEND:" + dtstart +
         "\r\nRRULE:" + rule + "\r\nBEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\nEND:VEVENT\r\n";
}

// Week numbers that made libical index outside its table of the year's days ended the process at
// the first listing of their year and a minute after every login (the reminder scan). They are
// expanded by the calendar's own stepper now; a rule no one can expand is skipped with a warning.
TEST(CalendarEndToEnd, HostileWeekNumbersNeverEndTheProcess) {
  Session s(true, "agenda@example.org", {"VALTRIX_TEST_REMINDER_PAUSE_MS=100"});
  const std::string file = s.folder() + "/semaines.ics";
  write_file(file, "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + vevent("semaine-moins-53", "FREQ=YEARLY;BYWEEKNO=-53") +
                       vevent("semaine-wkst", "FREQ=YEARLY;BYWEEKNO=-53;WKST=SU;BYSETPOS=-1") +
                       vevent("semaine-20", "FREQ=YEARLY;BYWEEKNO=20", "20200615T090000Z") +
                       vevent("semaine-0", "FREQ=YEARLY;BYWEEKNO=0") + "END:VCALENDAR\r\n");
  auto report = s.ok("cmd_dayra_import_ical", {{"inputPath", file}});
  ASSERT_EQ(report["count_imported"], 4) << report.dump();

  // 2025 and 2026 (in ms): the -53rd week of 2026 begins on Monday 29 December 2025; with weeks
  // from Sunday, 2025's 53 weeks begin on Sunday 29 December 2024, so Monday 30 is its -53rd.
  const std::int64_t y2024 = 1'704'067'200'000, y2027 = 1'798'761'600'000;
  std::map<std::string, std::vector<std::int64_t>> by_title;
  for (const auto& o : s.list(y2024, y2027)) {
    by_title[o["event"]["title"].get<std::string>()].push_back(o["occurrence_starts_at"].get<std::int64_t>());
  }
  const std::int64_t h9 = 9 * kHour;
  EXPECT_EQ(by_title["semaine-moins-53"], (std::vector<std::int64_t>{1'766'966'400'000 + h9}));  // 2025-12-29
  EXPECT_EQ(by_title["semaine-wkst"], (std::vector<std::int64_t>{1'735'516'800'000 + h9}));      // 2024-12-30
  EXPECT_EQ(by_title["semaine-20"],
            (std::vector<std::int64_t>{1'715'558'400'000 + h9, 1'747'008'000'000 + h9,
                                       1'778'457'600'000 + h9}));  // 13/05/24, 12/05/25, 11/05/26
  EXPECT_EQ(by_title.count("semaine-0"), 0u);
  EXPECT_TRUE(s.logged("skipping event with invalid RRULE: RRULE parse error: "));

  // A few reminder scans later (one every 100 ms here) the process still answers.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  EXPECT_EQ(s.ok("cmd_db_health_check")["ok"], true);
  EXPECT_EQ(s.ok("cmd_dayra_search", {{"query", "semaine"}}).size(), 4u);
  auto exported = s.ok("cmd_dayra_export_ical", {{"outputPath", s.folder() + "/retour.ics"}});
  EXPECT_EQ(exported["count_exported"], 4);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

// A request id remembered for one account never answers for another: after a restore opens
// another account in the same process, a create that reuses the id creates the new account's
// event (it used to answer the previous account's event, whole, and create nothing).
TEST(CalendarEndToEnd, ARestoredAccountNeverReplaysAnotherAccountsCreate) {
  std::string backup;
  Session b(true, "b@example.org");
  backup = b.folder() + "/b.valtrix-backup";
  ASSERT_TRUE(b.ok("cmd_backup_create", {{"destPath", backup}}).is_object());

  Session a(true, "a@example.org");
  auto secret =
      a.ok("cmd_dayra_create_event", {{"input", event("Secret de A", kMay1, kMay1 + kHour)}, {"requestId", "req-1"}});
  ASSERT_EQ(secret["title"], "Secret de A");
  // A's data folder moved aside while the process runs, then B's backup restored into it.
  const std::filesystem::path data = std::filesystem::path(a.data_home()) / "tech.valtrix.desktop";
  std::filesystem::rename(data, data.string() + "-ailleurs");
  ASSERT_EQ(a.ok("cmd_backup_restore", {{"path", backup}, {"secret", kPassword}, {"useRecovery", false}})["email"],
            "b@example.org");

  auto created =
      a.ok("cmd_dayra_create_event", {{"input", event("Note de B", kMay1, kMay1 + kHour)}, {"requestId", "req-1"}});
  EXPECT_EQ(created["title"], "Note de B");
  EXPECT_NE(created["id"], secret["id"]);
  auto listed = a.list(kMay1 - kDay, kMay1 + kDay);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["event"]["title"], "Note de B");
  // Within the same session the id still replays.
  EXPECT_EQ(a.ok("cmd_dayra_create_event", {{"input", event("Encore", kMay1, kMay1)}, {"requestId", "req-1"}})["id"],
            created["id"]);
}

}  // namespace
}  // namespace vx::test

namespace vx::test {
namespace {

std::string one_event_file(const std::string& summary_line) {
  return "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nUID:plie\r\nDTSTART:20240501T090000Z\r\n" + summary_line +
         "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

// Producers fold by octets, inside a character too: the folds are removed from the bytes before
// they are decoded, so only a text still invalid once rejoined is refused, at its offset in the file.
TEST(CalendarEndToEnd, FoldsInsideACharacterAreRejoinedBeforeDecoding) {
  Session s(true);
  std::string title;
  for (int i = 0; i < 40; ++i) title += "Éé";
  const std::string line = "SUMMARY:" + title;
  auto folded = [&](std::size_t at, const std::string& fold) { return line.substr(0, at) + fold + line.substr(at); };
  struct Case {
    std::string summary_line;
    std::string error;  // empty: imported with the title intact
  };
  const std::vector<Case> cases = {
      {folded(75, "\r\n "), ""},   // inside "é" (C3 | A9)
      {folded(76, "\r\n "), ""},   // between two characters
      {folded(74, "\n\t"), ""},    // inside "É", a bare LF and a tab
      {folded(75, "\r\n ").substr(0, 80) + "\r\n " + folded(75, "\r\n ").substr(80), ""},  // two folds
      {"SUMMARY:abc\r\n de\xFF"
       "f",
       "non-UTF8 input: invalid utf-8 sequence at byte "},
      {"SUMMARY:\xC3\r\n x", "non-UTF8 input: invalid utf-8 sequence at byte "},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string file = s.folder() + "/plie-" + std::to_string(n++) + ".ics";
    const std::string text = one_event_file(c.summary_line);
    write_file(file, text);
    auto r = s.call("cmd_dayra_import_ical", {{"inputPath", file}});
    if (c.error.empty()) {
      ASSERT_TRUE(r.ok) << r.raw;
      const bool fresh = r.value["count_imported"] == 1;
      ASSERT_TRUE(fresh || r.value["count_updated"] == 1) << r.raw;
      auto stored = s.ok("cmd_dayra_search", {{"query", "Éé"}});
      ASSERT_EQ(stored.size(), 1u);
      EXPECT_EQ(stored[0]["event"]["title"], title);
    } else {
      ASSERT_FALSE(r.ok) << r.raw;
      EXPECT_EQ(r.value["kind"], "InvalidInput");
      // The offset is the bad byte's in the file as written, folds included.
      const std::size_t bad = text.find('\xFF') != std::string::npos ? text.find('\xFF') : text.find('\xC3');
      EXPECT_EQ(r.value["message"], c.error + std::to_string(bad)) << r.raw;
    }
  }
}

// An exception list must be excluded starts, integers: anything else is refused when the event
// is created or replaced (it used to be stored, and then stop every export).
TEST(CalendarEndToEnd, ExceptionListsThatAreNotIntegersAreRefused) {
  Session s(true);
  Json series = event("Série", kMay1, kMay1 + kHour);
  series["recurrence_rule"] = "FREQ=DAILY";
  auto e = s.create(series);
  const Json refused = {{"kind", "InvalidInput"}, {"message", "recurrence_exceptions entries must be i64"}};
  for (const char* list : {"[1.5]", "[\"1\"]", "[null]", "[[1]]", "[1e3]", "[1, true]", "[9223372036854775808]"}) {
    Json in = series;
    in["recurrence_exceptions"] = list;
    EXPECT_EQ(s.err("cmd_dayra_create_event", {{"input", in}}), refused) << list;
    EXPECT_EQ(s.err("cmd_dayra_update_event", {{"id", e["id"]}, {"patch", in}, {"scope", "all"}}), refused) << list;
  }
  Json fine = series;
  fine["recurrence_exceptions"] = "[-5, 1714525200000]";
  EXPECT_EQ(s.create(fine)["recurrence_exceptions"], "[-5, 1714525200000]");
  auto exported = s.ok("cmd_dayra_export_ical", {{"outputPath", s.folder() + "/series.ics"}});
  EXPECT_EQ(exported["count_exported"], 2);
}

// The system's calls end a path at its first NUL: such a path is refused, never cut.
TEST(CalendarEndToEnd, PathsHoldingANulAreRefused) {
  Session s(true);
  const std::string cut = s.folder() + "/agenda.ics";
  write_file(cut, one_event_file("SUMMARY:Coupé"));
  const std::string with_nul = cut + std::string(1, '\0') + ".txt";
  const Json refused = {{"kind", "InvalidInput"}, {"message", "path contains NUL"}};
  EXPECT_EQ(s.err("cmd_dayra_import_ical", {{"inputPath", with_nul}}), refused);
  const std::string before = [&] {
    std::ifstream in(cut, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }();
  EXPECT_EQ(s.err("cmd_dayra_export_ical", {{"outputPath", with_nul}}), refused);
  std::ifstream in(cut, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), before);
  EXPECT_EQ(s.ok("cmd_dayra_search", {{"query", "Coupé"}}).size(), 0u);
}

}  // namespace
}  // namespace vx::test
