// A dashboard export of 1,000,000 rows through the commands' path (export_query: admission, the
// file opened as the save dialog's target, the engine's child running COPY into it, the file
// synced to disk and put in place) against the engine's own library in this process running the
// same COPY into a file of the same folder, for CSV and Parquet. The rows come from a Parquet
// file both read.
//
// The export syncs its file before it puts it in place (a file the user was told is saved
// survives a power cut); the engine's COPY alone does not. So the peer is the COPY followed by
// the same fsync of the file it wrote: like is compared with like, and what is left of the ratio
// is the export's own cost (the child, the request, the checks, the lock-down, the rename).
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

#include <fmt/format.h>

#include "bi/commands/engine_child.hpp"
#include "bi/commands/query.hpp"
#include "bi/engine/duckdb_capi.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "engine_bench.hpp"
#include "platform/fs_scope.hpp"
#include "platform/save_targets.hpp"
#include "support/ratio_main.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vx::bi;
using namespace vx::bi::bench_engine;

constexpr const char* kSql = "SELECT id, cat, amount, ratio FROM t";

struct Setup {
  fs::path dir = fs::temp_directory_path() / fmt::format("bench-bi-export-{}", ::getpid());
  std::string parquet = (dir / "t.parquet").string();
  std::optional<AnalyticsSession> session;
  vx::StorageState storage;
  vx::platform::FsScope scope;

  Setup() {
    fs::create_directories(dir / "out");
    dir = fs::canonical(dir);
    parquet = (dir / "t.parquet").string();
    storage.app_data_dir = dir / "app";
    storage.data_dir = dir / "data";
    fs::create_directories(storage.app_data_dir);
    fs::create_directories(storage.data_dir);
    auto s = AnalyticsSession::open(bi_engine_defaults());
    must(s.has_value(), "session");
    session.emplace(std::move(*s));
    write_sample_parquet(session->connection(), parquet);
    run(session->connection(), fmt::format("CREATE VIEW t AS SELECT * FROM read_parquet('{}')", parquet));
    must(scope.allow_file(parquet).has_value(), "grant");
    set_engine_program(VALTRIX_ANALYTICS_EXE);
  }
};

Setup& setup() {
  static Setup* s = new Setup;
  static const bool cleanup = [] { return std::atexit([] { fs::remove_all(s->dir); }) == 0; }();
  (void)cleanup;
  return *s;
}

void in_process(benchmark::State& state, const char* format, bool sync = true) {
  auto& s = setup();
  const std::string target = (s.dir / "out" / fmt::format("engine.{}", format)).string();
  const std::string copy = fmt::format("COPY ({}) TO '{}' (FORMAT {}{})", kSql, target, format,
                                       std::string(format) == "csv" ? ", HEADER" : "");
  for (auto _ : state) {
    run(s.session->connection(), copy);
    if (!sync) continue;
    const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
    must(fd >= 0 && ::fsync(fd) == 0, "fsync");
    ::close(fd);
  }
}

void through_child(benchmark::State& state, const char* format) {
  auto& s = setup();
  const fs::path target = s.dir / "out" / fmt::format("export.{}", format);
  must(vx::platform::record_save_target(target.string(), target), "save target");
  const SourceFileContext ctx{{}, {}, &s.scope};
  vx::BiExportInput input;
  input.query.sources.push_back(vx::BiSource{vx::BiSource::Kind::Parquet, "t", s.parquet, {}, {}, {}});
  input.query.sql = kSql;
  input.format = format;
  input.path = target.string();
  for (auto _ : state) {
    auto r = export_query(input, ctx, s.storage);
    if (!r) state.SkipWithError(r.error().message.c_str());
    benchmark::DoNotOptimize(r);
  }
}

// The COPY alone, for the share of the sync in the peer's time (no ratio).
void BM_EngineCsvUnsynced(benchmark::State& state) { in_process(state, "csv", false); }
void BM_EngineParquetUnsynced(benchmark::State& state) { in_process(state, "parquet", false); }
void BM_EngineCsv(benchmark::State& state) { in_process(state, "csv"); }
void BM_ExportCsv(benchmark::State& state) { through_child(state, "csv"); }
void BM_EngineParquet(benchmark::State& state) { in_process(state, "parquet"); }
void BM_ExportParquet(benchmark::State& state) { through_child(state, "parquet"); }

// Each line is the median of its rounds, one export each (rounds()); run with
// --benchmark_enable_random_interleaving=true, the rounds of the lines alternate, so that a
// stretch of load falls on both sides of a ratio.
constexpr int kRounds = 21;
void export_rounds(benchmark::internal::Benchmark* b) { rounds(b, kRounds); }

BENCHMARK(BM_EngineCsvUnsynced)->Unit(benchmark::kMillisecond)->Apply(export_rounds);
BENCHMARK(BM_EngineParquetUnsynced)->Unit(benchmark::kMillisecond)->Apply(export_rounds);
BENCHMARK(BM_EngineCsv)->Unit(benchmark::kMillisecond)->Apply(export_rounds);
BENCHMARK(BM_ExportCsv)->Unit(benchmark::kMillisecond)->Apply(export_rounds);
BENCHMARK(BM_EngineParquet)->Unit(benchmark::kMillisecond)->Apply(export_rounds);
BENCHMARK(BM_ExportParquet)->Unit(benchmark::kMillisecond)->Apply(export_rounds);

}  // namespace

VX_BENCH_RATIO_MAIN({{"BM_ExportCsv", "BM_EngineCsv"}, {"BM_ExportParquet", "BM_EngineParquet"}})
