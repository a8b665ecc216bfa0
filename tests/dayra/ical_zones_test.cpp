// A file's times read in their zones: a duration in days of the event's own wall clock, excluded
// days and excluded times of a series in its zone or in their own, and a moved occurrence given
// without a zone taking its series'. Each file is imported, then the calendar listed as a week.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "calendar_fixture.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/recurrence/utc_time.hpp"

namespace vx::dayra::test {
namespace {

constexpr std::int64_t kHour = 3'600'000;

std::int64_t utc(std::int64_t y, int m, int d, int hh = 0, int mm = 0) {
  return days_from_civil(y, m, d) * 24 * kHour + hh * kHour + mm * 60'000;
}

std::string calendar(const std::string& events) {
  return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//test//zones//FR\r\n" + events + "END:VCALENDAR\r\n";
}

// A daily 09:00 meeting in Paris (07:00 UTC in summer time) from Monday 1 April 2024, four times.
std::string daily_paris(const std::string& extra) {
  return "BEGIN:VEVENT\r\nUID:quotidien\r\nSUMMARY:Point\r\nDTSTART;TZID=Europe/Paris:20240401T090000\r\n"
         "DTEND;TZID=Europe/Paris:20240401T093000\r\nRRULE:FREQ=DAILY;COUNT=4\r\n" +
         extra + "END:VEVENT\r\n";
}

using Listed = std::vector<std::tuple<std::string, std::int64_t, std::int64_t>>;

class IcalZones : public CalendarTest {
 protected:
  // The file imported whole (nothing refused), then what a listing of the week shows.
  Listed import_and_list(const std::string& file) {
    auto r = import_ical(conn(), file);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
    if (r) {
      EXPECT_TRUE(r->errors.empty()) << r->errors.front().message;
      EXPECT_TRUE(r->conflicts.empty());
    }
    auto l = list_events(conn(), {utc(2024, 3, 25), utc(2024, 4, 15)});
    EXPECT_TRUE(l) << (l ? "" : l.error().message);
    Listed out;
    if (l) {
      for (const auto& o : l->occurrences)
        out.emplace_back(o.event.title, o.occurrence_starts_at, o.occurrence_ends_at);
    }
    return out;
  }
};

TEST_F(IcalZones, TimesAreReadInTheirZones) {
  struct Case {
    const char* what;
    std::string events;
    Listed expected;
  };
  const std::vector<Case> cases = {
      // The night of 30 to 31 March loses an hour in Paris: one day later is 23 hours later.
      {"a duration of one day across the change to summer time",
       "BEGIN:VEVENT\r\nUID:jour\r\nSUMMARY:Salon\r\nDTSTART;TZID=Europe/Paris:20240330T100000\r\nDURATION:P1D\r\n"
       "END:VEVENT\r\n",
       {{"Salon", utc(2024, 3, 30, 9), utc(2024, 3, 31, 8)}}},
      {"a duration of 24 hours across it",
       "BEGIN:VEVENT\r\nUID:heures\r\nSUMMARY:Garde\r\nDTSTART;TZID=Europe/Paris:20240330T100000\r\nDURATION:PT24H\r\n"
       "END:VEVENT\r\n",
       {{"Garde", utc(2024, 3, 30, 9), utc(2024, 3, 31, 9)}}},
      {"an excluded day of a timed series",
       daily_paris("EXDATE;VALUE=DATE:20240403\r\n"),
       {{"Point", utc(2024, 4, 1, 7), utc(2024, 4, 1, 7, 30)},
        {"Point", utc(2024, 4, 2, 7), utc(2024, 4, 2, 7, 30)},
        {"Point", utc(2024, 4, 4, 7), utc(2024, 4, 4, 7, 30)}}},
      // 03:00 in New York is 09:00 in Paris on that day.
      {"an excluded time in a zone of its own",
       daily_paris("EXDATE;TZID=America/New_York:20240401T030000\r\n"),
       {{"Point", utc(2024, 4, 2, 7), utc(2024, 4, 2, 7, 30)},
        {"Point", utc(2024, 4, 3, 7), utc(2024, 4, 3, 7, 30)},
        {"Point", utc(2024, 4, 4, 7), utc(2024, 4, 4, 7, 30)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    exec("DELETE FROM dayra_events");
    EXPECT_EQ(import_and_list(calendar(c.events)), c.expected);
  }
}

// An occurrence moved by a VEVENT whose times name no zone: it is the series' occurrence, kept in
// the series' zone, as the other occurrences are.
TEST_F(IcalZones, AMovedOccurrenceWithoutAZoneTakesItsSeries) {
  const std::string file = calendar(daily_paris("") +
                                    "BEGIN:VEVENT\r\nUID:quotidien\r\nSUMMARY:Point déplacé\r\n"
                                    "RECURRENCE-ID;TZID=Europe/Paris:20240402T090000\r\n"
                                    "DTSTART:20240402T140000\r\nDTEND:20240402T143000\r\nEND:VEVENT\r\n");
  const Listed listed = import_and_list(file);
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(std::get<0>(listed[1]), "Point déplacé");
  auto l = list_events(conn(), {utc(2024, 4, 2), utc(2024, 4, 3)});
  ASSERT_TRUE(l);
  ASSERT_EQ(l->occurrences.size(), 1u);
  const Event& moved = l->occurrences[0].event;
  EXPECT_EQ(moved.title, "Point déplacé");
  EXPECT_EQ(moved.series_id, event_id_from_uid("quotidien"));
  EXPECT_EQ(moved.tzid, "Europe/Paris");
}

}  // namespace
}  // namespace vx::dayra::test
