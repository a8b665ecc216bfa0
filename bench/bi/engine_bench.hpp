#pragma once
// What the dashboards' benchmarks share: a failed set-up step stops the run, statements run on a
// raw engine connection, the million-row sample several of them read, and lines timed in rounds.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include "bi/engine/duckdb_capi.hpp"
#include "bi/engine/handles.hpp"

namespace vx::bi::bench_engine {

inline void must(bool ok, const std::string& what) {
  if (!ok) throw std::runtime_error(what);
}

inline void run(duckdb_connection c, const std::string& sql) {
  ResultHandle r;
  must(duckdb_query(c, sql.c_str(), r.out()) == DuckDBSuccess, sql + ": " + r.error());
}

// 1,000,000 rows of (id, cat, amount, ratio), 17 categories, written as Parquet to `path`.
inline void write_sample_parquet(duckdb_connection c, const std::string& path) {
  run(c, fmt::format("COPY (SELECT i AS id, 'cat' || (i % 17) AS cat, CAST((i * 7) % 100000 AS DECIMAL(12,2)) / 100 "
                     "AS amount, (i % 1000) / 7.0 AS ratio FROM range(1000000) r(i)) TO '{}' (FORMAT parquet)",
                     path));
}

// The value at `p` (0 to 1) of the sorted values.
inline double percentile(const std::vector<double>& v, double p) {
  std::vector<double> sorted = v;
  std::sort(sorted.begin(), sorted.end());
  return sorted.empty() ? 0 : sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// A line timed in `n` rounds of one iteration each, reported by their median (which the ratio
// takes), least, 90th percentile and most. On a shared machine one round in a few stalls for tens
// of milliseconds (a process woken late, a sync queued behind another's writes): a mean of a few
// rounds is decided by them, a median of many is not.
inline void rounds(benchmark::internal::Benchmark* b, int n) {
  b->Iterations(1)->Repetitions(n)->ReportAggregatesOnly(true)->UseRealTime();
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return percentile(v, 0); });
  b->ComputeStatistics("p90", [](const std::vector<double>& v) { return percentile(v, 0.9); });
  b->ComputeStatistics("max", [](const std::vector<double>& v) { return percentile(v, 1); });
}

}  // namespace vx::bi::bench_engine
