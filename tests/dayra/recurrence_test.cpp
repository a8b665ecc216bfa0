// Time conversions, the recurrence expander against libical's own full iteration, and the
// expansion of events, all on plain values.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "dayra/recurrence/expand_event.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/store/listing.hpp"
#include "db/errors.hpp"

namespace vx::dayra {
namespace {

// Event times are in milliseconds, while the expander's bounds and starts are in seconds. at()
// below gives seconds and ms() the same instant in milliseconds.
constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDayMs = 24 * kHour;

std::int64_t at(std::int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return days_from_civil(y, m, d) * 86'400 + hh * 3600 + mm * 60 + ss;
}
std::int64_t ms(std::int64_t y, int m, int d, int hh = 0, int mm = 0, int ss = 0) {
  return at(y, m, d, hh, mm, ss) * 1000;
}

// Instants before 1970 must round down, not towards zero: -1 ms is the last millisecond of 1969,
// not the first of 1970. The iCalendar text has no fraction, so 999 ms are dropped from it. The
// round trips take in the first instant of year -32767 and, with -86'400'001, the last millisecond
// of 30 December 1969.
TEST(UtcTime, ConversionsFloorAndFormat) {
  auto minus_one = epoch_ms_to_utc(-1);
  ASSERT_TRUE(minus_one);
  EXPECT_EQ(*minus_one, (UtcDateTime{1969, 12, 31, 23, 59, 59, 999}));
  EXPECT_EQ(epoch_ms_to_ical_utc(ms(2024, 2, 29, 23, 30, 5) + 999).value(), "20240229T233005Z");
  EXPECT_EQ(epoch_ms_to_ical_utc(0).value(), "19700101T000000Z");
  for (std::int64_t v : {ms(-32767, 1, 1), ms(32767, 12, 31, 23, 59, 59), std::int64_t{0}, std::int64_t{-86'400'001}}) {
    auto t = epoch_ms_to_utc(v);
    ASSERT_TRUE(t) << v;
    EXPECT_EQ(utc_to_epoch_ms(*t), v);
  }
}

TEST(UtcTime, OutOfRangeIsRefusedInFrench) {
  // These are the nearest refused values on each side: one millisecond before the year -32767 and
  // the first millisecond of the year 32768. The two int64 extremes must give the same error
  // rather than a wrapped date. The export variant refuses the same values, but its message leaves
  // out "(UTC)".
  const std::int64_t too_low = ms(-32767, 1, 1) - 1;
  const std::int64_t too_high = ms(32768, 1, 1);
  for (std::int64_t v : {too_low, too_high, INT64_MIN, INT64_MAX}) {
    auto t = epoch_ms_to_utc(v);
    ASSERT_FALSE(t) << v;
    EXPECT_EQ(t.error().kind, StoreError::Kind::InvalidInput);
    EXPECT_EQ(t.error().message, "epoch_ms " + std::to_string(v) + " hors de la plage de dates prise en charge (UTC)");
    auto x = export_epoch_ms_to_utc(v);
    ASSERT_FALSE(x);
    EXPECT_EQ(x.error().message, "epoch_ms " + std::to_string(v) + " hors de la plage de dates prise en charge");
  }
}

// ---- the expander against libical's full iteration -----------------------------------------

struct DiffCase {
  const char* rule;
  std::int64_t lower;
  std::int64_t upper;
};

// Both expanders get the same set, window and maximum of 1000 starts, and must agree on the starts
// and on whether the list was cut short. The ASSERTs leave only this helper, so a caller's loop
// goes on to its next rule after a failure.
void expect_same_as_reference(const RecurrenceSet& set, const DiffCase& c) {
  auto got = expand_recurrence(set, c.lower, c.upper, 1000);
  auto want = expand_recurrence_reference(set, c.lower, c.upper, 1000, 50'000'000);
  ASSERT_TRUE(got) << c.rule << ": " << got.error();
  ASSERT_TRUE(want) << c.rule << ": " << want.error();
  EXPECT_EQ(got->starts, want->starts) << c.rule << " window " << c.lower << ".." << c.upper;
  EXPECT_EQ(got->cut_short, want->cut_short) << c.rule;
}

TEST(Expander, DailyToYearlySeekMatchesFullIteration) {
  const std::int64_t start = at(2019, 3, 13, 14, 20, 13);  // a Wednesday
  // The two windows lie about five and eight years after DTSTART, so a seek has real distance to
  // cover. Some rules end near them: UNTIL=20240715 falls inside the first and UNTIL=20270301
  // inside the second, while COUNT=2000 runs out on 1 September 2024, between the two, and must
  // leave the second empty.
  const std::int64_t w1 = at(2024, 6, 1), w2 = at(2024, 8, 1);
  const std::int64_t w3 = at(2027, 2, 20, 10), w4 = at(2027, 4, 1);
  const std::vector<const char*> rules = {
      "FREQ=DAILY",
      "FREQ=DAILY;INTERVAL=3",
      "FREQ=DAILY;BYHOUR=9,17;BYMINUTE=0,30",
      "FREQ=DAILY;UNTIL=20270301T000000Z",
      "FREQ=DAILY;COUNT=2000",
      "FREQ=WEEKLY",
      "FREQ=WEEKLY;INTERVAL=2;BYDAY=MO,WE,FR",
      "FREQ=WEEKLY;BYDAY=TU,TH;BYHOUR=8",
      "FREQ=WEEKLY;BYDAY=SA;UNTIL=20240715T000000Z",
      "FREQ=WEEKLY;COUNT=300;BYDAY=MO",
      "FREQ=MONTHLY",
      "FREQ=MONTHLY;BYMONTHDAY=31",
      "FREQ=MONTHLY;BYMONTHDAY=1,15,-1",
      "FREQ=MONTHLY;BYDAY=2TU",
      "FREQ=MONTHLY;BYDAY=-1FR;INTERVAL=2",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=-1",
      "FREQ=MONTHLY;BYDAY=MO,TU,WE,TH,FR;BYSETPOS=1,3",
      "FREQ=YEARLY",
      "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=29",
      "FREQ=YEARLY;BYMONTH=3,7;BYDAY=1SU;BYHOUR=6;BYMINUTE=15",
      "FREQ=YEARLY;INTERVAL=2;COUNT=10",
  };
  RecurrenceSet set{start, "", {}};
  for (const char* r : rules) {
    set.rule = r;
    // The third window opens a day before DTSTART, to compare how both sides treat a lower bound
    // that precedes the series.
    for (auto [lo, hi] : {std::pair{w1, w2}, std::pair{w3, w4}, std::pair{start - 86'400, start + 40 * 86'400}}) {
      expect_same_as_reference(set, {r, lo, hi});
    }
  }
}

TEST(Expander, SubDailyStepperMatchesFullIteration) {
  const std::int64_t start = at(2021, 3, 1, 14, 20, 13);
  // The near window opens under six hours after DTSTART and runs past midnight into a Tuesday,
  // which is where BYDAY=TU first matches. The far window is on Saturday 27 March, so BYDAY=MO,SA
  // and BYMONTHDAY=27 match in it, and UNTIL=20210327T120000Z ends the series halfway through.
  const std::int64_t near_lo = at(2021, 3, 1, 20), near_hi = at(2021, 3, 2, 4);
  const std::int64_t far_lo = at(2021, 3, 27, 10), far_hi = at(2021, 3, 27, 16, 30);
  struct Rule {
    const char* text;
    bool far;  // also over a window 26 days on (rules libical walks quickly enough)
  };
  // The COUNT rules finish in different places. MINUTELY with COUNT=500 ends at 22:39:13, inside
  // the near window; HOURLY with INTERVAL=7 and COUNT=60 ends on 18 March, before the far one.
  // SECONDLY with INTERVAL=11 has 1146 starts in the near window, over the maximum of 1000, so
  // there the comparison also covers cut_short.
  const std::vector<Rule> rules = {
      {"FREQ=HOURLY", true},
      {"FREQ=HOURLY;INTERVAL=5", true},
      {"FREQ=HOURLY;INTERVAL=7;COUNT=60", true},
      {"FREQ=HOURLY;BYMINUTE=0,45;BYSECOND=0,30", true},
      {"FREQ=HOURLY;BYHOUR=9,10,11;BYDAY=MO,SA", true},
      {"FREQ=HOURLY;BYMONTHDAY=27;BYMINUTE=5", true},
      {"FREQ=HOURLY;UNTIL=20210327T120000Z", true},
      {"FREQ=MINUTELY", true},
      {"FREQ=MINUTELY;INTERVAL=7", true},
      {"FREQ=MINUTELY;BYMINUTE=0,30;BYHOUR=10,23", true},
      {"FREQ=MINUTELY;COUNT=500", false},
      {"FREQ=MINUTELY;BYDAY=TU;INTERVAL=90", true},
      {"FREQ=SECONDLY;INTERVAL=97", false},
      {"FREQ=SECONDLY;BYSECOND=0;BYMINUTE=0,30", false},
      {"FREQ=SECONDLY;COUNT=3000;INTERVAL=11", false},
  };
  RecurrenceSet set{start, "", {}};
  for (const auto& r : rules) {
    set.rule = r.text;
    expect_same_as_reference(set, {r.text, start - 3600, start + 3 * 3600});
    expect_same_as_reference(set, {r.text, near_lo, near_hi});
    if (r.far) expect_same_as_reference(set, {r.text, far_lo, far_hi});
  }
}

// Two rules where libical's own iteration strays from RFC 5545 (it restarts the minute grid at
// each allowed hour, and it ignores BYSETPOS below HOURLY): the stepper follows the RFC.
TEST(Expander, SubDailyRulesWhereLibicalStrays) {
  const std::int64_t start = at(2021, 3, 1, 14, 20, 13);
  // The 13-minute grid runs on from DTSTART through the hour that BYHOUR excludes: 14:33, 14:46
  // and 14:59 are stepped over, and 15:12 is the first step inside hour 15. Restarting the grid at
  // 15:00 would give other minutes.
  auto grid = expand_recurrence({start, "FREQ=MINUTELY;INTERVAL=13;BYHOUR=15", {}}, start, at(2021, 3, 1, 15, 40), 100);
  ASSERT_TRUE(grid);
  EXPECT_EQ(grid->starts, (std::vector<std::int64_t>{at(2021, 3, 1, 15, 12, 13), at(2021, 3, 1, 15, 25, 13),
                                                     at(2021, 3, 1, 15, 38, 13)}));
  // Each minute's candidates are seconds 10 and 20, and BYSETPOS=-1 keeps the later one. In the
  // first minute 14:20:10 is before DTSTART, but 14:20:20 is not, so that minute still
  // contributes.
  auto last =
      expand_recurrence({start, "FREQ=MINUTELY;BYSECOND=10,20;BYSETPOS=-1", {}}, start, at(2021, 3, 1, 14, 23), 100);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->starts, (std::vector<std::int64_t>{at(2021, 3, 1, 14, 20, 20), at(2021, 3, 1, 14, 21, 20),
                                                     at(2021, 3, 1, 14, 22, 20)}));
  // Positions are taken within the whole hour before anything earlier than DTSTART is dropped. The
  // first of hour 14 is 14:00:13, which is too early, so only 14:45:13 remains; picking from what
  // follows DTSTART would wrongly add 14:30:13. The seconds come from DTSTART, since the rule has
  // no BYSECOND.
  auto ends = expand_recurrence({start, "FREQ=HOURLY;BYMINUTE=0,15,30,45;BYSETPOS=1,-1", {}}, start,
                                at(2021, 3, 1, 16, 59), 100);
  ASSERT_TRUE(ends);
  EXPECT_EQ(ends->starts, (std::vector<std::int64_t>{at(2021, 3, 1, 14, 45, 13), at(2021, 3, 1, 15, 0, 13),
                                                     at(2021, 3, 1, 15, 45, 13), at(2021, 3, 1, 16, 0, 13),
                                                     at(2021, 3, 1, 16, 45, 13)}));
}

// ---- YEARLY with BYWEEKNO, which libical is never given -----------------------------------

std::vector<std::string> ical_texts(const std::vector<std::int64_t>& seconds) {
  // Failures compare readable UTC dates instead of seconds; value() is given dates well within the
  // supported range.
  std::vector<std::string> out;
  for (std::int64_t s : seconds) out.push_back(epoch_ms_to_ical_utc(s * 1000).value());
  return out;
}

std::int64_t ical_seconds(std::string_view text) {
  // Reads a date with the parser of whole sets: the daily rule only makes the text a complete set,
  // and just dtstart is kept.
  return parse_recurrence_set("DTSTART:" + std::string(text) + "\nRRULE:FREQ=DAILY").value().dtstart;
}

struct WeekCase {
  const char* dtstart;
  const char* rule;
  std::vector<std::string> want;
};

// Runs each case over the years 2020 to 2030. The upper bound is inclusive, hence the one second
// taken off 1 January 2031. DTSTART lies inside the window, so the expected lists also show that
// nothing earlier than it is returned.
void expect_weeks(const std::vector<WeekCase>& cases) {
  for (const auto& c : cases) {
    auto got = expand_recurrence({ical_seconds(c.dtstart), c.rule, {}}, at(2020, 1, 1), at(2031, 1, 1) - 1, 1000);
    ASSERT_TRUE(got) << c.rule << ": " << got.error();
    EXPECT_EQ(ical_texts(got->starts), c.want) << c.dtstart << " " << c.rule;
    EXPECT_FALSE(got->cut_short) << c.rule;
  }
}

// Weeks start on WKST (Monday unless told), week 1 is the first with four days of the year, and a
// negative week counts back from the last week of the day's week-year. The answers are those of
// python-dateutil's rrule for the same rules and window.
TEST(Expander, YearlyWeekNumbersCountFromWeekStart) {
  // A week's days may fall outside its year: with WKST=SU, week 1 of 2025 starts on 29 December
  // 2024, and the last Friday of 2026's 53 weeks is 1 January 2027. BYMONTH then filters days, not
  // weeks: week 9 of 2024 runs from 26 February to 3 March, so only 1, 2 and 3 March stay. With
  // INTERVAL=2, two hours and COUNT=5, the years 2024 and 2026 use up four, and 2028 gives only
  // its 08:00 start.
  expect_weeks({
      {"20240101T090000Z",
       "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO",
       {"20240513T090000Z", "20250512T090000Z", "20260511T090000Z", "20270517T090000Z", "20280515T090000Z",
        "20290514T090000Z", "20300513T090000Z"}},
      {"20240101T090000Z",
       "FREQ=YEARLY;BYWEEKNO=1;BYDAY=MO,SU;WKST=SU",
       {"20240101T090000Z", "20241229T090000Z", "20241230T090000Z", "20260104T090000Z", "20260105T090000Z",
        "20270103T090000Z", "20270104T090000Z", "20280102T090000Z", "20280103T090000Z", "20281231T090000Z",
        "20290101T090000Z", "20291230T090000Z", "20291231T090000Z", "20301229T090000Z", "20301230T090000Z"}},
      {"20240101T090000Z",
       "FREQ=YEARLY;BYWEEKNO=-1;BYDAY=FR",
       {"20241227T090000Z", "20251226T090000Z", "20270101T090000Z", "20271231T090000Z", "20281229T090000Z",
        "20291228T090000Z", "20301227T090000Z"}},
      {"20240101T090000Z", "FREQ=YEARLY;BYWEEKNO=53;BYDAY=TH", {"20261231T090000Z"}},
      {"20240101T090000Z",
       "FREQ=YEARLY;BYWEEKNO=10,20;BYDAY=TU,TH;BYSETPOS=-1",
       {"20240516T090000Z", "20250515T090000Z", "20260514T090000Z", "20270520T090000Z", "20280518T090000Z",
        "20290517T090000Z", "20300516T090000Z"}},
      {"20240101T090000Z",
       "FREQ=YEARLY;INTERVAL=2;BYWEEKNO=2;BYDAY=WE;BYHOUR=8,20;COUNT=5",
       {"20240110T080000Z", "20240110T200000Z", "20260107T080000Z", "20260107T200000Z", "20280112T080000Z"}},
      {"20240101T090000Z",
       "FREQ=YEARLY;BYWEEKNO=9;BYMONTH=3;BYDAY=MO,TU,WE,TH,FR,SA,SU",
       {"20240301T090000Z", "20240302T090000Z", "20240303T090000Z", "20250301T090000Z", "20250302T090000Z",
        "20260301T090000Z", "20270301T090000Z", "20270302T090000Z", "20270303T090000Z", "20270304T090000Z",
        "20270305T090000Z", "20270306T090000Z", "20270307T090000Z", "20280301T090000Z", "20280302T090000Z",
        "20280303T090000Z", "20280304T090000Z", "20280305T090000Z", "20290301T090000Z", "20290302T090000Z",
        "20290303T090000Z", "20290304T090000Z", "20300301T090000Z", "20300302T090000Z", "20300303T090000Z"}},
      {"20241230T090000Z",
       "FREQ=YEARLY;BYWEEKNO=10;BYDAY=MO",
       {"20250303T090000Z", "20260302T090000Z", "20270308T090000Z", "20280306T090000Z", "20290305T090000Z",
        "20300304T090000Z"}},
      {"20240101T090000Z",
       "FREQ=YEARLY;BYWEEKNO=52;BYDAY=SA;WKST=SA",
       {"20241221T090000Z", "20251227T090000Z", "20261226T090000Z", "20271225T090000Z", "20281223T090000Z",
        "20291222T090000Z", "20301221T090000Z"}},
  });
}

// The rules that made libical read outside its table of the year's days (and end the process):
// a week before the first, and a DTSTART whose own week is not the year's first. Without BYDAY the
// day of the week is DTSTART's; week -53 exists only in a week-year of 53 weeks (2026's first
// week begins on 29 December 2025).
TEST(Expander, YearlyWeekNumbersThatCrashedLibical) {
  // The list begins in 2021 because DTSTART, 15 June 2020, comes after that year's week 20. It is
  // a Monday, so the rule gives the same dates with BYDAY=MO or without BYDAY.
  const std::vector<std::string> week20 = {
      "20210517T090000Z", "20220516T090000Z", "20230515T090000Z", "20240513T090000Z", "20250512T090000Z",
      "20260511T090000Z", "20270517T090000Z", "20280515T090000Z", "20290514T090000Z", "20300513T090000Z"};
  // The two DTSTARTs with weeks from Sunday show where the weekday comes from: 1 January 2024 is a
  // Monday and gives 30 December, while 3 January 2021 is a Sunday and gives the 29th. Each set
  // here has a single day, so BYSETPOS=-1 must change nothing.
  expect_weeks({
      {"20240101T090000Z", "FREQ=YEARLY;BYWEEKNO=-53", {"20251229T090000Z"}},
      {"20240101T090000Z", "FREQ=YEARLY;BYWEEKNO=-53;BYSETPOS=-1", {"20251229T090000Z"}},
      // Weeks from Sunday: 2025 and 2031 have 53, beginning on the 29th of December before.
      {"20240101T090000Z", "FREQ=YEARLY;BYWEEKNO=-53;WKST=SU;BYSETPOS=-1", {"20241230T090000Z", "20301230T090000Z"}},
      {"20210103T090000Z", "FREQ=YEARLY;BYWEEKNO=-53;WKST=SU", {"20241229T090000Z", "20301229T090000Z"}},
      {"20200615T090000Z", "FREQ=YEARLY;BYWEEKNO=20", week20},
      {"20200615T090000Z", "FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO", week20},
      {"20241230T090000Z",
       "FREQ=YEARLY;BYWEEKNO=10",
       {"20250303T090000Z", "20260302T090000Z", "20270308T090000Z", "20280306T090000Z", "20290305T090000Z",
        "20300304T090000Z"}},
  });
  // The reference, libical's own iteration, refuses them rather than crash.
  EXPECT_FALSE(
      expand_recurrence_reference({at(2024, 1, 1, 9), "FREQ=YEARLY;BYWEEKNO=-53", {}}, 0, at(2030, 1, 1), 10, 1000));
}

TEST(Expander, ExdatesRemoveExactSecondsAndCountStillCountsThem) {
  const std::int64_t start = at(2024, 1, 1, 9);
  // COUNT=4 covers days 0 to 3. The first exception removes day 1 exactly; the second is one
  // second past day 2 and removes nothing. The window is ten days long, so a fifth start replacing
  // the removed one would show up: excluded starts still use up the count.
  RecurrenceSet set{start, "FREQ=DAILY;COUNT=4", {start + 86'400, start + 2 * 86'400 + 1}};
  auto e = expand_recurrence(set, start, start + 10 * 86'400, 1000);
  ASSERT_TRUE(e);
  EXPECT_EQ(e->starts, (std::vector<std::int64_t>{start, start + 2 * 86'400, start + 3 * 86'400}));
}

TEST(Expander, RulesWithoutFreqOrMalformedAreRefused) {
  // In turn: no rule at all, no FREQ, COUNT together with UNTIL, an hour past 23, the property
  // name left in front of the value, and an unknown frequency. Each must come back as an error,
  // not as an empty list.
  for (const char* rule : {"", "COUNT=3", "FREQ=DAILY;COUNT=2;UNTIL=20250101T000000Z", "FREQ=WEEKLY;BYHOUR=25",
                           "RRULE:FREQ=DAILY", "FREQ=SOMETIMES"}) {
    auto e = expand_recurrence({0, rule, {}}, 0, 86'400, 10);
    EXPECT_FALSE(e) << rule;
  }
}

TEST(Expander, RulesThatNeverMatchAnswerPromptly) {
  const std::int64_t start = at(2024, 1, 1);
  // The window is ten years long, so stepping through each minute or second to find nothing would
  // exceed the 500 ms allowed. The last rule does match, since 1 January 2024 is a Monday: its
  // five seconds from 03:00:00 use up COUNT, and it is checked for speed alone. Emptiness is
  // asserted for the rules asking for 30 February.
  for (const char* rule : {"FREQ=MINUTELY;BYMONTH=2;BYMONTHDAY=30", "FREQ=HOURLY;BYMONTH=2;BYMONTHDAY=30",
                           "FREQ=SECONDLY;BYMONTH=4;BYMONTHDAY=31", "FREQ=DAILY;BYMONTH=2;BYMONTHDAY=30",
                           "FREQ=YEARLY;BYMONTH=2;BYMONTHDAY=31", "FREQ=MINUTELY;BYYEARDAY=366;BYMONTH=1",
                           "FREQ=SECONDLY;BYDAY=MO;BYMONTHDAY=1;BYMONTH=1;BYHOUR=3;COUNT=5"}) {
    const auto t0 = std::chrono::steady_clock::now();
    auto e = expand_recurrence({start, rule, {}}, start, at(2034, 1, 1), 1000);
    const auto took = std::chrono::steady_clock::now() - t0;
    ASSERT_TRUE(e) << rule << ": " << e.error();
    EXPECT_LT(took, std::chrono::milliseconds(500)) << rule;
    if (std::string_view(rule).find("BYMONTHDAY=30") != std::string_view::npos) {
      EXPECT_TRUE(e->starts.empty()) << rule;
    }
  }
}

TEST(Expander, TheMaximumCutsShortOnlyWhenMoreFollow) {
  const std::int64_t start = at(2024, 1, 1);
  // The window holds 1440 minutes, so COUNT ends both series, not the upper bound. Reaching the
  // maximum of 1000 is not enough to set cut_short: the expander must know whether a 1001st start
  // exists inside the window, and only the second rule has one.
  auto exact = expand_recurrence({start, "FREQ=MINUTELY;COUNT=1000", {}}, start, start + 86'400, 1000);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->starts.size(), 1000u);
  EXPECT_FALSE(exact->cut_short);
  auto more = expand_recurrence({start, "FREQ=MINUTELY;COUNT=1001", {}}, start, start + 86'400, 1000);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->starts.size(), 1000u);
  EXPECT_TRUE(more->cut_short);
}

// A COUNT series listed far from its start jumps (or counts its periods or years) instead of
// walking: the answer must be the one walking from DTSTART gives, at COUNT's end too. The walk is the same expander
// asked from DTSTART, where nothing is skipped, cut down to the window.
TEST(Expander, CountSeriesListedFarFromTheirStartMatchTheWalk) {
  const std::int64_t start = at(1900, 3, 15, 8, 30, 5);
  struct Case {
    const char* rule;
    std::int64_t start;
  };
  // Many of these counts are chosen to run out in or near a window. YEARLY with COUNT=125 gives
  // 1900 to 2024 and ends on 15 March 2024, in the first window. YEARLY with INTERVAL=2, COUNT=500
  // and four dates a year gets only two in 1900, as January is before DTSTART; 124 more years
  // bring it to 498, and the last two are 1 and 15 January 2150. A miscounted first period would
  // therefore shift the end.
  const std::vector<Case> cases = {
      {"FREQ=DAILY;COUNT=45338", start},  // its last day is 2024-04-30
      {"FREQ=DAILY;INTERVAL=3;COUNT=20000", start},
      {"FREQ=WEEKLY;INTERVAL=2;COUNT=3300", start},
      // As many days each week, month or year: the periods before the window are counted.
      {"FREQ=WEEKLY;COUNT=6500;BYDAY=MO", start},
      {"FREQ=WEEKLY;COUNT=20000;BYDAY=MO,WE,FR", start},
      {"FREQ=WEEKLY;INTERVAL=3;COUNT=9000;BYDAY=TU,SU;WKST=SU", start},
      {"FREQ=WEEKLY;COUNT=20000;BYDAY=SA,TH", at(1900, 3, 16, 7)},  // DTSTART (a Friday) is not one of them
      {"FREQ=MONTHLY;COUNT=3000;BYMONTHDAY=1,15", start},
      {"FREQ=MONTHLY;INTERVAL=2;COUNT=1500;BYMONTHDAY=-1,-28", start},
      {"FREQ=MONTHLY;COUNT=3000;BYDAY=2TU,4TH", start},
      {"FREQ=MONTHLY;INTERVAL=7;COUNT=400;BYDAY=-1FR,-2MO", start},
      {"FREQ=YEARLY;COUNT=300;BYMONTH=3,10", start},
      {"FREQ=YEARLY;COUNT=300;BYMONTH=3,10;BYDAY=-1SU", start},
      {"FREQ=YEARLY;INTERVAL=2;COUNT=500;BYMONTH=1,6;BYMONTHDAY=1,15", start},
      {"FREQ=YEARLY;COUNT=300;BYMONTH=2,4", at(1900, 1, 31, 7)},    // the 31st: not every month has it, walked
      {"FREQ=MONTHLY;COUNT=3000;BYMONTHDAY=1,31", start},           // the 31st again: walked
      {"FREQ=MONTHLY;COUNT=3000;BYDAY=MO", start},                  // four or five Mondays: walked
      {"FREQ=MONTHLY;COUNT=1491", start},           // ends April 2024
      {"FREQ=MONTHLY;INTERVAL=5;COUNT=300", start},
      {"FREQ=MONTHLY;COUNT=2000", at(1900, 1, 31, 7)},  // the 31st: not every month has it, walked
      {"FREQ=YEARLY;COUNT=125", start},
      {"FREQ=YEARLY;INTERVAL=4;COUNT=40", start},
      {"FREQ=YEARLY;COUNT=40", at(1904, 2, 29, 12)},  // 29 February: walked
      {"FREQ=HOURLY;INTERVAL=7;COUNT=6000", at(2020, 1, 1, 3)},
      {"FREQ=MINUTELY;INTERVAL=45;COUNT=400000", at(2000, 1, 1)},
      {"FREQ=YEARLY;BYWEEKNO=1,-1;COUNT=250", start},
      {"FREQ=YEARLY;INTERVAL=3;BYWEEKNO=53;BYDAY=TH;COUNT=20", start},
      {"FREQ=YEARLY;BYWEEKNO=10;BYDAY=MO,FR;BYSETPOS=-1;COUNT=125", start},
      {"FREQ=YEARLY;BYWEEKNO=20;BYHOUR=9,18;COUNT=600", at(1900, 12, 31, 10)},
      {"FREQ=YEARLY;BYWEEKNO=-53;BYDAY=MO;COUNT=30", start},
  };
  // The short second window surrounds the last day of the first DAILY series, so an end that is
  // off by one day shows. In the last window most series are long over and must give an empty
  // list.
  const std::vector<std::pair<std::int64_t, std::int64_t>> windows = {
      {at(2024, 3, 1), at(2024, 6, 1)},
      {at(2024, 4, 28), at(2024, 5, 3)},
      {at(2031, 1, 1), at(2031, 12, 31)},
      {at(2150, 1, 1), at(2151, 1, 1)},
  };
  for (const auto& c : cases) {
    const RecurrenceSet set{c.start, c.rule, {}};
    // The walk reaches past the end of the last window, and its maximum is above the largest
    // COUNT, 400000. The check on cut_short below makes sure that the walk is complete, as a
    // shortened one would be a wrong yardstick.
    auto walk = expand_recurrence(set, c.start, at(2152, 1, 1), 1'000'000);
    ASSERT_TRUE(walk) << c.rule << ": " << walk.error();
    ASSERT_FALSE(walk->cut_short) << c.rule;
    for (auto [lo, hi] : windows) {
      auto got = expand_recurrence(set, lo, hi, 1'000'000);
      ASSERT_TRUE(got) << c.rule;
      std::vector<std::int64_t> want;
      // Both bounds are kept, as the expander's window includes its upper bound.
      for (std::int64_t t : walk->starts)
        if (t >= lo && t <= hi) want.push_back(t);
      EXPECT_EQ(got->starts, want) << c.rule << " window " << lo << ".." << hi;
      EXPECT_FALSE(got->cut_short) << c.rule;
    }
  }
}

// A YEARLY series by week number listed years after its start goes straight to the first year of
// the window that is one of its own: the years it skips are counted in whole intervals.
TEST(Expander, YearlyByWeekNumberKeepsItsIntervalFarFromItsStart) {
  struct Case {
    const char* rule;
    std::int64_t lower, upper;
    std::vector<std::int64_t> starts;
  };
  const std::int64_t start = at(2024, 5, 13, 9);  // Monday of week 20
  // Years are counted from 2024. With INTERVAL=2 a window opening in 2028 starts on a year of the
  // series, but one opening in 2029 must move on to 2030 rather than restart there. With
  // INTERVAL=3, ten intervals lead to 2054; the window from 2055 closes on 1 January 2057, before
  // that year's week 20, so it is empty.
  const std::vector<Case> cases = {
      {"FREQ=YEARLY;INTERVAL=2;BYWEEKNO=20;BYDAY=MO",
       at(2028, 1, 1),
       at(2031, 1, 1),
       {at(2028, 5, 15, 9), at(2030, 5, 13, 9)}},
      {"FREQ=YEARLY;INTERVAL=2;BYWEEKNO=20;BYDAY=MO", at(2029, 1, 1), at(2031, 1, 1), {at(2030, 5, 13, 9)}},
      {"FREQ=YEARLY;INTERVAL=3;BYWEEKNO=20;BYDAY=MO",
       at(2054, 1, 1),
       at(2061, 1, 1),
       {at(2054, 5, 11, 9), at(2057, 5, 14, 9), at(2060, 5, 10, 9)}},
      {"FREQ=YEARLY;INTERVAL=3;BYWEEKNO=20;BYDAY=MO", at(2055, 1, 1), at(2057, 1, 1), {}},
  };
  for (const auto& c : cases) {
    auto got = expand_recurrence({start, c.rule, {}}, c.lower, c.upper, 1000);
    ASSERT_TRUE(got) << c.rule;
    EXPECT_EQ(got->starts, c.starts) << c.rule << " from " << c.lower;
  }
}

TEST(Expander, SetTextIsReadLineByLine) {
  // The last two adjacent literals join into one line, EXDATE:-00010101T000000Z, so a date in the
  // year -1 must parse as well. Exceptions accumulate, one per EXDATE line. A set without DTSTART,
  // or with one that is only a year, is refused.
  auto s = parse_recurrence_set(
      "DTSTART:20240101T090000Z\nRRULE:FREQ=DAILY\nEXDATE:20240102T090000Z\nEXDATE:-0001"
      "0101T000000Z");
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(s->dtstart, at(2024, 1, 1, 9));
  EXPECT_EQ(s->exdates, (std::vector<std::int64_t>{at(2024, 1, 2, 9), at(-1, 1, 1)}));
  EXPECT_FALSE(parse_recurrence_set("RRULE:FREQ=DAILY"));
  EXPECT_FALSE(parse_recurrence_set("DTSTART:2024\nRRULE:FREQ=DAILY"));
}

// ---- events -----------------------------------------------------------------------------

Event event(std::int64_t starts, std::int64_t ends, std::optional<std::string> rule = std::nullopt,
            std::optional<std::string> exceptions = std::nullopt) {
  // The id is fixed so that the tests can spell out the occurrence ids built from it. With no rule
  // given, the event is a single one.
  Event e;
  e.id = "0190aaaabbbbccccddddeeeeffff0000";
  e.title = "t";
  e.starts_at = starts;
  e.ends_at = ends;
  e.recurrence_rule = std::move(rule);
  e.recurrence_exceptions = std::move(exceptions);
  return e;
}

std::vector<std::int64_t> starts_of(const std::vector<EventOccurrence>& occ) {
  std::vector<std::int64_t> out;
  for (const auto& o : occ) out.push_back(o.occurrence_starts_at);
  return out;
}

TEST(ExpandEvent, SingleEventsOverlapTheWindowStrictly) {
  // An event counts when it starts before `to` and ends after `from`, so merely touching either
  // bound is not enough. This also decides events of zero length: one placed at `from` does not
  // end after it and is left out, while one 5 ms later is listed. The occurrence id is the event's
  // id, an @ and the start in milliseconds.
  const std::int64_t from = 1000 * kHour, to = 1010 * kHour;
  struct Case {
    std::int64_t starts, ends;
    std::size_t count;
  };
  const std::vector<Case> cases = {
      {from - kHour, from, 0},      // ends exactly at from
      {to, to + kHour, 0},          // starts exactly at to
      {from + 5, from + 5, 1},      // zero length inside
      {from, from, 0},              // zero length at from
      {from - kHour, from + 1, 1},  // running at from
  };
  for (const auto& c : cases) {
    auto occ = expand_event(event(c.starts, c.ends), from, to);
    ASSERT_TRUE(occ);
    ASSERT_EQ(occ->size(), c.count) << c.starts << ".." << c.ends;
    if (c.count) {
      EXPECT_FALSE((*occ)[0].is_recurring);
      EXPECT_EQ((*occ)[0].occurrence_id, "0190aaaabbbbccccddddeeeeffff0000@" + std::to_string(c.starts));
    }
  }
}

TEST(ExpandEvent, AnOccurrenceStillRunningAtFromIsFoundWithItsRealStart) {
  const std::int64_t first = ms(2024, 5, 1, 23, 30);
  // The window is the whole of 10 May, but the run that began at 23:30 on 9 May lasts until 00:30.
  // Expansion must therefore search from earlier than `from`, by the length of the event, and
  // return the true start instead of one clipped to the window.
  auto occ = expand_event(event(first, first + kHour, "FREQ=DAILY"), ms(2024, 5, 10), ms(2024, 5, 11));
  ASSERT_TRUE(occ);
  EXPECT_EQ(starts_of(*occ), (std::vector<std::int64_t>{ms(2024, 5, 9, 23, 30), ms(2024, 5, 10, 23, 30)}));
  EXPECT_EQ((*occ)[0].occurrence_ends_at, ms(2024, 5, 10, 0, 30));
  EXPECT_TRUE((*occ)[0].is_recurring);
}

TEST(ExpandEvent, ExceptionListsAndTheirFaults) {
  const std::int64_t first = ms(2024, 5, 1, 9);
  const std::int64_t from = first, to = first + 3 * kDayMs;
  const std::vector<std::int64_t> all = {first, first + kDayMs, first + 2 * kDayMs};
  struct Case {
    std::optional<std::string> exceptions;
    std::vector<std::int64_t> starts;
    std::string error;  // a prefix
  };
  // A missing, blank or empty list excludes nothing, and neither does an instant that matches no
  // start, such as 5. Matching is by whole second, so an entry 999 ms late still removes its day.
  // Entries must be integers that fit 64 bits: 9223372036854775808 is one above the largest. For
  // broken JSON only the prefix is checked, since the parser's own text follows it.
  const std::vector<Case> cases = {
      {std::nullopt, all, ""},
      {"[]", all, ""},
      {"  \n ", all, ""},
      {"[" + std::to_string(first + kDayMs) + "]", {first, first + 2 * kDayMs}, ""},
      {"[" + std::to_string(first + kDayMs + 999) + "]", {first, first + 2 * kDayMs}, ""},  // same second
      {"[5]", all, ""},
      {"{}", {}, "recurrence_exceptions must be JSON array"},
      {"[1.5]", {}, "recurrence_exceptions entries must be i64"},
      {"[\"1\"]", {}, "recurrence_exceptions entries must be i64"},
      {"[9223372036854775808]", {}, "recurrence_exceptions entries must be i64"},
      {"[1,", {}, "recurrence_exceptions JSON: "},
  };
  for (const auto& c : cases) {
    auto occ = expand_event(event(first, first + kHour, "FREQ=DAILY", c.exceptions), from, to);
    if (c.error.empty()) {
      ASSERT_TRUE(occ) << c.exceptions.value_or("null") << ": " << occ.error().message;
      EXPECT_EQ(starts_of(*occ), c.starts) << c.exceptions.value_or("null");
    } else {
      ASSERT_FALSE(occ) << c.exceptions.value_or("null");
      EXPECT_EQ(occ.error().kind, StoreError::Kind::InvalidInput);
      EXPECT_EQ(occ.error().message.substr(0, c.error.size()), c.error) << occ.error().message;
    }
  }
}

TEST(ExpandEvent, RuleFaultsAndSpecialRules) {
  const std::int64_t first = ms(2024, 5, 1, 9);
  // A blank rule is an error, unlike a blank exception list: a rule that is present must be valid,
  // and only an absent one makes a single event.
  for (const char* rule : {"", "   ", "COUNT=3", "FREQ=NEVER"}) {
    auto occ = expand_event(event(first, first, rule), first, first + kDayMs);
    ASSERT_FALSE(occ) << rule;
    EXPECT_TRUE(occ.error().message.starts_with("RRULE parse error: ")) << occ.error().message;
  }
  // Spaces around the rule are tolerated. An event with a rule is still marked recurring when
  // COUNT=1 leaves it a single occurrence.
  auto once = expand_event(event(first, first + kHour, " FREQ=DAILY;COUNT=1 "), first - kDayMs, first + 9 * kDayMs);
  ASSERT_TRUE(once);
  ASSERT_EQ(once->size(), 1u);
  EXPECT_TRUE((*once)[0].is_recurring);

  auto minutely = expand_event(event(first, first + 60'000, "FREQ=MINUTELY"), ms(2024, 6, 1), ms(2024, 7, 1));
  ASSERT_TRUE(minutely);
  // June has 43200 minutes; the list stops at 1000 occurrences and the call still succeeds.
  EXPECT_EQ(minutely->size(), 1000u);

  // A lower bound before the supported dates is the series' start (no instant comes before it),
  // not a failure: the series lists as a single event does.
  auto far = expand_event(event(first, first, "FREQ=DAILY"), INT64_MIN, first + kDayMs);
  ASSERT_TRUE(far) << far.error().message;
  // The second daily start falls exactly on the upper bound, which is excluded for events, so one
  // is left.
  ASSERT_EQ(far->size(), 1u);
  EXPECT_EQ((*far)[0].occurrence_starts_at, first);
  EXPECT_TRUE(expand_event(event(first, first + 1), INT64_MIN, first + kDayMs).value().size() == 1);

  // Before 1970 the occurrence id carries the sign.
  const std::int64_t old = ms(1960, 1, 1, 12);
  // 1960 is a leap year, so the second start comes 366 days after the first, inside the 400 days
  // of the window.
  auto before = expand_event(event(old, old + kHour, "FREQ=YEARLY;COUNT=2"), old - 1, old + 400 * kDayMs);
  ASSERT_TRUE(before);
  ASSERT_EQ(before->size(), 2u);
  EXPECT_EQ((*before)[0].occurrence_id, "0190aaaabbbbccccddddeeeeffff0000@" + std::to_string(old));
  EXPECT_NE((*before)[0].occurrence_id.find("@-"), std::string::npos);
}

TEST(SearchQuery, EveryWordIsAQuotedPrefix) {
  struct Case {
    const char* typed;
    std::optional<std::string> query;
  };
  // Each word is put in quotes and followed by *, so it matches as a prefix and an operator such
  // as NEAR is searched as a plain word. Punctuation separates words instead of reaching the
  // query: a"b:c(d)* gives four. Text without any word gives no query at all, not an empty one.
  const std::vector<Case> cases = {
      {"réunion", "\"réunion\"*"},
      {"  deux   mots ", "\"deux\"* \"mots\"*"},
      {"a\"b:c(d)*", "\"a\"* \"b\"* \"c\"* \"d\"*"},
      {"x NEAR y", "\"x\"* \"NEAR\"* \"y\"*"},
      {"\"\":()*-", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(build_fts_match_query(c.typed), c.query) << c.typed;
}

}  // namespace
}  // namespace vx::dayra
