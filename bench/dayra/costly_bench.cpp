// A week's listing and an idle reminder scan over 100 COUNT series that start in year 1 (half
// daily, half yearly by week number), against the same 100 series starting this year: the
// difference is what reaching today from year 1 costs. The idle scan is also given as the share
// of one core the reminder loop takes at its real pace of one pass a minute
// (core_pct_at_one_pass_a_minute, to stay well under 5).
#include <benchmark/benchmark.h>

#include <time.h>

#include <stdexcept>
#include <string>

#include "dayra/recurrence/utc_time.hpp"
#include "dayra/reminders/reminders.hpp"
#include "dayra/store/events.hpp"
#include "dayra/store/listing.hpp"
#include "db/sqlite.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::int64_t kMin = 60'000;
constexpr std::int64_t kHour = 60 * kMin;
constexpr std::int64_t kDay = 24 * kHour;

std::int64_t ms(std::int64_t y, int m, int d, int hh = 0) {
  return vx::dayra::days_from_civil(y, m, d) * kDay + hh * kHour;
}

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();

  explicit Setup(std::int64_t year) {
    vx::db::Transaction tx(conn.connection());
    for (int i = 0; i < 100; ++i) {
      vx::EventInput in;
      in.title = "Série " + std::to_string(i);
      in.starts_at = ms(year, 1, 1, 9) + i * kMin;
      in.ends_at = in.starts_at + kHour;
      in.recurrence_rule = i % 2 ? "FREQ=DAILY;COUNT=100000000" : "FREQ=YEARLY;BYWEEKNO=10;BYDAY=MO,WE;COUNT=100000000";
      in.reminder_minutes = 15;
      auto e = vx::dayra::create_event(conn, in);
      if (!e) throw std::runtime_error(e.error().message);
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }
};

Setup& from_year_one() {
  static Setup s(1);
  return s;
}
Setup& from_this_year() {
  static Setup s(2026);
  return s;
}

// Week 10 of 2026: 2 to 9 March.
const vx::EventRange kWeek{ms(2026, 3, 2), ms(2026, 3, 9)};

void list_week(benchmark::State& state, Setup& s) {
  for (auto _ : state) {
    auto l = vx::dayra::list_events(s.conn, kWeek);
    if (!l) state.SkipWithError(l.error().message.c_str());
    if (l->occurrences.size() != 100 * 7 - 50 * 5 || !l->cut_short.empty()) state.SkipWithError("wrong week");
    benchmark::DoNotOptimize(l);
  }
}

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// A pass at 03:00 on a Wednesday: nothing is due, as in most of the loop's passes.
void idle_scan(benchmark::State& state, Setup& s) {
  const double cpu0 = cpu_seconds();
  for (auto _ : state) {
    auto due = vx::dayra::scan_due_reminders(*s.db.holder(), ms(2026, 3, 4, 3));
    if (!due || !due->empty()) state.SkipWithError("a reminder came due");
    benchmark::DoNotOptimize(due);
  }
  const double per_pass = (cpu_seconds() - cpu0) / static_cast<double>(state.iterations());
  state.counters["core_pct_at_one_pass_a_minute"] = per_pass / 60.0 * 100.0;
}

void BM_ListWeekFromYearOne(benchmark::State& state) { list_week(state, from_year_one()); }
void BM_ListWeekFromThisYear(benchmark::State& state) { list_week(state, from_this_year()); }
void BM_IdleScanFromYearOne(benchmark::State& state) { idle_scan(state, from_year_one()); }
void BM_IdleScanFromThisYear(benchmark::State& state) { idle_scan(state, from_this_year()); }

}  // namespace

BENCHMARK(BM_ListWeekFromThisYear)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ListWeekFromYearOne)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_IdleScanFromThisYear)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_IdleScanFromYearOne)->Unit(benchmark::kMillisecond)->MinTime(0.5);

VX_BENCH_RATIO_MAIN({{"BM_ListWeekFromYearOne", "BM_ListWeekFromThisYear"},
                     {"BM_IdleScanFromYearOne", "BM_IdleScanFromThisYear"}})
