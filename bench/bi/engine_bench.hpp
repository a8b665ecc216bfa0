#pragma once
// What the dashboards' benchmarks share: a failed set-up step stops the run, statements run on a
// raw engine connection, and the million-row sample several of them read.
#include <stdexcept>
#include <string>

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

}  // namespace vx::bi::bench_engine
