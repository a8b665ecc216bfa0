/*
 * Proves that a DuckDB statement parses by sending it behind a SELECT that must fail with a fresh
 * label, then looking for that label in the error. probe_parse makes a new label per call, so text
 * already in the statement cannot be mistaken for it.
 */
#include "bi/sql/probe.hpp"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"
#include "db/random.hpp"

namespace vx::bi {

std::string probe_label() {
  std::array<std::uint8_t, 16> bytes{};
  fill_random(bytes);
  std::string out = "bi_probe_";
  static constexpr char digits[] = "0123456789abcdef";
  for (auto b : bytes) {
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 15]);
  }
  return out;
}

Expected<void, BiError> probe_parse(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& statement) {
  const std::string label = probe_label();
  const std::string batch = fmt::format("SELECT error('{}');\n{}", label, statement);
  ResultHandle result;
  // Success contradicts the batch's first statement, which has to raise an error, so it is
  // reported as Internal.
  if (duckdb_query(s.connection(), batch.c_str(), result.out()) == DuckDBSuccess) {
    return std::unexpected(BiError::internal("la sonde d'analyse syntaxique n'a pas interrompu le lot"));
  }
  if (result.error().find(label) != std::string::npos) return {};

  // The statement does not parse: its own parse message, from a parse of it alone (nothing runs).
  if (wd.timed_out()) return std::unexpected(map_engine_failure(wd, {}));
  ExtractedHandle extracted;
  const idx_t count = duckdb_extract_statements(s.connection(), statement.c_str(), extracted.out());
  const char* e = extracted ? duckdb_extract_statements_error(extracted.get()) : nullptr;
  // A refusal needs both a zero count and a message; other combinations contradict the failed
  // probe.
  if (count == 0 && e != nullptr) return std::unexpected(map_engine_failure(wd, e));
  return std::unexpected(BiError::internal("analyse syntaxique incohérente de la requête"));
}

}  // namespace vx::bi
