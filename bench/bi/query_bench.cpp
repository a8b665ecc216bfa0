// cmd_bi_query through the headless transport over the sample's two files (monthly totals per
// canal), against the same statement on a bare engine with the same settings in this process that
// holds the same two tables. The session's child is kept from one statement to the next with the
// sources it read, so after the first call neither side reads the 25 MB CSV again: the line is
// the statement over loaded tables, and what the transport, the checks, the lock-down and the
// conversion add on top.
//
// A small statement (SELECT 42) through the same pipe after the process sat idle for 0.7 s, as a
// dashboard's refresh finds it (the kept engine child and the pipe's reader asleep), against the
// same statement on a warm engine in this process after the same idle; and a burst of eight sent
// at once after the idle, against the eight one after the other on the warm engine. Targets:
// 2x for one, 3x for the burst.
//
// The first statement after start-up: a fresh process logged in, its first cmd_bi_query
// (SELECT 42) until its reply, against a whole one-shot engine process (one_shot_engine: the
// library loaded, an in-memory database opened, the statement run and printed, the process
// ended). Target: 1x. Right after the login (whose start starts the engine's child, beside the
// password's key derivation); right after the dashboards' screen asked for its list (which starts
// one ahead too, when none is waiting); and a quarter of a second after it, as a person takes to
// pick a dashboard.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bi/engine/duckdb_capi.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "engine_bench.hpp"
#include "support/headless_client.hpp"
#include "support/ratio_main.hpp"

namespace {

using namespace vx::bi;
using namespace vx::bi::bench_engine;
using vx::Json;

constexpr const char* kMonthly =
    "SELECT strftime(v.date, '%Y-%m') AS mois, v.canal, round(sum(v.montant), 2) AS total, count(*) AS lignes "
    "FROM ventes v JOIN produits p USING (sku) GROUP BY 1, 2 ORDER BY 1, 2";

struct Setup {
  vx::test::PrivateHome home;
  vx::test::HeadlessClient client{home.env(), {}, (home.home / "stderr.log").string()};
  std::string sales, products;
  Setup() {
    auto r = client.call(
        "cmd_auth_create_user",
        Json{{"email", "bench@example.org"}, {"displayName", "Bench"}, {"password", "un mot de passe assez long"}});
    must(r.ok, "account: " + r.raw);
    auto sample = client.call("cmd_bi_create_sample", Json::object(), "", std::chrono::seconds(120));
    must(sample.ok, "sample: " + sample.raw);
    sales = sample.value["sales_csv"];
    products = sample.value["products_parquet"];
  }
};

Setup& setup() {
  static Setup* s = new Setup;  // left to the process's exit, like the engine's own state
  return *s;
}

void BM_QueryThroughTransport(benchmark::State& state) {
  auto& s = setup();
  const Json input{{"sources", Json::array({Json::array({"csv", "ventes", s.sales}),
                                            Json::array({"parquet", "produits", s.products})})},
                   {"sql", kMonthly}};
  for (auto _ : state) {
    auto r = s.client.call("cmd_bi_query", {{"input", input}});
    if (!r.ok) state.SkipWithError(r.raw.c_str());
    benchmark::DoNotOptimize(r);
  }
}

void register_file(duckdb_connection c, const char* sql, const std::string& path) {
  PreparedHandle stmt;
  must(duckdb_prepare(c, sql, stmt.out()) == DuckDBSuccess, "prepare");
  must(duckdb_bind_varchar(stmt.get(), 1, path.c_str()) == DuckDBSuccess, "bind");
  ResultHandle r;
  must(duckdb_execute_prepared(stmt.get(), r.out()) == DuckDBSuccess, "register: " + r.error());
}

void BM_BareEngine(benchmark::State& state) {
  auto& s = setup();
  auto session = AnalyticsSession::open(bi_engine_defaults());
  must(session.has_value(), "open");
  auto c = session->connection();
  register_file(c, "CREATE TABLE \"ventes\" AS SELECT * FROM read_csv_auto(?)", s.sales);
  register_file(c, "CREATE TABLE \"produits\" AS SELECT * FROM read_parquet(?)", s.products);
  for (auto _ : state) {
    PreparedHandle stmt;
    must(duckdb_prepare(c, kMonthly, stmt.out()) == DuckDBSuccess, "prepare");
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

constexpr auto kIdle = std::chrono::milliseconds(700);
constexpr int kBurst = 8;
const Json kSmall{{"sql", "SELECT 42 AS n"}};

void idle(benchmark::State& state) {
  state.PauseTiming();
  std::this_thread::sleep_for(kIdle);
  state.ResumeTiming();
}

void small_through_pipe(benchmark::State& state, int at_once) {
  auto& s = setup();
  must(s.client.call("cmd_bi_query", {{"input", kSmall}}).ok, "first statement");  // the child is kept from here
  for (auto _ : state) {
    idle(state);
    std::vector<long> ids;
    for (int i = 0; i < at_once; ++i) ids.push_back(s.client.send("cmd_bi_query", {{"input", kSmall}}));
    for (long id : ids) {
      auto r = s.client.wait(id);
      if (!r.ok) state.SkipWithError(r.raw.c_str());
    }
  }
}

void small_on_warm_engine(benchmark::State& state, int one_after_other) {
  auto session = AnalyticsSession::open(bi_engine_defaults());
  must(session.has_value(), "open");
  auto c = session->connection();
  const auto once = [&] {
    ResultHandle r;
    must(duckdb_query(c, "SELECT 42 AS n", r.out()) == DuckDBSuccess, "select");
    benchmark::DoNotOptimize(duckdb_value_int64(r.get(), 0, 0));
  };
  once();
  for (auto _ : state) {
    idle(state);
    for (int i = 0; i < one_after_other; ++i) once();
  }
}

// A data folder with an account, for processes started one after the other.
struct Account {
  vx::test::PrivateHome home;
  Account() {
    vx::test::HeadlessClient first{home.env()};
    must(first
             .call("cmd_auth_create_user", Json{{"email", "bench@example.org"},
                                                {"displayName", "Bench"},
                                                {"password", "un mot de passe assez long"}})
             .ok,
         "account");
    first.finish();
  }
};

// A fresh process logged in; with `list`, the dashboards' screen opened (its list asked for), then
// `gap` of a person's choosing; the first statement timed alone.
void first_statement(benchmark::State& state, bool list, std::chrono::milliseconds gap) {
  static Account* account = new Account;
  for (auto _ : state) {
    state.PauseTiming();
    vx::test::HeadlessClient app{account->home.env()};
    must(app.call("cmd_auth_login", {{"email", "bench@example.org"}, {"password", "un mot de passe assez long"}}).ok,
         "login");
    if (list) must(app.call("cmd_bi_list_dashboards").ok, "list");
    std::this_thread::sleep_for(gap);
    state.ResumeTiming();
    auto r = app.call("cmd_bi_query", {{"input", kSmall}});
    state.PauseTiming();
    if (!r.ok) state.SkipWithError(r.raw.c_str());
    app.finish();
    state.ResumeTiming();
  }
}

void BM_FirstStatementAfterStart(benchmark::State& state) { first_statement(state, false, {}); }
void BM_FirstStatementAfterList(benchmark::State& state) { first_statement(state, true, {}); }
void BM_FirstStatementAfterListAndPause(benchmark::State& state) {
  first_statement(state, true, std::chrono::milliseconds(250));
}

void BM_OneShotEngineProcess(benchmark::State& state) {
  for (auto _ : state) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int null = ::open("/dev/null", O_WRONLY);
      ::dup2(null, 1);
      ::execl(VALTRIX_ONE_SHOT_ENGINE, VALTRIX_ONE_SHOT_ENGINE, nullptr);
      ::_exit(127);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("the one-shot engine failed");
  }
}

void BM_SmallAfterIdleThroughPipe(benchmark::State& state) { small_through_pipe(state, 1); }
void BM_SmallAfterIdleWarmEngine(benchmark::State& state) { small_on_warm_engine(state, 1); }
void BM_BurstAfterIdleThroughPipe(benchmark::State& state) { small_through_pipe(state, kBurst); }
void BM_BurstAfterIdleWarmEngine(benchmark::State& state) { small_on_warm_engine(state, kBurst); }

BENCHMARK(BM_BareEngine)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_QueryThroughTransport)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
// The lines below time one round each and report the median of their rounds (rounds()): both
// sides of each ratio are measured the same way.
constexpr int kStartRounds = 15;
constexpr int kIdleRounds = 41;

void start_rounds(benchmark::internal::Benchmark* b) { rounds(b, kStartRounds); }
void idle_rounds(benchmark::internal::Benchmark* b) { rounds(b, kIdleRounds); }

BENCHMARK(BM_OneShotEngineProcess)->Unit(benchmark::kMillisecond)->Apply(start_rounds);
BENCHMARK(BM_FirstStatementAfterStart)->Unit(benchmark::kMillisecond)->Apply(start_rounds);
BENCHMARK(BM_FirstStatementAfterList)->Unit(benchmark::kMillisecond)->Apply(start_rounds);
BENCHMARK(BM_FirstStatementAfterListAndPause)->Unit(benchmark::kMillisecond)->Apply(start_rounds);
BENCHMARK(BM_SmallAfterIdleWarmEngine)->Unit(benchmark::kMicrosecond)->Apply(idle_rounds);
BENCHMARK(BM_SmallAfterIdleThroughPipe)->Unit(benchmark::kMicrosecond)->Apply(idle_rounds);
BENCHMARK(BM_BurstAfterIdleWarmEngine)->Unit(benchmark::kMicrosecond)->Apply(idle_rounds);
BENCHMARK(BM_BurstAfterIdleThroughPipe)->Unit(benchmark::kMicrosecond)->Apply(idle_rounds);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_QueryThroughTransport", "BM_BareEngine"},
                     {"BM_FirstStatementAfterStart", "BM_OneShotEngineProcess"},
                     {"BM_FirstStatementAfterList", "BM_OneShotEngineProcess"},
                     {"BM_FirstStatementAfterListAndPause", "BM_OneShotEngineProcess"},
                     {"BM_SmallAfterIdleThroughPipe", "BM_SmallAfterIdleWarmEngine"},
                     {"BM_BurstAfterIdleThroughPipe", "BM_BurstAfterIdleWarmEngine"}})
