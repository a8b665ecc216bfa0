// Importing an iCalendar file (UTC and TZID times, some rules, exceptions and alarms) into an
// empty calendar at 2,500, 5,000, 10,000 and 20,000 events, against two loops over the same file,
// same run: libical parsing it plus one plain INSERT per event in the same encrypted database, and
// libical plus one committed transaction per event in a plain SQLite file (WAL, as the
// application's) holding the same row and its full-text entry. The difference is our reader, the
// per-event checks (existence, time zones, validation) and the encryption. The growth lines show
// the import linear in the file.
#include <benchmark/benchmark.h>

#include <libical/ical.h>

#include <map>
#include <random>
#include <stdexcept>
#include <string>

#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "dayra/ical/import.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

std::string file_text(int events) {
  // The fixed seed, with plain remainders instead of a library distribution, gives the same file
  // on every run, so figures can be compared between runs.
  std::mt19937 rng(3);
  std::string t = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Bench//EN\r\n";
  for (int i = 0; i < events; ++i) {
    // Days from 1 to 28 exist in every month, and hours from 0 to 19 keep each event within its
    // day.
    const int day = 1 + static_cast<int>(rng() % 28), month = 1 + static_cast<int>(rng() % 12);
    const int hour = static_cast<int>(rng() % 20);
    t += "BEGIN:VEVENT\r\n";
    t += fmt::format("UID:bench-{}@example.org\r\n", i);
    // The doubled backslash leaves `\\,` in the file, the iCalendar escape for a comma, so the
    // reader has unescaping to do; the description does the same with an escaped line break.
    t += fmt::format("SUMMARY:Événement {} avec un titre\\, assez long\r\n", i);
    if (i % 3 == 0) t += "DESCRIPTION:Une description\\nsur deux lignes\r\n";
    // Even events are in Paris time and last 30 minutes, odd ones are in UTC and last 45.
    if (i % 2 == 0) {
      t += fmt::format("DTSTART;TZID=Europe/Paris:2024{:02}{:02}T{:02}0000\r\n", month, day, hour);
      t += fmt::format("DTEND;TZID=Europe/Paris:2024{:02}{:02}T{:02}3000\r\n", month, day, hour);
    } else {
      t += fmt::format("DTSTART:2024{:02}{:02}T{:02}0000Z\r\n", month, day, hour);
      t += fmt::format("DTEND:2024{:02}{:02}T{:02}4500Z\r\n", month, day, hour);
    }
    // Multiples of ten are even, so every rule sits on an event with a TZID start. Event 20, for
    // example, gets Paris times, a rule, an exception and an alarm, but no description as 20 % 3
    // is 2.
    if (i % 10 == 0) {
      t += "RRULE:FREQ=WEEKLY;BYDAY=MO,WE\r\n";
      t += fmt::format("EXDATE:2024{:02}{:02}T{:02}0000Z\r\n", month, day, hour);
    }
    if (i % 4 == 0) t += "BEGIN:VALARM\r\nACTION:DISPLAY\r\nTRIGGER:-PT15M\r\nEND:VALARM\r\n";
    t += "END:VEVENT\r\n";
  }
  return t + "END:VCALENDAR\r\n";
}

// One text per size, built at the first request and then shared by the three benchmarks. An empty
// string marks one not built yet, which works because a built text has at least its header.
// References into a std::map stay valid when other sizes are added.
const std::string& text(int events) {
  static std::map<int, std::string> texts;
  auto& t = texts[events];
  if (t.empty()) t = file_text(events);
  return t;
}

void clear(vx::TenantScopedConn& conn) {
  if (!conn.execute("DELETE FROM dayra_events")) throw std::runtime_error("clear");
}

// Each size starts with its own new database, so the rows of one size don't weigh on the next.
void BM_ImportFile(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  vx::test::DbFixture db;
  auto conn = db.conn();
  for (auto _ : state) {
    auto out = vx::dayra::import_ical(conn, text(events));
    // Every event must count as created; one taken for an event already there would fail the run.
    if (!out || out->created != static_cast<std::size_t>(events)) state.SkipWithError("import failed");
    state.PauseTiming();
    // The file has the same UIDs each pass, so the calendar is emptied, off the clock, for the
    // next import to find nothing.
    clear(conn);
    state.ResumeTiming();
  }
}

// The lower baseline: parse, then one INSERT per event with only the title and the times, leaving
// out rules, exceptions, alarms and descriptions.
void BM_LibicalAndInserts(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  vx::test::DbFixture db;
  auto conn = db.conn();
  auto dev = conn.device_id_hex();
  if (!dev) throw std::runtime_error("device id");
  const icaltimezone* utc = icaltimezone_get_utc_timezone();
  for (auto _ : state) {
    icalcomponent* cal = icalparser_parse_string(text(events).c_str());
    int n = 0;
    // libical keeps the position of this walk inside `cal`, so the body must not start another
    // walk over its components.
    for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
      const char* summary = icalcomponent_get_summary(ev);
      // libical gives seconds; the tables hold milliseconds.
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
    // The component owns its events and the strings read from them, such as `summary`, so it is
    // freed only after the last INSERT.
    icalcomponent_free(cal);
    // Counting the events walked makes sure the baseline did the work for the whole file.
    if (n != events) state.SkipWithError("libical lost events");
    state.PauseTiming();
    clear(conn);
    state.ResumeTiming();
  }
}

// A plain SQLite file with the event's row, its indexes and its full-text entry.
constexpr std::string_view kPlainSchema =
    "PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"
    "CREATE TABLE events (id BLOB PRIMARY KEY, title TEXT NOT NULL, description TEXT, location TEXT, "
    "  starts_at INTEGER NOT NULL, ends_at INTEGER NOT NULL, tzid TEXT, rrule TEXT, exdates TEXT, "
    "  reminder_minutes INTEGER, source_uid TEXT, created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL);"
    "CREATE INDEX events_starts ON events (starts_at);"
    "CREATE INDEX events_uid ON events (source_uid) WHERE source_uid IS NOT NULL;"
    "CREATE VIRTUAL TABLE events_fts USING fts5(title, description, location, content = 'events', "
    "  content_rowid = 'rowid');"
    "CREATE TRIGGER events_ai AFTER INSERT ON events BEGIN "
    "  INSERT INTO events_fts (rowid, title, description, location) "
    "  VALUES (new.rowid, new.title, new.description, new.location); END;";

// Gives the first property of that kind as text, or an empty string when the event has none. The
// result is copied into a std::string at once because libical returns a temporary buffer that it
// reuses.
std::string text_of(icalcomponent* ev, icalproperty_kind kind) {
  icalproperty* p = icalcomponent_get_first_property(ev, kind);
  if (p == nullptr) return {};
  const char* v = icalproperty_get_value_as_string(p);
  return v ? v : "";
}

void BM_PlainCommitEach(benchmark::State& state) {
  const int events = static_cast<int>(state.range(0));
  // The process id in the name keeps two runs at the same time out of each other's files.
  const auto folder = std::filesystem::temp_directory_path() / ("vx-plain-import-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const icaltimezone* utc = icaltimezone_get_utc_timezone();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass opens a new file (plain-0.db, plain-1.db and so on) and creates its tables with
    // the clock paused, so there is nothing to clear afterwards.
    auto conn = vx::db::Connection::open(folder / ("plain-" + std::to_string(round++) + ".db"));
    if (!conn || !conn->execute_batch(kPlainSchema)) throw std::runtime_error("plain database");
    state.ResumeTiming();
    icalcomponent* cal = icalparser_parse_string(text(events).c_str());
    int n = 0;
    for (icalcomponent* ev = icalcomponent_get_first_component(cal, ICAL_VEVENT_COMPONENT); ev;
         ev = icalcomponent_get_next_component(cal, ICAL_VEVENT_COMPONENT)) {
      const std::int64_t start = icaltime_as_timet_with_zone(icalcomponent_get_dtstart(ev), utc) * 1000;
      const std::int64_t end = icaltime_as_timet_with_zone(icalcomponent_get_dtend(ev), utc) * 1000;
      const char* summary = icalcomponent_get_summary(ev);
      const char* description = icalcomponent_get_description(ev);
      const char* uid = icalcomponent_get_uid(ev);
      auto id = vx::new_uuid_v7();
      // Opened inside the event loop, so each event pays for its own commit; moving it out would
      // turn this into a bulk insert and change what the import is compared with.
      vx::db::Transaction tx(*conn);
      // The insert also fires the schema's trigger, so the full-text entry is part of the same
      // transaction. A missing description is bound as NULL, not as an empty text.
      auto r = conn->execute(
          "INSERT INTO events (id, title, description, location, starts_at, ends_at, tzid, rrule, exdates, "
          "source_uid, created_at, updated_at) VALUES (:id, :title, :description, NULL, :s, :e, :tzid, :rrule, "
          ":exdates, :uid, 0, 0)",
          {{":id", vx::db::Blob(id.begin(), id.end())},
           {":title", summary ? summary : ""},
           {":description", description ? std::optional<std::string>(description) : std::nullopt},
           {":s", start},
           {":e", std::max(start, end)},
           {":tzid", text_of(ev, ICAL_DTSTART_PROPERTY)},
           {":rrule", text_of(ev, ICAL_RRULE_PROPERTY)},
           {":exdates", text_of(ev, ICAL_EXDATE_PROPERTY)},
           {":uid", uid ? uid : ""}});
      // A failed insert short-circuits the test, so its transaction is not committed.
      if (!r || !tx.commit()) state.SkipWithError("plain insert");
      ++n;
    }
    icalcomponent_free(cal);
    if (n != events) state.SkipWithError("libical lost events");
  }
  // The connection is local to the loop body, so each one is closed by now; removing the folder
  // also takes any WAL files beside the databases.
  std::filesystem::remove_all(folder);
}

}  // namespace

// Kept in ascending order: main() compares each size with the one before it.
constexpr int kSizes[] = {2'500, 5'000, 10'000, 20'000};

// Shared by the three registrations so that they run the same sizes; main() builds its names from
// the same array and would otherwise ask for results that don't exist.
void sized(benchmark::internal::Benchmark* b) {
  for (int n : kSizes) b->Arg(n);
  b->Unit(benchmark::kMillisecond)->Iterations(2);
}

BENCHMARK(BM_LibicalAndInserts)->Apply(sized);
BENCHMARK(BM_PlainCommitEach)->Apply(sized);
BENCHMARK(BM_ImportFile)->Apply(sized);

// Written out instead of using the ratio macro because the pairs and growths are built from
// kSizes.
int main(int argc, char** argv) {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<vx::bench::Growth> growths;
  for (std::size_t i = 0; i < std::size(kSizes); ++i) {
    // Google Benchmark puts the argument after the function's name, as in BM_ImportFile/2500, and
    // these names have to agree with it.
    const std::string n = "/" + std::to_string(kSizes[i]);
    pairs.push_back({"BM_ImportFile" + n, "BM_PlainCommitEach" + n});
    pairs.push_back({"BM_ImportFile" + n, "BM_LibicalAndInserts" + n});
    // The smallest size has no smaller one to be compared with.
    if (i == 0) continue;
    const std::string before = "/" + std::to_string(kSizes[i - 1]);
    for (const char* path : {"BM_ImportFile", "BM_PlainCommitEach"}) {
      // Holds the larger run, the smaller run and the ratio of their sizes: for i = 1, 5,000 /
      // 2,500 = 2.0, the growth in time a linear import would show. The cast keeps the division
      // from dropping a fraction if the sizes change.
      growths.push_back({path + n, path + before, static_cast<double>(kSizes[i]) / kSizes[i - 1]});
    }
  }
  return vx::bench::ratio_main(argc, argv, pairs, growths);
}
