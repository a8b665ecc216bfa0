#pragma once
// Running one admitted, read-only statement in a locked session and collecting what the interface
// receives: the result columns named by engine type, JSON rows within the row limit, the 65,536-
// byte cut of long texts and the 32 MiB result budget, and whether rows were left out.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "bi/engine/duckdb_capi.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"

namespace vx::bi {

inline constexpr std::size_t kMaxTextBytes = 65536;
inline constexpr std::size_t kResultBudgetBytes = 33554432;
inline constexpr std::size_t kNonTextValueBytes = 16;
// The longest text one cell may add to a reply: a cut text of control characters, escaped.
inline constexpr std::size_t kMaxCellTextBytes = 6 * kMaxTextBytes + 16;
// The row text a reply may reach before its rows stop as they stop at the budget, whatever the
// budget counted: the budget leaves out quotes and separators, counts an empty text as nothing and
// a number as 16 bytes where it may take 24, so it alone lets the written text grow far past it.
inline constexpr std::size_t kMaxRowsTextBytes = kResultBudgetBytes + kResultBudgetBytes / 4;

struct QueryOutcome {
  std::vector<BiColumn> columns;
  std::vector<std::vector<Json>> rows;
  bool truncated = false;
};

// The same result written as the reply carries it: `rows` is the JSON text of the row array
// ("[[1,\"a\"],[2,null]]"), exactly what writing QueryOutcome::rows gives, written straight from
// the engine's chunks without a JSON value per cell or a list per row.
struct QueryText {
  std::vector<BiColumn> columns;
  std::string rows = "[]";
  std::size_t row_count = 0;
  bool truncated = false;
};

// The whole run of a statement from outside: time-out check, then run_prepared's steps, the text
// parsed once and refused unless the engine reads exactly one statement in it (nothing of it runs
// before). `row_limit` >= 1.
Expected<QueryOutcome, BiError> run_statement(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                              std::size_t row_limit);

// Prepare, refuse any parameter, execute streaming and collect. No check of the statement count:
// for statements the module writes itself. A chunk that cannot be fetched or
// converted is an error (Timeout once the watchdog fired), never the end of the result.
Expected<QueryOutcome, BiError> run_prepared(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                             std::size_t row_limit);

// Takes the reply's row text piece by piece as it is written; false stops the run.
using RowSink = std::function<bool(std::string_view)>;

// The text forms of run_statement and run_prepared: same steps, limits and failures. With a sink,
// the row text goes to it as it is written (the pieces joined are the text) and `rows` is empty.
// With `params`, the statement's named parameters ($name) take their values (bind_parameters).
Expected<QueryText, BiError> run_statement_text(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                                std::size_t row_limit, const RowSink* sink = nullptr,
                                                const std::vector<BiParam>* params = nullptr);
Expected<QueryText, BiError> run_prepared_text(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                               std::size_t row_limit, const RowSink* sink = nullptr,
                                               const std::vector<BiParam>* params = nullptr);

// Prepares `sql`; the engine's refusal mapped as map_engine_failure does.
Expected<PreparedHandle, BiError> prepare_statement(AnalyticsSession& s, const QueryWatchdog& wd,
                                                    const std::string& sql);
// The same for a statement from outside: parsed once, its parse failure the engine's message,
// InvalidInput when the text holds more than one statement; nothing of it runs.
Expected<PreparedHandle, BiError> prepare_single_statement(AnalyticsSession& s, const QueryWatchdog& wd,
                                                           const std::string& sql);

// Runs a prepared, bound statement with its result streamed into `result` (chunks fetched one at a
// time); the engine's failure to start it mapped as map_engine_failure does.
Expected<void, BiError> execute_streaming(duckdb_prepared_statement stmt, const QueryWatchdog& wd,
                                          ResultHandle& result);

// Binds each parameter of `stmt` by its name to the value of that name in `params`, as a value of
// its type (text, DATE, DOUBLE), never as SQL text. A statement without parameters takes nothing;
// one with parameters and no values fails with the engine interface's wrong-parameter-count text,
// a parameter without a value of its name (a position among them) with Query.
Expected<void, BiError> bind_parameters(duckdb_prepared_statement stmt, const QueryWatchdog& wd,
                                        const std::vector<BiParam>* params);

// The engine type of each result column, by name ("DECIMAL(10,2)", "TIMESTAMP WITH TIME ZONE",
// ...); ids without a name take the text of their Arrow type in `arrow_types` (may be shorter).
std::vector<BiColumn> describe_result_columns(duckdb_prepared_statement stmt, const std::vector<std::string>& names,
                                              const std::vector<std::string>& arrow_types);
std::string engine_type_name(duckdb_logical_type type, const std::string& arrow_text);

// A text longer than kMaxTextBytes becomes its longest prefix of at most that many bytes that ends
// on a character boundary, followed by "…".
std::string cut_long_text(std::string_view s);

}  // namespace vx::bi
