// The first sync of a CalDAV calendar of 5,000 events from Radicale on 127.0.0.1, and the
// incremental sync of one change, against python3-caldav doing the same on the same server in
// the same run (a sync-collection report with the objects loaded, each read by python3-icalendar;
// its own clock, so the interpreter's start is not counted). Ours also writes every event into the
// encrypted database.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "base/json.hpp"
#include "dayra/store/calendars.hpp"
#include "dayra/sync/caldav.hpp"
#include "platform/credential_store.hpp"
#include "radicale_server.hpp"
#include "support/db_fixture.hpp"
#include "support/ratio_main.hpp"

namespace {

// Also the count a first sync must report as received.
constexpr int kEvents = 5000;

// The server is constructed first, then the lambda initialising `filled` runs once, on the first
// call. Later calls return the same server with its calendar in place.
vx::test::RadicaleServer& server() {
  static vx::test::RadicaleServer s;
  static const bool filled = [] {
    const std::string url = s.peer({"make-calendar", "famille"});
    if (url.empty()) throw std::runtime_error("no calendar");
    // The events are written as files straight into the calendar's folder, which avoids 5,000
    // uploads. The server is down meanwhile, so it never serves a half-filled calendar.
    s.stop();
    const std::string folder = s.calendar_folder("famille");
    for (int i = 0; i < kEvents; ++i) {
      // Days stop at 28 so that each date exists in every month. For i = 30: day 1 + 2 = 3, month
      // 1 + 1 = 2, hour 7 + 6 = 13, so the event runs on 3 February from 13:00 to 13:30.
      const int day = 1 + i % 28, month = 1 + (i / 28) % 12, hour = 7 + i % 12;
      // The stream is a temporary, closed at the end of the statement, so each file is complete
      // before the next one. One event in ten repeats weekly.
      std::ofstream(fmt::format("{}/ev-{}.ics", folder, i)) << fmt::format(
          "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//bench//EN\r\nBEGIN:VEVENT\r\nUID:ev-{}\r\n"
          "DTSTAMP:20260101T000000Z\r\nDTSTART;TZID=Europe/Paris:2026{:02}{:02}T{:02}0000\r\n"
          "DTEND;TZID=Europe/Paris:2026{:02}{:02}T{:02}3000\r\nSUMMARY:Événement {}\r\n{}"
          "END:VEVENT\r\nEND:VCALENDAR\r\n",
          i, month, day, hour, month, day, hour, i, i % 10 == 0 ? "RRULE:FREQ=WEEKLY;COUNT=10\r\n" : "");
    }
    s.start();
    return true;
  }();
  (void)filled;
  return s;
}

std::string calendar_url() { return server().url() + std::string(vx::test::RadicaleServer::kUser) + "/famille/"; }

// Takes the duration the Python side reports in its JSON answer, not the time this call lasts.
double peer_seconds(const std::vector<std::string>& args) {
  auto j = vx::parse_json(server().peer(args));
  if (!j) throw std::runtime_error("peer answer");
  return (*j)["seconds"].get<double>();
}

// An account on the bench's server with its one calendar chosen; its id.
std::string connect(vx::TenantScopedConn& conn) {
  vx::DavAccountInput in;
  in.server_url = server().url();
  in.username = vx::test::RadicaleServer::kUser;
  in.password = vx::test::RadicaleServer::kPassword;
  auto added = vx::dayra::add_dav_account(conn, in);
  if (!added) throw std::runtime_error("account: " + added.error().message);
  // Needs the id returned by the addition above, and selects by URL: the string must be the
  // calendar's address on this server.
  if (!vx::dayra::choose_calendars(conn, added->account.id, {calendar_url()})) throw std::runtime_error("choose");
  return added->account.id;
}

void BM_FirstSync(benchmark::State& state) {
  // Set before connect(), since the account it adds carries a password.
  vx::platform::set_credential_store_for_tests(std::make_shared<vx::platform::MemoryCredentialStore>());
  // Called for its effect: the server is started and filled before the loop rather than in the
  // first pass.
  server();
  for (auto _ : state) {
    state.PauseTiming();
    // A new database and account each pass, so that every sync is a first one and has all 5,000
    // events to fetch.
    vx::test::DbFixture db;
    auto conn = db.conn();
    const std::string account = connect(conn);
    state.ResumeTiming();
    auto r = vx::dayra::sync_account(conn, account);
    if (!r || r->received != kEvents) state.SkipWithError("sync failed");
  }
}

void BM_PythonFirstSync(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(peer_seconds({"first-sync", calendar_url()}));
}

void BM_ChangeSync(benchmark::State& state) {
  vx::platform::set_credential_store_for_tests(std::make_shared<vx::platform::MemoryCredentialStore>());
  vx::test::DbFixture db;
  auto conn = db.conn();
  const std::string account = connect(conn);
  // The untimed first sync brings in the whole calendar, so each timed one has only the rename to
  // find.
  if (!vx::dayra::sync_account(conn, account)) throw std::runtime_error("first sync");
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // The counter gives a new title each pass (\"Changé 1\", \"Changé 2\"), so there is a real
    // change to fetch every time.
    server().peer({"rename", calendar_url(), "ev-7", fmt::format("Changé {}", ++round)});
    state.ResumeTiming();
    auto r = vx::dayra::sync_account(conn, account);
    // Exactly one: 0 would mean the rename was missed, 5,000 that everything was fetched again.
    if (!r || r->received != 1) state.SkipWithError("incremental sync failed");
  }
}

void BM_PythonChangeSync(benchmark::State& state) {
  for (auto _ : state) state.SetIterationTime(peer_seconds({"next-sync", calendar_url(), "ev-8"}));
}

}  // namespace

// UseManualTime makes the benchmark take the seconds given to SetIterationTime; without it the
// interpreter's start would be counted.
BENCHMARK(BM_PythonFirstSync)->Unit(benchmark::kMillisecond)->Iterations(2)->UseManualTime();
BENCHMARK(BM_FirstSync)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_PythonChangeSync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(BM_ChangeSync)->Unit(benchmark::kMillisecond)->Iterations(3);

VX_BENCH_RATIO_MAIN({{"BM_FirstSync", "BM_PythonFirstSync"}, {"BM_ChangeSync", "BM_PythonChangeSync"}})
