#include "bi/engine/execute.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "bi/engine/convert.hpp"
#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"
#include "bi/sql/probe.hpp"

namespace vx::bi {

namespace {

// The names of the engine's logical type ids, where they have one.
std::string_view type_id_name(int id) {
  switch (id) {
    case 1: return "BOOLEAN";
    case 2: return "TINYINT";
    case 3: return "SMALLINT";
    case 4: return "INTEGER";
    case 5: return "BIGINT";
    case 6: return "UTINYINT";
    case 7: return "USMALLINT";
    case 8: return "UINTEGER";
    case 9: return "UBIGINT";
    case 10: return "FLOAT";
    case 11: return "DOUBLE";
    case 12: return "TIMESTAMP";
    case 13: return "DATE";
    case 14: return "TIME";
    case 15: return "INTERVAL";
    case 16: return "HUGEINT";
    case 17: return "VARCHAR";
    case 18: return "BLOB";
    case 20: return "TIMESTAMP_S";
    case 21: return "TIMESTAMP_MS";
    case 22: return "TIMESTAMP_NS";
    case 23: return "ENUM";
    case 24: return "LIST";
    case 25: return "STRUCT";
    case 26: return "MAP";
    case 27: return "UUID";
    case 28: return "UNION";
    case 29: return "BIT";
    case 30: return "TIME WITH TIME ZONE";
    case 31: return "TIMESTAMP WITH TIME ZONE";
    case 32: return "UHUGEINT";
    case 33: return "ARRAY";
    case 35: return "BIGNUM";
    case 36: return "NULL";
    case 39: return "TIME_NS";
    default: return {};
  }
}

// The wrong-parameter-count failure of the engine interface: no value is ever bound to a user's
// statement.
std::string parameter_count_text(idx_t expected) {
  return fmt::format("Invalid Input Error: wrong number of parameters: the statement expects {}, 0 are bound",
                     expected);
}

}  // namespace

std::string engine_type_name(duckdb_logical_type type, const std::string& arrow_text) {
  const int id = duckdb_get_type_id(type);
  if (id == kTypeDecimal) {
    return fmt::format("DECIMAL({},{})", duckdb_decimal_width(type), duckdb_decimal_scale(type));
  }
  auto name = type_id_name(id);
  if (!name.empty()) return std::string(name);
  return arrow_text;
}

std::vector<BiColumn> describe_result_columns(duckdb_prepared_statement stmt, const std::vector<std::string>& names,
                                              const std::vector<std::string>& arrow_types) {
  std::vector<BiColumn> out;
  out.reserve(names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    LogicalTypeHandle t(duckdb_prepared_statement_column_logical_type(stmt, i));
    static const std::string none;
    out.push_back({names[i], engine_type_name(t.get(), i < arrow_types.size() ? arrow_types[i] : none)});
  }
  return out;
}

std::string cut_long_text(std::string_view s) {
  std::size_t cut = kMaxTextBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}…", s.substr(0, cut));
}

std::expected<QueryOutcome, BiError> run_statement(AnalyticsSession& s, const QueryWatchdog& wd,
                                                   const std::string& sql, std::size_t row_limit) {
  if (auto r = check_not_timed_out(wd); !r) return std::unexpected(r.error());
  if (auto r = probe_parse(s, wd, sql); !r) return std::unexpected(r.error());
  return run_prepared(s, wd, sql, row_limit);
}

std::expected<QueryOutcome, BiError> run_prepared(AnalyticsSession& s, const QueryWatchdog& wd,
                                                  const std::string& sql, std::size_t row_limit) {
  PreparedHandle stmt;
  if (duckdb_prepare(s.connection(), sql.c_str(), stmt.out()) != DuckDBSuccess) {
    const char* e = stmt ? duckdb_prepare_error(stmt.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la requête n'a pas pu être préparée"));
  }
  if (idx_t n = duckdb_nparams(stmt.get()); n > 0) {
    return std::unexpected(map_engine_failure(wd, parameter_count_text(n)));
  }

  const idx_t ncols = duckdb_prepared_statement_column_count(stmt.get());
  std::vector<std::string> names;
  names.reserve(ncols);
  for (idx_t i = 0; i < ncols; ++i) {
    EngineText name(duckdb_prepared_statement_column_name(stmt.get(), i));
    names.push_back(name.str());
  }

  PendingHandle pending;
  if (duckdb_pending_prepared_streaming(stmt.get(), pending.out()) != DuckDBSuccess) {
    const char* e = pending ? duckdb_pending_error(pending.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la requête n'a pas pu être lancée"));
  }
  ResultHandle result;
  if (duckdb_execute_pending(pending.get(), result.out()) != DuckDBSuccess) {
    std::string e = result.error();
    if (e.empty()) {
      const char* pe = duckdb_pending_error(pending.get());
      e = pe ? pe : "la requête a échoué";
    }
    return std::unexpected(map_engine_failure(wd, std::move(e)));
  }
  pending.reset();

  // The Arrow schema of the result, shared by every chunk.
  const idx_t rcols = duckdb_column_count(result.get());
  std::vector<LogicalTypeHandle> type_owners;
  std::vector<duckdb_logical_type> types;
  std::vector<const char*> cnames;
  std::vector<bool> unsigned_wide;
  for (idx_t i = 0; i < rcols; ++i) {
    type_owners.emplace_back(duckdb_column_logical_type(result.get(), i));
    types.push_back(type_owners.back().get());
    cnames.push_back(duckdb_column_name(result.get(), i));
    unsigned_wide.push_back(duckdb_get_type_id(types.back()) == kTypeUHugeInt);
  }
  ArrowOptionsHandle options(duckdb_result_get_arrow_options(result.get()));
  ArrowSchemaOwner schema;
  {
    ErrorDataHandle err(duckdb_to_arrow_schema(options.get(), types.data(), cnames.data(), rcols, schema.out()));
    if (auto text = error_data_text(err.get()); !text.empty()) {
      return std::unexpected(map_engine_failure(wd, std::move(text)));
    }
  }
  std::vector<std::string> arrow_types;
  const auto nchildren = static_cast<std::size_t>(std::max<std::int64_t>(schema.get().n_children, 0));
  for (std::size_t i = 0; i < nchildren; ++i) arrow_types.push_back(arrow_type_text(*schema.get().children[i]));

  QueryOutcome out;
  std::size_t budget_used = 0;
  std::vector<ArrowColumn> columns(nchildren);
  ArrowArrayOwner batch;
  for (;;) {
    ChunkHandle chunk(duckdb_fetch_chunk(*result.get()));
    if (!chunk) {
      // The end of the result, or a failure (an engine error, an interrupt): the result says which.
      if (result.has_error()) return std::unexpected(map_engine_failure(wd, result.error()));
      break;
    }
    const idx_t chunk_rows = duckdb_data_chunk_get_size(chunk.get());
    if (chunk_rows == 0) continue;
    if (out.rows.size() == row_limit) {
      out.truncated = true;
      break;
    }
    const std::size_t take = std::min<std::size_t>(chunk_rows, row_limit - out.rows.size());
    {
      ErrorDataHandle err(duckdb_data_chunk_to_arrow(options.get(), chunk.get(), batch.out()));
      if (auto text = error_data_text(err.get()); !text.empty()) {
        return std::unexpected(map_engine_failure(wd, std::move(text)));
      }
    }
    const ArrowArray& a = batch.get();
    if (a.n_children != static_cast<std::int64_t>(nchildren) || a.length < static_cast<std::int64_t>(take)) {
      return std::unexpected(map_engine_failure(wd, "le lot de résultats ne correspond pas à son schéma"));
    }
    for (std::size_t c = 0; c < nchildren; ++c) {
      columns[c] = {schema.get().children[c], a.children[c], c < unsigned_wide.size() && unsigned_wide[c]};
    }
    // The batch's values go straight into their rows, column by column; then the rows are
    // measured in order, and those after the one that crossed the budget are dropped.
    const std::size_t first = out.rows.size();
    if (out.rows.capacity() < first + take) {
      out.rows.reserve(std::min<std::size_t>(row_limit, std::max<std::size_t>(2 * out.rows.capacity(), first + take)));
    }
    for (std::size_t r = 0; r < take; ++r) out.rows.emplace_back(nchildren, Json(nullptr));
    batch_to_json_rows(columns, take, out.rows, first);
    bool over_budget = false;
    for (std::size_t r = first; r < first + take && !over_budget; ++r) {
      for (Json& v : out.rows[r]) {
        if (v.is_string()) {
          auto& text = v.get_ref<std::string&>();
          if (text.size() > kMaxTextBytes) {
            text = cut_long_text(text);
            budget_used += text.size() - std::string_view("…").size();
          } else {
            budget_used += text.size();
          }
        } else {
          budget_used += kNonTextValueBytes;
        }
      }
      if (budget_used > kResultBudgetBytes) {
        over_budget = true;
        out.rows.resize(r + 1);
      }
    }
    batch.reset();
    if (over_budget || take < chunk_rows) {
      out.truncated = true;
      break;
    }
  }

  out.columns = describe_result_columns(stmt.get(), names, arrow_types);
  return out;
}

}  // namespace vx::bi
