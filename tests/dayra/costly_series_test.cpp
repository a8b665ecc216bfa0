// Series that cost much to expand: COUNT series that start centuries before the window, many of
// them in one listing, a listing's step budget and each series' floor of it, windows past the
// last expanded year, and the most occurrences one listing answers.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "calendar_fixture.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/reminders/reminders.hpp"
#include "db/db_test_util.hpp"
#include "db/sqlite.hpp"

namespace vx::dayra::test {
namespace {

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

std::int64_t ms(std::int64_t y, int m, int d, int hh = 0, int mm = 0) {
  return days_from_civil(y, m, d) * kDay + hh * kHour + mm * kMin;
}

using CostlySeries = CalendarTest;

// A 16 KB file's worth of series: each walked from year 1 used to spend its whole step guard
// before reaching today, so the week came back empty.
TEST_F(CostlySeries, AHundredCountSeriesFromYearOneListTheirWeek) {
  struct Kind {
    const char* rule;
    EventRange week;
    std::int64_t first_day;  // of the week, 00:00 UTC
  };
  const std::vector<Kind> kinds = {
      {"FREQ=DAILY;COUNT=100000000", {ms(2026, 3, 2), ms(2026, 3, 9)}, ms(2026, 3, 2)},
      // Week 20 of 2026 runs from Monday 11 May.
      {"FREQ=YEARLY;BYWEEKNO=20;BYDAY=MO,TU,WE,TH,FR,SA,SU;COUNT=100000000",
       {ms(2026, 5, 11), ms(2026, 5, 18)},
       ms(2026, 5, 11)},
  };
  for (const auto& k : kinds) {
    exec("DELETE FROM dayra_events");
    std::set<std::string> ids;
    {
      db::Transaction tx(conn().connection());
      for (int i = 0; i < 100; ++i) {
        EventInput in = input("Série " + std::to_string(i), ms(1, 1, 1, 9, i), ms(1, 1, 1, 10, i));
        in.recurrence_rule = k.rule;
        ids.insert(make(in).id);
      }
      ASSERT_TRUE(tx.commit());
    }
    auto listing = list_events(conn(), k.week);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->cut_short, std::vector<std::string>{}) << k.rule;
    EXPECT_FALSE(listing->truncated);
    ASSERT_EQ(listing->occurrences.size(), 700u) << k.rule;
    std::multiset<std::string> per_event;
    for (const auto& o : listing->occurrences) {
      per_event.insert(o.event.id);
      const std::int64_t into_day = (o.occurrence_starts_at - k.first_day) % kDay;
      EXPECT_EQ(into_day, o.event.starts_at - ms(1, 1, 1)) << o.occurrence_id;  // the series' own time
    }
    for (const auto& id : ids) EXPECT_EQ(per_event.count(id), 7u) << k.rule;
  }
}

// The jump over the periods before the window must land on the series' own instants and keep
// its COUNT: the last occurrence is the COUNT-th, and none follows.
TEST_F(CostlySeries, ACountSeriesEndsOnItsLastOccurrenceWhateverItsStart) {
  const std::int64_t first = ms(1, 1, 1, 8);
  const std::int64_t count = days_from_civil(2024, 4, 24) - days_from_civil(1, 1, 1) + 1;  // ends 24 April 2024
  make("Fin", first, first + kHour, "FREQ=DAILY;COUNT=" + std::to_string(count));
  auto listing = list_events(conn(), {ms(2024, 4, 20), ms(2024, 5, 1)});
  ASSERT_TRUE(listing);
  std::vector<std::int64_t> starts;
  for (const auto& o : listing->occurrences) starts.push_back(o.occurrence_starts_at);
  EXPECT_EQ(starts, (std::vector<std::int64_t>{ms(2024, 4, 20, 8), ms(2024, 4, 21, 8), ms(2024, 4, 22, 8),
                                               ms(2024, 4, 23, 8), ms(2024, 4, 24, 8)}));
  EXPECT_TRUE(listing->cut_short.empty());
}

// Every series of a listing has a floor of the budget to itself and the rest is shared: once the
// costly ones have spent theirs and the pool, they are named as cut short (and logged once),
// never left out as if their week were empty, and the cheap series still lists its week.
TEST_F(CostlySeries, EachSeriesHasItsFloorOfTheBudget) {
  vx::test::LogCapture log(spdlog::level::warn);
  const Event alone = make("Seul", ms(2026, 3, 3, 12), ms(2026, 3, 3, 13));
  std::vector<std::string> series;
  // BYHOUR makes these uneven: they are walked from year 1, and spend the budget at once.
  for (int i = 0; i < 3; ++i)
    series.push_back(make("Coûteuse", ms(1, 1, 1, 9), ms(1, 1, 1, 10), "FREQ=DAILY;BYHOUR=9;COUNT=100000000").id);
  const Event recent = make("Récente", ms(2026, 1, 1, 9), ms(2026, 1, 1, 10), "FREQ=DAILY");
  auto listing = list_events_within(conn(), {ms(2026, 3, 2), ms(2026, 3, 9)}, kMaxListedOccurrences, 10'000);
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->cut_short, series);
  std::size_t of_recent = 0;
  for (const auto& o : listing->occurrences) of_recent += o.event.id == recent.id;
  EXPECT_EQ(of_recent, 7u);
  ASSERT_FALSE(listing->occurrences.empty());
  EXPECT_EQ(listing->occurrences.back().event.id, recent.id);
  EXPECT_EQ(log.lines_with("expand_recurring: the listing's budget of 10000 steps is spent; 3 series cut short, "
                           "first event_id=" +
                           series[0])
                .size(),
            1u);
  EXPECT_TRUE(std::any_of(listing->occurrences.begin(), listing->occurrences.end(),
                          [&](const EventOccurrence& o) { return o.event.id == alone.id; }));

  // The command answers the flag with the occurrences.
  auto reply = ok("cmd_dayra_list_events", {{"range", {{"from", ms(2026, 3, 2)}, {"to", ms(2026, 3, 9)}}}});
  std::vector<std::string> keys;
  for (auto it = reply.begin(); it != reply.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"occurrences", "occurrence_count", "truncated", "cut_short"}));
}

// A 1 KB file of ten series of three days a week from year 1 beside a daily standup made here:
// the standup keeps its seven occurrences of the week, and the ten, which hold the same number
// of days every week, jump to it and list theirs too.
TEST_F(CostlySeries, TenWeeklySeriesFromYearOneCostTheStandupNothing) {
  std::vector<std::string> imported;
  for (int i = 0; i < 10; ++i) {
    imported.push_back(make("Importée " + std::to_string(i), ms(1, 1, 1, 8, i), ms(1, 1, 1, 9, i),
                            "FREQ=WEEKLY;BYDAY=MO,WE,FR;COUNT=100000000")
                           .id);
  }
  const Event standup = make("Point du matin", ms(2026, 1, 5, 9, 30), ms(2026, 1, 5, 9, 45), "FREQ=DAILY");
  auto listing = list_events(conn(), {ms(2026, 3, 2), ms(2026, 3, 9)});
  ASSERT_TRUE(listing);
  EXPECT_EQ(listing->cut_short, std::vector<std::string>{});
  std::vector<std::int64_t> standups;
  std::multiset<std::string> per_series;
  for (const auto& o : listing->occurrences) {
    if (o.event.id == standup.id) standups.push_back(o.occurrence_starts_at);
    else per_series.insert(o.event.id);
  }
  std::vector<std::int64_t> week;
  for (int d = 2; d <= 8; ++d) week.push_back(ms(2026, 3, d, 9, 30));
  EXPECT_EQ(standups, week);
  for (const auto& id : imported) EXPECT_EQ(per_series.count(id), 3u);  // Monday 2, Wednesday 4, Friday 6 March
}

// A window reaching past the last year series are expanded in (or before the first) lists them
// up to its end, and flags those that go on after it; a series may not start after it.
TEST_F(CostlySeries, AWindowPastTheLastExpandedYearIsClampedAndFlagged) {
  ASSERT_EQ(kLastExpandedMs, days_from_civil(kLastExpandedYear + 1, 1, 1) * kDay);
  const Event single = make("Seul", ms(2026, 3, 3, 12), ms(2026, 3, 3, 13));
  const Event yearly = make("Annuelle", ms(2500, 6, 1, 9), ms(2500, 6, 1, 10), "FREQ=YEARLY");
  const Event three = make("Trois fois", ms(2026, 6, 1, 9), ms(2026, 6, 1, 10), "FREQ=YEARLY;COUNT=3");
  for (const EventRange& far :
       {EventRange{0, std::numeric_limits<std::int64_t>::max()},
        EventRange{std::numeric_limits<std::int64_t>::min(), std::numeric_limits<std::int64_t>::max()}}) {
    auto listing = list_events(conn(), far);
    ASSERT_TRUE(listing) << listing.error().message;
    EXPECT_EQ(listing->cut_short, std::vector<std::string>{yearly.id});
    EXPECT_FALSE(listing->truncated);
    std::map<std::string, std::size_t> per_event;
    for (const auto& o : listing->occurrences) ++per_event[o.event.id];
    EXPECT_EQ(per_event[single.id], 1u);
    EXPECT_EQ(per_event[three.id], 3u);
    EXPECT_EQ(per_event[yearly.id], static_cast<std::size_t>(kLastExpandedYear - 2500 + 1));
  }

  // A series in the last year is listed as far as it goes; one starting after it is refused, a
  // single event kept.
  const Event last = make("Dernière", ms(2582, 12, 1, 9), ms(2582, 12, 1, 10), "FREQ=DAILY;COUNT=40");
  auto december = list_events(conn(), {ms(2582, 12, 1), ms(2583, 2, 1)});
  ASSERT_TRUE(december);
  EXPECT_EQ(december->occurrences.size(), 31u);
  EXPECT_EQ(december->cut_short, (std::vector<std::string>{yearly.id, last.id}));
  EventInput later = input("Trop tard", ms(2583, 1, 3, 9), ms(2583, 1, 3, 10));
  EXPECT_TRUE(create_event(conn(), later));
  later.recurrence_rule = "FREQ=WEEKLY";
  auto refused = create_event(conn(), later);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "une série ne peut pas commencer après l'an 2582 : ses occurrences ne seraient jamais affichées");
}

// A window holding more occurrences than one reply carries answers the first ones by start, the
// count of all, and the flag.
TEST_F(CostlySeries, AListingAnswersAtMostItsMaximum) {
  const std::int64_t day = ms(2026, 3, 2);
  {
    db::Transaction tx(conn().connection());
    for (std::size_t i = 0; i < kMaxListedOccurrences + 1; ++i) {
      // Created latest first, so the answer's order is the listing's own.
      const std::int64_t at = day + static_cast<std::int64_t>(kMaxListedOccurrences - i) * 1000;
      make("Importé", at, at + kMin);
    }
    ASSERT_TRUE(tx.commit());
  }
  auto reply = ok("cmd_dayra_list_events", {{"range", {{"from", day}, {"to", day + kDay}}}});
  EXPECT_EQ(reply["occurrence_count"], kMaxListedOccurrences + 1);
  EXPECT_EQ(reply["truncated"], true);
  ASSERT_EQ(reply["occurrences"].size(), kMaxListedOccurrences);
  EXPECT_EQ(reply["occurrences"].front()["occurrence_starts_at"], day);
  EXPECT_EQ(reply["occurrences"].back()["occurrence_starts_at"],
            day + static_cast<std::int64_t>(kMaxListedOccurrences - 1) * 1000);

  auto small = list_events_within(conn(), {day, day + kDay}, 3, kListingStepBudget);
  ASSERT_TRUE(small);
  EXPECT_EQ(small->occurrences.size(), 3u);
  EXPECT_EQ(small->occurrence_count, kMaxListedOccurrences + 1);
  EXPECT_TRUE(small->truncated);
  auto all = list_events_within(conn(), {day, day + kDay}, kMaxListedOccurrences + 1, kListingStepBudget);
  ASSERT_TRUE(all);
  EXPECT_FALSE(all->truncated);
}

// The reminder scan shares one budget too, and reaches the occurrence of today of a series that
// began in year 1.
TEST_F(CostlySeries, TheReminderScanReachesTodayOfSeriesFromYearOne) {
  {
    db::Transaction tx(conn().connection());
    for (int i = 0; i < 100; ++i) {
      EventInput in = input("Rappel " + std::to_string(i), ms(1, 1, 1, 9), ms(1, 1, 1, 10));
      in.recurrence_rule = i % 2 ? "FREQ=DAILY;COUNT=100000000" : "FREQ=YEARLY;BYWEEKNO=20;BYDAY=WE;COUNT=100000000";
      in.reminder_minutes = 15;
      make(in);
    }
    ASSERT_TRUE(tx.commit());
  }
  // Wednesday 13 May 2026 is in week 20.
  auto due = scan_due_reminders(*db().holder(), ms(2026, 5, 13, 8, 45));
  ASSERT_TRUE(due) << due.error();
  EXPECT_EQ(due->size(), 100u);
  for (const auto& d : *due) EXPECT_EQ(d.occurrence_starts_at, ms(2026, 5, 13, 9));
}

}  // namespace
}  // namespace vx::dayra::test
