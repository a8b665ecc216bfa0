// Importing a 10,000-event iCalendar file (UTC and TZID times, some rules, exceptions and alarms)
// into an empty calendar, against libical parsing the same file plus 10,000 plain INSERTs of
// its events, same run. The difference is our reader, the per-event checks (existence, time
// zones, validation) and the read-back of each created event.
#include <benchmark/benchmark.h>

#include <libical/ical.h>

#include <random>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "dayra/ical/import.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

constexpr int kEvents = 10'000;

std::string file_text() {
  std::mt19937 rng(3);
  std::string t = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
  for (int i = 0; i < kEvents; ++i) {
    const int day = 1 + static_cast<int>(rng() % 28), month = 1 + static_cast<int>(rng() % 12);
    const int hour = static_cast<int>(rng() % 20);
    t += "BEGIN:VEVENT\r\n";
    t += fmt::format("UID:bench-{}@example.org\r\n", i);
    t += fmt::format("SUMMARY:Événement {} avec un titre\\, assez long\r\n", i);
    if (i % 3 == 0) t += "DESCRIPTION:Une description\\nsur deux lignes\r\n";
    if (i % 2 == 0) {
      t += fmt::format("DTSTART;TZID=Europe/Paris:2024{:02}{:02}T{:02}0000\r\n", month, day, hour);
      t += fmt::format("DTEND;TZID=Europe/Paris:2024{:02}{:02}T{:02}3000\r\n", month, day, hour);
    } else {
      t += fmt::format("DTSTART:2024{:02}{:02}T{:02}0000Z\r\n", month, day, hour);
      t += fmt::format("DTEND:2024{:02}{:02}T{:02}4500Z\r\n", month, day, hour);
    }
    if (i % 10 == 0) {
      t += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n";
      t += fmt::format("EXDATE:2024{:02}{:02}T{:02}0000Z\r\n", month, day, hour);
    }
    if (i % 4 == 0) t += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    t += "END:VEVENT\r\n";
  }
  return t + "END:VCALENDAR\r\n";
}

const std::string& text() {
  static const std::string t = file_text();
  return t;
}

void clear(vx::TenantScopedConn& conn) {
  if (!conn.execute("DELETE FROM dayra_events")) throw std::runtime_error("clear");
}

void BM_ImportFile(benchmark::State& state) {
  vx::test::DbFixture db;
  auto conn = db.conn();
  for (auto _ : state) {
    auto out = vx::dayra::import_ical(conn, text());
    if (!out || out->created != kEvents) state.SkipWithError("import failed");
    state.PauseTiming();
    clear(conn);
    state.ResumeTiming();
  }
}

void BM_LibicalAndInserts(benchmark::State& state) {
  vx::test::DbFixture db;
  auto conn = db.conn();
  auto dev = conn.device_id_hex();
  if (!dev) throw std::runtime_error("device id");
  const icaltimezone* utc = icaltimezone_get_utc_timezone();
  for (auto _ : state) {
    icalcomponent* cal = icalparser_parse_string(text().c_str());
    int n = 0;
    for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
      const char* summary = icalcomponent_get_summary(ev);
      const std::int64_t start = icaltime_as_timet_with_zone(icalcomponent_get_dtstart(ev), utc) * 1000;
      const std::int64_t end = icaltime_as_timet_with_zone(icalcomponent_get_dtend(ev), utc) * 1000;
      auto id = vx::new_uuid_v7();
      auto r = conn.execute(
          "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, created_at, updated_at, device_id) "
          "VALUES (:id, :tenant, :title, :s, :e, 0, 0, :dev)",
          {{":id", vx::db::Blob(id.begin(), id.end())},
           {":title", summary ? summary : ""},
           {":s", start},
           {":e", std::max(start, end)},
           {":dev", *dev}});
      if (!r) state.SkipWithError(r.error().message.c_str());
      ++n;
    }
    icalcomponent_free(cal);
    if (n != kEvents) state.SkipWithError("libical lost events");
    state.PauseTiming();
    clear(conn);
    state.ResumeTiming();
  }
}

}  // namespace

BENCHMARK(BM_LibicalAndInserts)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ImportFile)->Unit(benchmark::kMillisecond)->Iterations(2);

VX_BENCH_RATIO_MAIN({{"BM_ImportFile", "BM_LibicalAndInserts"}})
