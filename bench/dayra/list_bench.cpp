// Listing one month of a calendar of 2,000 events, 300 of them recurring (daily, weekly on two
// days, monthly on the second Tuesday), at the store level, against a baseline of the same
// candidate SELECT followed by libical iterating the same rules over the same window (seeking
// to its start). The difference is the recurrence set's text, our wrapper and stepper choice,
// the exception lists, the occurrence records and the final sort.
#include <benchmark/benchmark.h>

#include <libical/ical.h>

#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dayra/store/events.hpp"
#include "dayra/store/listing.hpp"
#include "db/sqlite.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr std::int64_t kHour = 3'600'000;
constexpr std::int64_t kDay = 24 * kHour;
constexpr std::int64_t kJan2024 = 1'704'067'200'000;
constexpr std::int64_t kWindowFrom = kJan2024 + 182 * kDay;  // early July 2024
constexpr std::int64_t kWindowTo = kWindowFrom + 31 * kDay;

const std::string kCandidates = "SELECT " + vx::dayra::kEventRow.list() +
                                " FROM dayra_events WHERE tenant_id = :tenant AND deleted_at IS NULL AND "
                                "((recurrence_rule IS NULL AND starts_at < :to AND ends_at > :from) OR "
                                "(recurrence_rule IS NOT NULL AND starts_at < :to)) ORDER BY starts_at ASC";

struct Setup {
  vx::test::DbFixture db;
  vx::TenantScopedConn conn = db.conn();

  Setup() {
    std::mt19937 rng(5);
    const char* rules[] = {"FREQ=DAILY", "FREQ=WEEKLY;BYDAY=MO,WE", "FREQ=MONTHLY;BYDAY=2TU"};
    vx::db::Transaction tx(conn.connection());
    for (int i = 0; i < 2000; ++i) {
      vx::EventInput in;
      in.title = "Événement " + std::to_string(i);
      const std::int64_t start = kJan2024 + static_cast<std::int64_t>(rng() % (365 * 24)) * kHour;
      in.starts_at = start;
      in.ends_at = start + kHour;
      if (i < 300) {
        in.recurrence_rule = rules[i % 3];
        // A few series carry excluded occurrences, as real ones do.
        if (i % 10 == 0) in.recurrence_exceptions = "[" + std::to_string(start + 7 * kDay) + "]";
      }
      auto e = vx::dayra::create_event(conn, in);
      if (!e) throw std::runtime_error(e.error().message);
    }
    if (!tx.commit()) throw std::runtime_error("commit");
  }
};

Setup& setup() {
  static Setup s;
  return s;
}

void BM_ListMonth(benchmark::State& state) {
  auto& s = setup();
  for (auto _ : state) {
    auto occ = vx::dayra::list_events(s.conn, vx::EventRange{kWindowFrom, kWindowTo});
    if (!occ) state.SkipWithError(occ.error().message.c_str());
    benchmark::DoNotOptimize(occ);
  }
}

// The same candidates, then libical over each rule with a seek to the window: the floor any
// listing built on this library has to pay.
void BM_SelectAndLibical(benchmark::State& state) {
  auto& s = setup();
  const icaltimezone* utc = icaltimezone_get_utc_timezone();
  for (auto _ : state) {
    auto events =
        s.conn.query_all(kCandidates, {{":from", kWindowFrom}, {":to", kWindowTo}}, vx::dayra::event_from_row);
    if (!events) state.SkipWithError(events.error().message.c_str());
    std::size_t count = 0;
    for (const auto& e : *events) {
      if (!e.recurrence_rule) {
        ++count;
        continue;
      }
      icalrecurrencetype rule = icalrecurrencetype_from_string(e.recurrence_rule->c_str());
      icalrecur_iterator* it = icalrecur_iterator_new(rule, icaltime_from_timet_with_zone(e.starts_at / 1000, 0, utc));
      icalrecur_iterator_set_start(it, icaltime_from_timet_with_zone((kWindowFrom - kHour) / 1000, 0, utc));
      for (icaltimetype t = icalrecur_iterator_next(it); !icaltime_is_null_time(t); t = icalrecur_iterator_next(it)) {
        if (icaltime_as_timet_with_zone(t, utc) * 1000 >= kWindowTo) break;
        ++count;
      }
      icalrecur_iterator_free(it);
    }
    benchmark::DoNotOptimize(count);
  }
}

}  // namespace

BENCHMARK(BM_SelectAndLibical)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_ListMonth)->Unit(benchmark::kMillisecond)->MinTime(0.5);

VX_BENCH_RATIO_MAIN({{"BM_ListMonth", "BM_SelectAndLibical"}})
