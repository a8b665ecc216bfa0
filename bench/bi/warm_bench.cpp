// Small dashboard statements through the commands' path (run_query: admission, the engine's child
// process, the reply's row text) against the same statements on a warm engine in this process (an
// open, locked session running run_statement_text). A burst is eight statements sent at once, as
// a dashboard's tiles are, each waiting for one of the two query permits like the command does;
// its baseline runs the eight one after the other on the warm session. The large statement is a
// GROUP BY over 1,000,000 rows of a Parquet file, through the child against the warm session
// holding the same table.
#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bi/commands/engine_child.hpp"
#include "bi/commands/query.hpp"
#include "bi/commands/query_slots.hpp"
#include "bi/engine/duckdb_capi.hpp"
#include "bi/engine/execute.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "engine_bench.hpp"
#include "support/ratio_main.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vx::bi;
using namespace vx::bi::bench_engine;
using vx::BiQueryInput;
using vx::BiSource;

constexpr const char* kSmall = "SELECT 42 AS n";
constexpr const char* kGroupBy =
    "SELECT cat, count(*) AS n, sum(amount) AS total, avg(ratio) AS mean FROM t GROUP BY cat ORDER BY cat";
constexpr int kBurst = 8;

struct Setup {
  fs::path dir = fs::temp_directory_path() / fmt::format("bench-bi-warm-{}", ::getpid());
  std::string parquet = (dir / "t.parquet").string();
  std::optional<AnalyticsSession> session;
  std::optional<QueryWatchdog> watchdog;

  Setup() {
    fs::create_directories(dir);
    auto s = AnalyticsSession::open(bi_engine_defaults());
    must(s.has_value(), "session");
    session.emplace(std::move(*s));
    write_sample_parquet(session->connection(), parquet);
    run(session->connection(), fmt::format("CREATE TABLE t AS SELECT * FROM read_parquet('{}')", parquet));
    auto wd = QueryWatchdog::start(session->interrupt_handle(), bi_engine_defaults().query_timeout);
    must(wd.has_value(), "watchdog");
    watchdog.emplace(std::move(*wd));
    must(lock_down_engine(*session, *watchdog).has_value(), "lock down");
    set_engine_program(VALTRIX_ANALYTICS_EXE);
  }
};

// Never destroyed: the engine's own thread-local state is gone by the time static objects are.
Setup& setup() {
  static Setup* s = new Setup;
  static const bool cleanup = [] { return std::atexit([] { fs::remove_all(s->dir); }) == 0; }();
  (void)cleanup;
  return *s;
}

BiQueryInput small_input() {
  BiQueryInput input;
  input.sql = kSmall;
  return input;
}

double process_cpu_us() {
  timespec used{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &used);
  return static_cast<double>(used.tv_sec) * 1e6 + static_cast<double>(used.tv_nsec) / 1e3;
}

// With this process's CPU time per statement as a counter ("process_cpu_us"), the engine's
// threads included, to set beside the child's.
void in_process(benchmark::State& state, const char* sql, int statements) {
  auto& s = setup();
  const double before = process_cpu_us();
  for (auto _ : state) {
    for (int i = 0; i < statements; ++i) {
      auto r = run_statement_text(*s.session, *s.watchdog, sql, 5000);
      if (!r) state.SkipWithError(r.error().message.c_str());
      benchmark::DoNotOptimize(r);
    }
  }
  if (state.iterations() > 0) {
    state.counters["process_cpu_us"] =
        (process_cpu_us() - before) / static_cast<double>(state.iterations() * statements);
  }
}

// The CPU time the kept child has used, in microseconds; nothing when not exactly one is kept.
std::optional<double> kept_child_cpu_us() {
  const std::vector<int> pids = kept_engine_pids();
  clockid_t clock{};
  timespec used{};
  if (pids.size() != 1 || ::clock_getcpuclockid(pids[0], &clock) != 0 || ::clock_gettime(clock, &used) != 0) {
    return std::nullopt;
  }
  return static_cast<double>(used.tv_sec) * 1e6 + static_cast<double>(used.tv_nsec) / 1e3;
}

// With the statement's own CPU time in the child as a counter ("child_cpu_us" per statement),
// which the machine's load does not change as it changes the times: the child kept from the
// statement before serves each one.
void through_child(benchmark::State& state, const BiQueryInput& input) {
  const SourceFileContext ctx{{}, {setup().dir}, nullptr};
  if (!run_query(input, ctx)) state.SkipWithError("first statement");
  const std::vector<int> pids = kept_engine_pids();
  const std::optional<double> before = kept_child_cpu_us();
  for (auto _ : state) {
    auto r = run_query(input, ctx);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
  const std::optional<double> after = kept_child_cpu_us();
  if (before && after && kept_engine_pids() == pids && state.iterations() > 0) {
    state.counters["child_cpu_us"] = (*after - *before) / static_cast<double>(state.iterations());
  }
}

void BM_InProcessSmall(benchmark::State& state) { in_process(state, kSmall, 1); }
void BM_ChildSmall(benchmark::State& state) {
  setup();
  through_child(state, small_input());
}

void BM_InProcessBurst(benchmark::State& state) { in_process(state, kSmall, kBurst); }
void BM_ChildBurst(benchmark::State& state) {
  setup();
  const BiQueryInput input = small_input();
  const SourceFileContext ctx{{}, {}, nullptr};
  for (auto _ : state) {
    std::vector<std::thread> tiles;
    std::atomic<int> failed{0};
    for (int i = 0; i < kBurst; ++i) {
      tiles.emplace_back([&] {
        auto permit = query_slots().acquire();
        if (!run_query(input, ctx)) ++failed;
      });
    }
    for (auto& t : tiles) t.join();
    if (failed) state.SkipWithError("a statement of the burst failed");
  }
}

void BM_InProcessGroupBy(benchmark::State& state) { in_process(state, kGroupBy, 1); }
void BM_ChildGroupBy(benchmark::State& state) {
  auto& s = setup();
  BiQueryInput input;
  input.sources.push_back(BiSource{BiSource::Kind::Parquet, "t", s.parquet, {}, {}});
  input.sql = kGroupBy;
  through_child(state, input);
}

BENCHMARK(BM_InProcessSmall)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_ChildSmall)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_InProcessBurst)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_ChildBurst)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_InProcessGroupBy)->Unit(benchmark::kMillisecond)->MinTime(0.5)->UseRealTime();
BENCHMARK(BM_ChildGroupBy)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_ChildSmall", "BM_InProcessSmall"},
                     {"BM_ChildBurst", "BM_InProcessBurst"},
                     {"BM_ChildGroupBy", "BM_InProcessGroupBy"}})
