// One statement through run_statement (parse probe, streamed execution, Arrow export, a JSON value
// per cell, text cuts and the size budget) against the same statement on a bare connection with
// the same settings that only fetches every chunk. The table: 1,000,000 rows registered from a
// Parquet file written by the engine itself. run_statement_text is the same run writing the reply's
// row text straight from the chunks. The wide select is dominated by the per-cell work;
// the GROUP BY by the engine.
//
// The commands' own path, run_query, starts each session in the engine's child process: a warm
// child is taken, the Parquet file registered there, the statement run and its row text sent
// back. BM_ChildQuery* measure it (the next warm child's start included) against the same
// session in this process on a bare engine: open, register the file, run, fetch every chunk.
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bi/commands/engine_child.hpp"
#include "bi/commands/query.hpp"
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

constexpr const char* kWideSelect = "SELECT id, cat, amount, label, ratio FROM t LIMIT 50000";
constexpr const char* kGroupBy =
    "SELECT cat, count(*) AS n, sum(amount) AS total, avg(ratio) AS mean FROM t GROUP BY cat ORDER BY cat";

// The table t from the Parquet file, its path bound, never written into the SQL.
void register_table(duckdb_connection c, const std::string& path) {
  PreparedHandle stmt;
  must(duckdb_prepare(c, "CREATE TABLE t AS SELECT * FROM read_parquet(?)", stmt.out()) == DuckDBSuccess, "prepare");
  must(duckdb_bind_varchar(stmt.get(), 1, path.c_str()) == DuckDBSuccess, "bind");
  ResultHandle r;
  must(duckdb_execute_prepared(stmt.get(), r.out()) == DuckDBSuccess, "register: " + r.error());
}

struct Setup {
  fs::path dir = fs::temp_directory_path() / fmt::format("bench-bi-{}", ::getpid());
  std::string parquet = (dir / "t.parquet").string();
  std::optional<AnalyticsSession> bare;
  std::optional<AnalyticsSession> session;
  std::optional<QueryWatchdog> watchdog;

  Setup() {
    fs::create_directories(dir);
    {
      auto writer = AnalyticsSession::open(bi_engine_defaults());
      must(writer.has_value(), "writer");
      run(writer->connection(),
          fmt::format("COPY (SELECT i AS id, 'cat' || (i % 17) AS cat, CAST((i * 7) % 100000 AS DECIMAL(12,2)) / 100 "
                      "AS amount, 'label-' || i AS label, (i % 1000) / 7.0 AS ratio FROM range(1000000) r(i)) "
                      "TO '{}' (FORMAT parquet)",
                      parquet));
    }
    auto b = AnalyticsSession::open(bi_engine_defaults());
    must(b.has_value(), "bare");
    bare.emplace(std::move(*b));
    register_table(bare->connection(), parquet);

    auto s = AnalyticsSession::open(bi_engine_defaults());
    must(s.has_value(), "session");
    session.emplace(std::move(*s));
    auto wd = QueryWatchdog::start(session->interrupt_handle(), bi_engine_defaults().query_timeout);
    must(wd.has_value(), "watchdog");
    watchdog.emplace(std::move(*wd));
    register_table(session->connection(), parquet);
    must(lock_down_engine(*session, *watchdog).has_value(), "lock down");
    set_engine_program(VALTRIX_ANALYTICS_EXE);
  }
  ~Setup() { fs::remove_all(dir); }
};

// Never destroyed: the engine's own thread-local state is gone by the time static objects are,
// so the sessions are left to the process's exit.
Setup& setup() {
  static Setup* s = new Setup;
  static const bool cleanup = [] { return std::atexit([] { fs::remove_all(s->dir); }) == 0; }();
  (void)cleanup;
  return *s;
}

void through_run_statement(benchmark::State& state, const char* sql) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = run_statement(*s.session, *s.watchdog, sql, 50000);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The reply's text written straight from the chunks.
void through_run_statement_text(benchmark::State& state, const char* sql) {
  auto& s = setup();
  for (auto _ : state) {
    auto r = run_statement_text(*s.session, *s.watchdog, sql, 50000);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The same statement, streamed and every chunk fetched, nothing converted.
void bare_fetch(benchmark::State& state, const char* sql) {
  auto& s = setup();
  for (auto _ : state) {
    PreparedHandle stmt;
    must(duckdb_prepare(s.bare->connection(), sql, stmt.out()) == DuckDBSuccess, "prepare");
    PendingHandle pending;
    must(duckdb_pending_prepared_streaming(stmt.get(), pending.out()) == DuckDBSuccess, "pending");
    ResultHandle result;
    must(duckdb_execute_pending(pending.get(), result.out()) == DuckDBSuccess, "execute");
    idx_t rows = 0;
    while (true) {
      ChunkHandle chunk(duckdb_fetch_chunk(*result.get()));
      if (!chunk) break;
      rows += duckdb_data_chunk_get_size(chunk.get());
    }
    benchmark::DoNotOptimize(rows);
  }
}

// The commands' path: the file is a "sample" of the context, so no grant is needed.
void through_child(benchmark::State& state, const char* sql) {
  auto& s = setup();
  const SourceFileContext ctx{{}, {s.dir}, nullptr};
  BiQueryInput input;
  input.sources.push_back(BiSource{BiSource::Kind::Parquet, "t", s.parquet, {}, {}});
  input.sql = sql;
  input.max_rows = 50000;
  for (auto _ : state) {
    auto r = run_query(input, ctx);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The same session on a bare engine in this process: open, register, run, fetch.
void bare_session(benchmark::State& state, const char* sql) {
  auto& s = setup();
  for (auto _ : state) {
    auto session = AnalyticsSession::open(bi_engine_defaults());
    must(session.has_value(), "open");
    register_table(session->connection(), s.parquet);
    PreparedHandle stmt;
    must(duckdb_prepare(session->connection(), sql, stmt.out()) == DuckDBSuccess, "prepare");
    PendingHandle pending;
    must(duckdb_pending_prepared_streaming(stmt.get(), pending.out()) == DuckDBSuccess, "pending");
    ResultHandle result;
    must(duckdb_execute_pending(pending.get(), result.out()) == DuckDBSuccess, "execute");
    idx_t rows = 0;
    while (true) {
      ChunkHandle chunk(duckdb_fetch_chunk(*result.get()));
      if (!chunk) break;
      rows += duckdb_data_chunk_get_size(chunk.get());
    }
    benchmark::DoNotOptimize(rows);
  }
}

void BM_ChildQueryWide(benchmark::State& state) { through_child(state, kWideSelect); }
void BM_BareSessionWide(benchmark::State& state) { bare_session(state, kWideSelect); }
void BM_ChildQueryGroupBy(benchmark::State& state) { through_child(state, kGroupBy); }
void BM_BareSessionGroupBy(benchmark::State& state) { bare_session(state, kGroupBy); }

void BM_RunStatementWide(benchmark::State& state) { through_run_statement(state, kWideSelect); }
void BM_BareFetchWide(benchmark::State& state) { bare_fetch(state, kWideSelect); }
void BM_RunStatementTextWide(benchmark::State& state) { through_run_statement_text(state, kWideSelect); }
void BM_RunStatementGroupBy(benchmark::State& state) { through_run_statement(state, kGroupBy); }
void BM_RunStatementTextGroupBy(benchmark::State& state) { through_run_statement_text(state, kGroupBy); }
void BM_BareFetchGroupBy(benchmark::State& state) { bare_fetch(state, kGroupBy); }

BENCHMARK(BM_BareFetchWide)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RunStatementWide)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RunStatementTextWide)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_BareFetchGroupBy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RunStatementGroupBy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_RunStatementTextGroupBy)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_BareSessionWide)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ChildQueryWide)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_BareSessionGroupBy)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();
BENCHMARK(BM_ChildQueryGroupBy)->Unit(benchmark::kMillisecond)->MinTime(1.0)->UseRealTime();

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_RunStatementWide", "BM_BareFetchWide"},
                     {"BM_RunStatementTextWide", "BM_BareFetchWide"},
                     {"BM_RunStatementGroupBy", "BM_BareFetchGroupBy"},
                     {"BM_RunStatementTextGroupBy", "BM_BareFetchGroupBy"},
                     {"BM_ChildQueryWide", "BM_BareSessionWide"},
                     {"BM_ChildQueryGroupBy", "BM_BareSessionGroupBy"}})
