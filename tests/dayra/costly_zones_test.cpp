// Time-zone definitions of a file that cost much to read: observances repeating every hour or
// minute since 1601, rules that change the clock thousands of times, and many definitions that
// each look like a real zone for years before they part from it. The import leaves the costly
// definitions aside and matches the others within one budget, and still places every event.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "calendar_fixture.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/ical/zones.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "db/db_test_util.hpp"

namespace vx::dayra::test {
namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr std::int64_t kHour = 3'600'000;

std::int64_t utc(std::int64_t y, int m, int d, int hh = 0) {
  return days_from_civil(y, m, d) * 86'400'000 + hh * kHour;
}

// One VTIMEZONE named `tzid` with a STANDARD observance of `rule` (and a DAYLIGHT one of
// `daylight` when given), and one event at 09:00 of 10 January 2026 in that zone.
std::string file_with_zone(const std::string& tzid, const std::string& rule, const std::string& daylight = "") {
  std::string zone = "BEGIN:VTIMEZONE\r\nTZID:" + tzid +
                     "\r\nBEGIN:STANDARD\r\nDTSTART:16010101T000000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0100\r\n"
                     "RRULE:" +
                     rule + "\r\nEND:STANDARD\r\n";
  if (!daylight.empty()) {
    zone += "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\nRRULE:" + daylight +
            "\r\nEND:DAYLIGHT\r\n";
  }
  zone += "END:VTIMEZONE\r\n";
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n" + zone + "BEGIN:VEVENT\r\nUID:zone-" + tzid + "\r\nDTSTART;TZID=" + tzid +
         ":20260110T090000\r\nDTEND;TZID=" + tzid +
         ":20260110T100000\r\nSUMMARY:Réunion\r\nEND:VEVENT\r\n"
         "END:VCALENDAR\r\n";
}

ical::Component zone_component(const std::string& text) {
  auto top = ical::read_ical(text);
  EXPECT_TRUE(top) << (top ? "" : top.error());
  if (!top || top->empty()) return {};
  for (auto& c : top->front().components) {
    if (c.name == "VTIMEZONE") return c;
  }
  return {};
}

using CostlyZones = CalendarTest;

// An observance that repeats more often than monthly, or a rule that changes the clock more often
// than a zone ever does, is left aside at once: the event's wall time is then read as UTC, as for
// a TZID the file does not define. The usual definitions (twice a year since 1601) are kept.
TEST_F(CostlyZones, ObservancesRepeatingTooOftenAreLeftAside) {
  struct Case {
    const char* rule;
    const char* why;  // the warning's reason; null: kept
  };
  const std::vector<Case> cases = {
      {"FREQ=HOURLY", "STANDARD repeats HOURLY"},
      {"FREQ=MINUTELY", "STANDARD repeats MINUTELY"},
      {"FREQ=SECONDLY;INTERVAL=7", "STANDARD repeats SECONDLY"},
      {"FREQ=DAILY", "STANDARD repeats DAILY"},
      {"FREQ=WEEKLY;BYDAY=SU", "STANDARD repeats WEEKLY"},
      {"BYMONTH=10", "STANDARD repeats without FREQ"},
      // Monthly since 1601: more than 4000 changes before 2036.
      {"FREQ=MONTHLY;BYDAY=-1SU", "more than 4000 changes of the clock"},
      {"FREQ=YEARLY;BYMONTH=1,2,3,4,5,6,7,8,9,10,11,12;BYMONTHDAY=1,8,15,22", "more than 4000 changes of the clock"},
      {"FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU", nullptr},
      {"FREQ=YEARLY;BYMONTH=10;BYMONTHDAY=25,26,27,28,29,30,31;BYDAY=SU", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule);
    vx::test::LogCapture log(spdlog::level::warn);
    ical::FileZones zones;
    const auto started = Clock::now();
    EXPECT_EQ(zones.add(zone_component(file_with_zone("Zone/Coûteuse", c.rule))), c.why == nullptr);
    if (c.why != nullptr) {
      EXPECT_EQ(log.lines_with(fmt::format("VTIMEZONE left aside: {} tzid=Zone/Coûteuse", c.why)).size(), 1u);
      // Read as a TZID nothing defines: none.
      EXPECT_EQ(zones.to_utc_ms("Zone/Coûteuse", utc(2026, 1, 10, 9)), std::nullopt);
    } else {
      EXPECT_EQ(zones.to_utc_ms("Zone/Coûteuse", utc(2026, 1, 10, 9)), utc(2026, 1, 10, 8));
    }
    EXPECT_LT(Clock::now() - started, 5s);
  }
}

// The 436-byte file of an hourly zone from 1601 through the import: it answers at once, with the
// event read in UTC.
TEST_F(CostlyZones, AnHourlyZoneFromSixteenOhOneImportsAtOnce) {
  for (const char* freq : {"HOURLY", "MINUTELY"}) {
    SCOPED_TRACE(freq);
    exec("DELETE FROM dayra_events");
    const auto started = Clock::now();
    auto done = import_ical(conn(), file_with_zone("Nulle/Part", std::string("FREQ=") + freq));
    ASSERT_TRUE(done) << done.error().message;
    EXPECT_LT(Clock::now() - started, 5s);
    EXPECT_EQ(done->created, 1u);
    auto listed = list_events(conn(), {utc(2026, 1, 10), utc(2026, 1, 11)});
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->occurrences.size(), 1u);
    EXPECT_EQ(listed->occurrences[0].occurrence_starts_at, utc(2026, 1, 10, 9));
  }
}

// Sixty definitions under names of their own that follow the rules of central Europe until
// their summer time ends after 2026: each is compared with every zone of those rules for years
// before it parts from it. The file's matching stops at its budget; the definitions left convert
// their own times, so every event is still placed right.
TEST_F(CostlyZones, MatchingTheFilesZonesStopsAtItsBudget) {
  std::string text = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\n";
  constexpr int kZones = 60;
  for (int i = 0; i < kZones; ++i) {
    text += fmt::format(
        "BEGIN:VTIMEZONE\r\nTZID:Maison {}\r\n"
        "BEGIN:STANDARD\r\nDTSTART:16011028T030000\r\nTZOFFSETFROM:+0200\r\nTZOFFSETTO:+0100\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=10;BYDAY=-1SU\r\nEND:STANDARD\r\n"
        "BEGIN:DAYLIGHT\r\nDTSTART:16010325T020000\r\nTZOFFSETFROM:+0100\r\nTZOFFSETTO:+0200\r\n"
        "RRULE:FREQ=YEARLY;BYMONTH=3;BYDAY=-1SU;UNTIL=20260401T000000Z\r\nEND:DAYLIGHT\r\nEND:VTIMEZONE\r\n",
        i);
  }
  for (int i = 0; i < kZones; ++i) {
    text += fmt::format(
        "BEGIN:VEVENT\r\nUID:maison-{0}\r\nDTSTART;TZID=Maison {0}:20260110T090000\r\n"
        "DTEND;TZID=Maison {0}:20260110T100000\r\nSUMMARY:Chez soi {0}\r\nEND:VEVENT\r\n",
        i);
  }
  text += "END:VCALENDAR\r\n";
  vx::test::LogCapture log(spdlog::level::warn);
  auto done = import_ical(conn(), text);
  ASSERT_TRUE(done) << done.error().message;
  EXPECT_EQ(done->created, static_cast<std::uint64_t>(kZones));
  EXPECT_EQ(
      log.lines_with(fmt::format("VTIMEZONE matching: the file's {} steps are spent", ical::kZoneMatchSteps)).size(),
      1u);
  auto listed = list_events(conn(), {utc(2026, 1, 10), utc(2026, 1, 11)});
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->occurrences.size(), static_cast<std::size_t>(kZones));
  for (const auto& o : listed->occurrences) EXPECT_EQ(o.occurrence_starts_at, utc(2026, 1, 10, 8)) << o.event.title;
}

}  // namespace
}  // namespace vx::dayra::test
