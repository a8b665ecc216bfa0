// Series in their own zone's wall-clock time: a table of zones and rules across both clock
// changes held to python-dateutil's rrule with a zoned DTSTART, the gaps and overlaps of
// RFC 5545, and the occurrence scopes of editing and deleting.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "calendar_fixture.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/reminders/reminders.hpp"

namespace vx::dayra::test {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

std::int64_t utc(std::int64_t y, int m, int d, int hh = 0, int mm = 0) {
  return days_from_civil(y, m, d) * kDay + hh * kHour + mm * kMin;
}
// A wall-clock time of a zone, in UTC.
std::int64_t wall(const char* zone, std::int64_t y, int m, int d, int hh, int mm = 0) {
  return Zone::find(zone)->to_utc_ms(utc(y, m, d, hh, mm));
}

Event zoned(const char* zone, std::int64_t start, const std::string& rule) {
  Event e;
  e.id = "0190aaaabbbbccccddddeeeeffff0000";
  e.title = "t";
  e.starts_at = start;
  e.ends_at = start + kHour;
  e.recurrence_rule = rule;
  e.tzid = zone;
  return e;
}

std::string run(const std::string& cmd) {
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return "";
  std::string out;
  char buf[4096];
  while (std::size_t n = std::fread(buf, 1, sizeof buf, pipe)) out.append(buf, n);
  ::pclose(pipe);
  return out;
}

struct ZoneCase {
  const char* zone;
  int y, m, d, hh, mm;
  const char* rule;
  std::int64_t from, to;
};

// Wall times none of which falls in a gap (there dateutil keeps the wall time under the new
// offset, a time that does not exist, where RFC 5545 reads it with the offset before the gap:
// the next test holds those cases). 01:30 on the first Sunday of November in New York exists
// twice: both take the first, as RFC 5545 says.
TEST(ZonedSeries, OccurrencesMatchDateutilAcrossBothClockChanges) {
  const std::int64_t y24 = utc(2024, 1, 1), y25 = utc(2025, 1, 1);
  const std::vector<ZoneCase> cases = {
      {"Europe/Paris", 2024, 1, 1, 9, 0, "FREQ=WEEKLY;BYDAY=MO", y24, y25},
      {"Europe/Paris", 2024, 1, 9, 18, 30, "FREQ=MONTHLY;BYDAY=2TU", y24, y25},
      {"Europe/Paris", 2021, 3, 20, 10, 0, "FREQ=YEARLY", utc(2022, 1, 1), utc(2030, 1, 1)},
      {"Europe/Paris", 2024, 1, 3, 7, 45, "FREQ=WEEKLY;BYDAY=WE;UNTIL=20241030T064500Z", y24, y25},
      {"America/New_York", 2024, 1, 5, 8, 15, "FREQ=WEEKLY;INTERVAL=2;BYDAY=FR", y24, y25},
      {"America/New_York", 2024, 1, 31, 12, 0, "FREQ=MONTHLY;BYDAY=-1WE", y24, y25},
      {"America/New_York", 2024, 3, 1, 7, 0, "FREQ=DAILY;COUNT=60", y24, y25},
      {"America/New_York", 2020, 11, 1, 1, 30, "FREQ=YEARLY;BYMONTH=11;BYDAY=1SU", utc(2020, 1, 1), utc(2030, 1, 1)},
      {"Australia/Sydney", 2024, 1, 15, 9, 0, "FREQ=WEEKLY;BYDAY=MO,TH", y24, y25},
      {"Australia/Sydney", 2024, 2, 6, 19, 0, "FREQ=MONTHLY;BYDAY=1TU", y24, y25},
      {"Australia/Sydney", 2020, 4, 5, 10, 0, "FREQ=YEARLY;BYMONTH=4,10;BYDAY=1SU", utc(2021, 1, 1), utc(2027, 1, 1)},
      {"Australia/Adelaide", 2024, 1, 2, 9, 30, "FREQ=WEEKLY;BYDAY=TU", y24, y25},
      {"Australia/Lord_Howe", 2024, 1, 3, 8, 0, "FREQ=WEEKLY;BYDAY=WE", y24, y25},
      {"Asia/Kolkata", 2024, 1, 1, 9, 0, "FREQ=MONTHLY;BYDAY=1MO", y24, y25},
  };
  Json input = Json::array();
  for (const auto& c : cases) {
    input.push_back(
        {{"zone", c.zone}, {"start", {c.y, c.m, c.d, c.hh, c.mm}}, {"rule", c.rule}, {"from", c.from}, {"to", c.to}});
  }
  const fs::path dir = fs::temp_directory_path() / ("zoned-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  const fs::path file = dir / "cases.json";
  std::ofstream(file) << input.dump();
  const std::string script = std::string(VALTRIX_SOURCE_DIR) + "/tests/dayra/rrule_reference.py";
  const std::string got = run("/usr/bin/python3 '" + script + "' '" + file.string() + "' 2>&1");
  fs::remove_all(dir);
  auto reference = parse_json(got);
  ASSERT_TRUE(reference && reference->is_array() && reference->size() == cases.size()) << got;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    const Event e = zoned(c.zone, wall(c.zone, c.y, c.m, c.d, c.hh, c.mm), c.rule);
    auto occ = expand_event(e, c.from, c.to);
    ASSERT_TRUE(occ) << c.rule << ": " << occ.error().message;
    std::vector<std::int64_t> ours;
    for (const auto& o : *occ) ours.push_back(o.occurrence_starts_at);
    const auto want = (*reference)[i].get<std::vector<std::int64_t>>();
    EXPECT_FALSE(want.empty()) << c.zone << " " << c.rule;
    EXPECT_EQ(ours, want) << c.zone << " " << c.rule;
  }
}

TEST(ZonedSeries, GapsAndOverlapsFollowRfc5545) {
  // 02:30 every day in Paris: on 31 March 2024 clocks go from 02:00 to 03:00, so 02:30 reads with
  // the offset before the gap (+01:00): 01:30 UTC, that is 03:30 of the new time. On 27 October
  // 02:30 happens twice: the first, still at +02:00, is 00:30 UTC.
  struct Case {
    std::int64_t first;  // UTC
    std::vector<std::int64_t> starts;
  };
  const std::vector<Case> cases = {
      {utc(2024, 3, 30, 1, 30), {utc(2024, 3, 30, 1, 30), utc(2024, 3, 31, 1, 30), utc(2024, 4, 1, 0, 30)}},
      {utc(2024, 10, 26, 0, 30), {utc(2024, 10, 26, 0, 30), utc(2024, 10, 27, 0, 30), utc(2024, 10, 28, 1, 30)}},
  };
  for (const auto& c : cases) {
    auto occ = expand_event(zoned("Europe/Paris", c.first, "FREQ=DAILY;COUNT=3"), c.first, c.first + 4 * kDay);
    ASSERT_TRUE(occ);
    std::vector<std::int64_t> got;
    for (const auto& o : *occ) got.push_back(o.occurrence_starts_at);
    EXPECT_EQ(got, c.starts);
  }
  // The same series without a zone stays in UTC, as events always did.
  Event plain = zoned("Europe/Paris", utc(2024, 3, 30, 1, 30), "FREQ=DAILY;COUNT=3");
  plain.tzid.reset();
  auto occ = expand_event(plain, plain.starts_at, plain.starts_at + 4 * kDay);
  ASSERT_TRUE(occ);
  EXPECT_EQ(occ->back().occurrence_starts_at, utc(2024, 4, 1, 1, 30));
  // An excluded start of a zoned series is its UTC instant.
  Event excluded = zoned("Europe/Paris", utc(2024, 3, 30, 1, 30), "FREQ=DAILY;COUNT=3");
  excluded.recurrence_exceptions = "[" + std::to_string(utc(2024, 4, 1, 0, 30)) + "]";
  auto fewer = expand_event(excluded, excluded.starts_at, excluded.starts_at + 4 * kDay);
  ASSERT_TRUE(fewer);
  EXPECT_EQ(fewer->size(), 2u);
}

using Scopes = CalendarTest;

std::vector<std::pair<std::string, std::int64_t>> listed(TenantScopedConn& conn, std::int64_t from, std::int64_t to) {
  auto l = list_events(conn, {from, to});
  EXPECT_TRUE(l) << (l ? "" : l.error().message);
  std::vector<std::pair<std::string, std::int64_t>> out;
  if (l) {
    for (const auto& o : l->occurrences) out.emplace_back(o.event.title, o.occurrence_starts_at);
  }
  return out;
}

// A weekly 09:00 meeting in Paris from Monday 1 January 2024, twenty times; the occurrence of
// 15 April (week 16, summer time) is at 07:00 UTC.
class SeriesScopes : public CalendarTest {
 protected:
  Event series;
  void SetUp() override {
    EventInput in = input("Réunion", wall("Europe/Paris", 2024, 1, 1, 9), wall("Europe/Paris", 2024, 1, 1, 10));
    in.recurrence_rule = "FREQ=WEEKLY;COUNT=20";
    in.tzid = "Europe/Paris";
    series = make(in);
  }
  EventInput moved(const char* title, std::int64_t start) {
    EventInput in = input(title, start, start + kHour);
    in.recurrence_rule = "FREQ=WEEKLY;COUNT=20";
    return in;
  }
  std::vector<std::pair<std::string, std::int64_t>> april() {
    return listed(conn(), utc(2024, 4, 1), utc(2024, 4, 29));
  }
};

TEST_F(SeriesScopes, ThisOccurrenceMovesItAloneAndOnce) {
  const std::int64_t apr15 = wall("Europe/Paris", 2024, 4, 15, 9);
  EXPECT_EQ(apr15, utc(2024, 4, 15, 7));
  for (int round = 0; round < 2; ++round) {
    auto r = update_event_scoped(conn(), series.id, moved("Déplacée", wall("Europe/Paris", 2024, 4, 15, 14)),
                                 EditScope::ThisOnly, apr15);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->series_id, series.id);
    EXPECT_EQ(r->original_starts_at, apr15);
  }
  using P = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(april(), (std::vector<P>{{"Réunion", utc(2024, 4, 1, 7)},
                                     {"Réunion", utc(2024, 4, 8, 7)},
                                     {"Déplacée", utc(2024, 4, 15, 12)},
                                     {"Réunion", utc(2024, 4, 22, 7)}}));
  EXPECT_EQ(rows(), 2);  // the series and one moved occurrence, not two

  // Deleting the moved occurrence removes that date; deleting the series removes everything.
  auto l = list_events(conn(), {utc(2024, 4, 15), utc(2024, 4, 16)});
  ASSERT_EQ(l->occurrences.size(), 1u);
  ASSERT_TRUE(delete_event(conn(), l->occurrences[0].event.id, EditScope::ThisOnly));
  EXPECT_EQ(april().size(), 3u);
  ASSERT_TRUE(delete_event(conn(), series.id, EditScope::All));
  EXPECT_TRUE(listed(conn(), utc(2024, 1, 1), utc(2025, 1, 1)).empty());
}

TEST_F(SeriesScopes, ThisAndTheFollowingSplitTheSeriesKeepingItsCount) {
  const std::int64_t apr15 = wall("Europe/Paris", 2024, 4, 15, 9);
  auto r = update_event_scoped(conn(), series.id, moved("Nouvelle", wall("Europe/Paris", 2024, 4, 15, 10)),
                               EditScope::ThisAndFuture, apr15);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->recurrence_rule, "FREQ=WEEKLY;COUNT=5");  // the sixteenth to the twentieth
  using P = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(april(), (std::vector<P>{{"Réunion", utc(2024, 4, 1, 7)},
                                     {"Réunion", utc(2024, 4, 8, 7)},
                                     {"Nouvelle", utc(2024, 4, 15, 8)},
                                     {"Nouvelle", utc(2024, 4, 22, 8)}}));
  auto before = get_event(conn(), series.id).value().value();
  EXPECT_EQ(before.recurrence_rule, "FREQ=WEEKLY;UNTIL=20240415T065959Z");
}

TEST_F(SeriesScopes, AllMovesTheWholeSeriesByWhatTheOccurrenceMoved) {
  const std::int64_t apr8 = wall("Europe/Paris", 2024, 4, 8, 9);
  ASSERT_TRUE(exclude_occurrence(conn(), series.id, wall("Europe/Paris", 2024, 4, 22, 9)));
  auto r = update_event_scoped(conn(), series.id, moved("Plus tard", wall("Europe/Paris", 2024, 4, 8, 11)),
                               EditScope::All, apr8);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->starts_at, wall("Europe/Paris", 2024, 1, 1, 11));
  using P = std::pair<std::string, std::int64_t>;
  // The excluded occurrence moved with the series and stays excluded.
  EXPECT_EQ(april(), (std::vector<P>{{"Plus tard", utc(2024, 4, 1, 9)},
                                     {"Plus tard", utc(2024, 4, 8, 9)},
                                     {"Plus tard", utc(2024, 4, 15, 9)}}));
}

// A moved occurrence reminds at its new time, and the start it stands in for no longer does.
TEST_F(SeriesScopes, AMovedOccurrenceRemindsAtItsNewTime) {
  EventInput with = input("Rappelée", wall("Europe/Paris", 2024, 1, 1, 9), wall("Europe/Paris", 2024, 1, 1, 10));
  with.recurrence_rule = "FREQ=WEEKLY";
  with.tzid = "Europe/Paris";
  with.reminder_minutes = 15;
  const Event weekly = make(with);
  EventInput later = input("Rappelée", wall("Europe/Paris", 2024, 4, 15, 14), wall("Europe/Paris", 2024, 4, 15, 15));
  later.reminder_minutes = 15;
  auto moved_row =
      update_event_scoped(conn(), weekly.id, later, EditScope::ThisOnly, wall("Europe/Paris", 2024, 4, 15, 9));
  ASSERT_TRUE(moved_row) << moved_row.error().message;
  auto at_nine = scan_due_reminders(*db().holder(), wall("Europe/Paris", 2024, 4, 15, 8, 45));
  ASSERT_TRUE(at_nine) << at_nine.error();
  for (const auto& d : *at_nine) EXPECT_NE(d.event_id, weekly.id);
  auto at_two = scan_due_reminders(*db().holder(), wall("Europe/Paris", 2024, 4, 15, 13, 45));
  ASSERT_TRUE(at_two) << at_two.error();
  ASSERT_EQ(at_two->size(), 1u);
  EXPECT_EQ((*at_two)[0].event_id, moved_row->id);
  // The week after, the series reminds again at 09:00 summer time.
  auto next = scan_due_reminders(*db().holder(), wall("Europe/Paris", 2024, 4, 22, 8, 45));
  ASSERT_TRUE(next);
  ASSERT_EQ(next->size(), 1u);
  EXPECT_EQ((*next)[0].occurrence_starts_at, utc(2024, 4, 22, 7));
}

TEST_F(SeriesScopes, DeletingThisOrTheFollowing) {
  ASSERT_TRUE(delete_event(conn(), series.id, EditScope::ThisOnly, wall("Europe/Paris", 2024, 4, 8, 9)));
  EXPECT_EQ(april().size(), 3u);
  ASSERT_TRUE(delete_event(conn(), series.id, EditScope::ThisAndFuture, wall("Europe/Paris", 2024, 4, 15, 9)));
  using P = std::pair<std::string, std::int64_t>;
  EXPECT_EQ(april(), (std::vector<P>{{"Réunion", utc(2024, 4, 1, 7)}}));
  auto e = delete_event(conn(), series.id, EditScope::ThisOnly);
  ASSERT_FALSE(e);
  EXPECT_EQ(e.error().message, "occurrenceStartsAt is required for this scope");
  // Through the command: the scope and the occurrence's start.
  auto reply = call(
      "cmd_dayra_delete_event",
      {{"id", series.id}, {"scope", "this_and_future"}, {"occurrenceStartsAt", wall("Europe/Paris", 2024, 1, 8, 9)}});
  EXPECT_TRUE(reply.ok) << reply.raw;
  EXPECT_EQ(listed(conn(), utc(2024, 1, 1), utc(2025, 1, 1)).size(), 1u);
}

// An occurrence moved with no zone of its own named keeps its series' zone, to be shown and to
// remind in.
TEST_F(SeriesScopes, AnOccurrenceMovedWithoutAZoneKeepsItsSeriesZone) {
  const std::int64_t apr8 = wall("Europe/Paris", 2024, 4, 8, 9);
  EventInput in = moved("Déplacée", wall("Europe/Paris", 2024, 4, 8, 14));
  ASSERT_FALSE(in.tzid);
  auto r = update_event_scoped(conn(), series.id, in, EditScope::ThisOnly, apr8);
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->tzid, "Europe/Paris");
  EXPECT_EQ(get_event(conn(), r->id).value().value().tzid, "Europe/Paris");
}

}  // namespace
}  // namespace vx::dayra::test
