// Odd rules from a stranger's file through the expander: week numbers, year days and set
// positions at and beyond their limits, every week start, from DTSTARTs at the edges of years of
// 52 and 53 weeks. Whatever the rule, the expander answers (or refuses it) without reading or
// writing outside what it owns, and what it answers is ascending, inside the bounds and no more
// than asked. Built a second time with AddressSanitizer and UBSan (test_dayra_expander_sanitized).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/utc_time.hpp"

namespace vx::dayra {
namespace {

std::int64_t at(std::int64_t y, int m, int d, int hh = 0) { return days_from_civil(y, m, d) * 86'400 + hh * 3600; }

struct Family {
  std::vector<std::string> rules;
  bool every_start;  // also from every DTSTART and over a second window (the rules our stepper runs)
};

std::vector<Family> odd_rules() {
  Family weeks{{}, true};
  for (const char* w : {"-53", "-52", "-1", "1", "52", "53", "-53,53", "1,-1,26"}) {
    for (const char* x : {"", "BYDAY=MO", "BYDAY=SU,SA", "BYDAY=-1MO", "BYSETPOS=-1", "BYSETPOS=1,-1", "WKST=SU",
                          "WKST=SA;BYDAY=TU", "BYMONTH=1", "BYMONTH=12;BYDAY=FR", "BYMONTHDAY=-1", "BYYEARDAY=1,-1",
                          "BYHOUR=0,23;BYSETPOS=-2", "INTERVAL=3;COUNT=4", "BYDAY=53MO", "BYSETPOS=-366,366"}) {
      weeks.rules.push_back(std::string("FREQ=YEARLY;BYWEEKNO=") + w + (*x ? std::string(";") + x : ""));
    }
  }
  // Frequencies below a day are our stepper's too.
  for (const char* f : {"HOURLY", "MINUTELY"}) {
    for (const char* x : {"BYWEEKNO=-53", "BYWEEKNO=53;WKST=SU", "BYYEARDAY=-366", "BYYEARDAY=366;BYSETPOS=-1",
                          "BYSETPOS=-366;BYMINUTE=0,30"}) {
      weeks.rules.push_back(std::string("FREQ=") + f + ";" + x);
    }
  }
  Family libicals{{}, false};
  for (const char* f : {"YEARLY", "MONTHLY", "WEEKLY", "DAILY"}) {
    for (const char* d : {"-366", "-1", "1", "366", "60,-306"}) {
      for (const char* x : {"", "BYDAY=MO", "BYSETPOS=-1", "BYMONTH=2", "BYMONTHDAY=-1", "WKST=SU;BYSETPOS=1,-1"}) {
        libicals.rules.push_back(std::string("FREQ=") + f + ";BYYEARDAY=" + d + (*x ? std::string(";") + x : ""));
      }
    }
    for (const char* p : {"-366", "-1", "1", "366"}) {
      for (const char* x :
           {"BYDAY=MO", "BYMONTHDAY=1,2", "BYMONTH=1,2;BYDAY=SU", "BYDAY=MO,TU,WE,TH,FR,SA,SU;BYHOUR=1,2"}) {
        libicals.rules.push_back(std::string("FREQ=") + f + ";BYSETPOS=" + p + ";" + x);
      }
    }
  }
  for (const char* f : {"YEARLY", "MONTHLY"}) {
    for (const char* d : {"53MO", "-53MO", "5MO", "-5SU", "1MO,-1SU"}) {
      for (const char* w : {"", ";WKST=SU", ";WKST=TH"})
        libicals.rules.push_back(std::string("FREQ=") + f + ";BYDAY=" + d + w);
    }
  }
  return {weeks, libicals};
}

TEST(ExpanderFuzz, OddRulesAnswerInsideTheirBoundsOrAreRefused) {
  // A year of 52 weeks starting on Monday, years of 53 weeks (2015, 2020, 2026), leap years, days
  // of late December that belong to the next year's first week, and early January to the last.
  const std::vector<std::int64_t> starts = {at(2024, 1, 1, 9),  at(2024, 12, 30, 23), at(2021, 1, 3, 9),
                                            at(2020, 6, 15, 9), at(2026, 12, 31, 9),  at(2015, 12, 29, 9),
                                            at(2027, 1, 1),     at(2000, 2, 29, 12)};
  std::size_t answered = 0, refused = 0;
  for (const Family& family : odd_rules()) {
    for (const std::string& rule : family.rules) {
      for (std::size_t s = 0; s < (family.every_start ? starts.size() : 2); ++s) {
        const std::int64_t start = starts[s];
        std::vector<std::pair<std::int64_t, std::int64_t>> windows = {{start - 86'400, start + 3 * 366 * 86'400}};
        if (family.every_start) windows.emplace_back(at(2031, 2, 1), at(2033, 3, 1));
        for (auto [lo, hi] : windows) {
          auto e = expand_recurrence({start, rule, {start + 7 * 86'400}}, lo, hi, 200);
          if (!e) {
            ++refused;
            continue;
          }
          ++answered;
          ASSERT_LE(e->starts.size(), 200u) << rule;
          for (std::size_t i = 0; i < e->starts.size(); ++i) {
            ASSERT_GE(e->starts[i], lo) << rule;
            ASSERT_LE(e->starts[i], hi) << rule;
            ASSERT_GE(e->starts[i], start) << rule;
            if (i) {
              ASSERT_LT(e->starts[i - 1], e->starts[i]) << rule;
            }
          }
        }
      }
    }
  }
  EXPECT_GT(answered, refused);
}

}  // namespace
}  // namespace vx::dayra
