#include "bi/engine/execute.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <span>
#include <utility>

#include <fmt/format.h>

#include "base/try.hpp"
#include "bi/engine/cell_text.hpp"
#include "bi/engine/convert.hpp"
#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"
#include "bi/params.hpp"
#include "bi/sources/sources.hpp"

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

constexpr int kStatementSelect = 1;  // DUCKDB_STATEMENT_TYPE_SELECT
constexpr const char* kReadOnlyOnly = "seules les requêtes de lecture (SELECT ou WITH) sont acceptées";
constexpr const char* kOneStatementOnly = "une seule instruction SQL est acceptée par requête";
// The text is handed to a sink in pieces of about this size.
constexpr std::size_t kSinkPieceBytes = 256 * 1024;

// The wrong-parameter-count failure of the engine interface: a statement given no values has
// nothing bound to its parameters.
std::string parameter_count_text(idx_t expected) {
  return fmt::format("Invalid Input Error: wrong number of parameters: the statement expects {}, 0 are bound",
                     expected);
}

}  // namespace

Expected<void, BiError> bind_parameters(duckdb_prepared_statement stmt, const QueryWatchdog& wd,
                                        const std::vector<BiParam>* params) {
  const idx_t n = duckdb_nparams(stmt);
  if (n == 0) return {};
  if (params == nullptr || params->empty()) return std::unexpected(map_engine_failure(wd, parameter_count_text(n)));
  for (idx_t i = 1; i <= n; ++i) {
    EngineText name_text(duckdb_parameter_name(stmt, i));
    const std::string name = name_text.str();
    // A position ($1, ?) is never given a value: only names are.
    if (name.empty() || name.find_first_not_of("0123456789") == std::string::npos) {
      return std::unexpected(bi_query_error(fmt::format(
          "le paramètre n° {} n'a pas de nom : écrivez $nom, nom étant un paramètre du tableau de bord", i)));
    }
    VX_TRY(const ParamValue value, param_value(*params, name));
    duckdb_state st = DuckDBError;
    switch (value.kind) {
      case ParamValue::Kind::Date: st = duckdb_bind_date(stmt, i, duckdb_date{value.days}); break;
      case ParamValue::Kind::Number: st = duckdb_bind_double(stmt, i, value.number); break;
      case ParamValue::Kind::Text:
        st = duckdb_bind_varchar_length(stmt, i, value.text.data(), value.text.size());
        break;
    }
    if (st != DuckDBSuccess) {
      return std::unexpected(
          bi_query_error(fmt::format("la valeur du paramètre ${} n'a pas pu être liée à la requête", name)));
    }
  }
  return {};
}

Expected<PreparedHandle, BiError> prepare_statement(AnalyticsSession& s, const QueryWatchdog& wd,
                                                    const std::string& sql) {
  PreparedHandle stmt;
  if (duckdb_prepare(s.connection(), sql.c_str(), stmt.out()) != DuckDBSuccess) {
    const char* e = stmt ? duckdb_prepare_error(stmt.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la requête n'a pas pu être préparée"));
  }
  return stmt;
}

Expected<PreparedHandle, BiError> prepare_single_statement(AnalyticsSession& s, const QueryWatchdog& wd,
                                                           const std::string& sql) {
  ExtractedHandle extracted;
  const idx_t count = duckdb_extract_statements(s.connection(), sql.c_str(), extracted.out());
  if (count == 0) {
    const char* e = extracted ? duckdb_extract_statements_error(extracted.get()) : nullptr;
    if (e != nullptr) return std::unexpected(map_engine_failure(wd, e));
    // Nothing to run (a comment alone): the engine's own refusal, which runs nothing either.
    return prepare_statement(s, wd, sql);
  }
  if (count > 1) return std::unexpected(BiError::invalid_input(kOneStatementOnly));
  PreparedHandle stmt;
  if (duckdb_prepare_extracted_statement(s.connection(), extracted.get(), 0, stmt.out()) != DuckDBSuccess) {
    const char* e = stmt ? duckdb_prepare_error(stmt.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la requête n'a pas pu être préparée"));
  }
  return stmt;
}

Expected<void, BiError> execute_streaming(duckdb_prepared_statement stmt, const QueryWatchdog& wd,
                                          ResultHandle& result) {
  PendingHandle pending;
  if (duckdb_pending_prepared_streaming(stmt, pending.out()) != DuckDBSuccess) {
    const char* e = pending ? duckdb_pending_error(pending.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la requête n'a pas pu être lancée"));
  }
  if (duckdb_execute_pending(pending.get(), result.out()) != DuckDBSuccess) {
    std::string e = result.error();
    if (e.empty()) {
      const char* pe = duckdb_pending_error(pending.get());
      e = pe ? pe : "la requête a échoué";
    }
    return std::unexpected(map_engine_failure(wd, std::move(e)));
  }
  return {};
}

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

namespace {

// What the Arrow schema and the engine say of each result column, for the collectors.
struct ResultShape {
  std::span<const duckdb_logical_type> types;
  std::span<const ArrowSchema* const> schemas;
  const std::vector<bool>& unsigned_wide;
};

// Exports one chunk to Arrow on first use, for the collectors that read Arrow.
class ChunkArrow {
 public:
  ChunkArrow(duckdb_arrow_options options, duckdb_data_chunk chunk, std::size_t ncols, std::size_t take)
      : options_(options), chunk_(chunk), ncols_(ncols), take_(take) {}
  Expected<const ArrowArray*, std::string> get() {
    if (done_) return &batch_.get();
    ErrorDataHandle err(duckdb_data_chunk_to_arrow(options_, chunk_, batch_.out()));
    if (auto text = error_data_text(err.get()); !text.empty()) return std::unexpected(std::move(text));
    const ArrowArray& a = batch_.get();
    if (a.n_children != static_cast<std::int64_t>(ncols_) || a.length < static_cast<std::int64_t>(take_)) {
      return std::unexpected(std::string("le lot de résultats ne correspond pas à son schéma"));
    }
    done_ = true;
    return &a;
  }

 private:
  duckdb_arrow_options options_;
  duckdb_data_chunk chunk_;
  std::size_t ncols_;
  std::size_t take_;
  bool done_ = false;
  ArrowArrayOwner batch_;
};

// The length of a value's text as the row text writes it.
std::size_t written_length(const Json& v) {
  thread_local std::string scratch;
  char number[kMaxNumberTextBytes];
  switch (v.type()) {
    case Json::value_t::null: return 4;
    case Json::value_t::boolean: return v.get<bool>() ? 4 : 5;
    case Json::value_t::number_integer:
      return static_cast<std::size_t>(std::to_chars(number, number + sizeof number, v.get<std::int64_t>()).ptr -
                                      number);
    case Json::value_t::number_unsigned:
      return static_cast<std::size_t>(std::to_chars(number, number + sizeof number, v.get<std::uint64_t>()).ptr -
                                      number);
    case Json::value_t::number_float:
      if (!std::isfinite(v.get<double>())) break;
      return static_cast<std::size_t>(write_shortest_double(number, v.get<double>()) - number);
    case Json::value_t::string: {
      const auto& t = v.get_ref<const std::string&>();
      if (scratch.size() < 6 * t.size() + 2) scratch.resize(6 * t.size() + 2);
      return static_cast<std::size_t>(write_json_string(scratch.data(), t) - scratch.data());
    }
    default: break;
  }
  scratch.clear();
  write_json_to(scratch, v);
  return scratch.size();
}

// What a cell costs of the result budget, as the reply writes it: a text its escaped bytes (the
// quotes and the "…" of a cut left out), a nested value its written text (at least 16), any other
// value 16. `written` is the cell's written length.
std::size_t cell_cost(const Json& v, std::size_t written, bool cut) {
  if (v.is_string()) return written - 2 - (cut ? std::string_view("…").size() : 0);
  if (v.is_array() || v.is_object()) return std::max(written, kNonTextValueBytes);
  return kNonTextValueBytes;
}

// Cuts a text longer than kMaxTextBytes in place; whether it did.
bool cut_if_long(Json& v) {
  if (!v.is_string()) return false;
  auto& text = v.get_ref<std::string&>();
  if (text.size() <= kMaxTextBytes) return false;
  text = cut_long_text(text);
  return true;
}

// Collects JSON values: a list per row. Stops where the row text would (TextRows), so that the
// two agree byte for byte.
struct JsonRows {
  std::size_t row_limit;
  QueryOutcome out;
  std::size_t budget_used = 0;
  std::size_t text_bytes = 1;  // the length of the rows' text so far, its opening bracket included
  std::vector<ArrowColumn> columns;

  explicit JsonRows(std::size_t limit) : row_limit(limit) {}
  std::size_t count() const { return out.rows.size(); }
  bool spent() const { return budget_used > kResultBudgetBytes || text_bytes > kMaxRowsTextBytes; }

  // Adds the first `take` rows of a chunk; false when the budget stopped it.
  Expected<bool, std::string> add(const ResultShape& shape, ChunkArrow& arrow, duckdb_data_chunk, std::size_t take) {
    VX_TRY(auto batch, arrow.get());
    const ArrowArray& a = *batch;
    const std::size_t nchildren = shape.schemas.size();
    columns.resize(nchildren);
    for (std::size_t c = 0; c < nchildren; ++c) {
      columns[c] = {shape.schemas[c], a.children[c], c < shape.unsigned_wide.size() && shape.unsigned_wide[c]};
    }
    // The batch's values go straight into their rows, column by column; then the rows are
    // measured in order, with their separators: the cells after the one that crossed the budget
    // or the text bound become null, and the rows after it are dropped.
    const std::size_t first = out.rows.size();
    if (out.rows.capacity() < first + take) {
      out.rows.reserve(std::min<std::size_t>(row_limit, std::max<std::size_t>(2 * out.rows.capacity(), first + take)));
    }
    for (std::size_t r = 0; r < take; ++r) out.rows.emplace_back(nchildren, Json(nullptr));
    batch_to_json_rows(columns, take, out.rows, first);
    for (std::size_t r = first; r < first + take; ++r) {
      auto& row = out.rows[r];
      text_bytes += r > 0 ? 2 : 1;  // the comma after the previous row, the row's bracket
      for (std::size_t c = 0; c < row.size(); ++c) {
        if (c > 0) ++text_bytes;
        if (spent()) {
          for (std::size_t k = c; k < row.size(); ++k) row[k] = nullptr;
          out.rows.resize(r + 1);
          return false;
        }
        Json& v = row[c];
        if (!v.is_string() && !v.is_array() && !v.is_object()) {
          budget_used += kNonTextValueBytes;
          text_bytes += written_length(v);
        } else if (const bool cut = cut_if_long(v); true) {
          const std::size_t written = written_length(v);
          if ((v.is_array() || v.is_object()) && written > kMaxCellTextBytes) {
            v = nullptr;
            budget_used = kResultBudgetBytes + 1;
            text_bytes += 4;
          } else {
            budget_used += cell_cost(v, written, cut);
            text_bytes += written;
          }
        }
      }
      ++text_bytes;
      if (spent()) {
        out.rows.resize(r + 1);
        return false;
      }
    }
    return true;
  }
};

[[gnu::always_inline]] inline void put(TextCursor& w, std::string_view t) {
  char* p = w.room(t.size());
  std::memcpy(p, t.data(), t.size());
  w.commit(p + t.size());
}

// Writes the compact JSON of a cell, the text write_json gives, without the intermediate strings
// of its number formatting.
void write_cell(TextCursor& w, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: put(w, "null"); return;
    case Json::value_t::boolean: put(w, v.get<bool>() ? "true" : "false"); return;
    case Json::value_t::number_integer: {
      char* p = w.room(kMaxNumberTextBytes);
      w.commit(std::to_chars(p, p + kMaxNumberTextBytes, v.get<std::int64_t>()).ptr);
      return;
    }
    case Json::value_t::number_unsigned: {
      char* p = w.room(kMaxNumberTextBytes);
      w.commit(std::to_chars(p, p + kMaxNumberTextBytes, v.get<std::uint64_t>()).ptr);
      return;
    }
    case Json::value_t::number_float: {
      const double d = v.get<double>();
      if (!std::isfinite(d)) break;
      w.commit(write_shortest_double(w.room(kMaxNumberTextBytes), d));
      return;
    }
    case Json::value_t::string: {
      const auto& t = v.get_ref<const std::string&>();
      w.commit(write_json_string(w.room(6 * t.size() + 2), t));
      return;
    }
    default: break;
  }
  std::string other;
  write_json_to(other, v);
  put(w, other);
}

bool valid_row(const std::uint64_t* validity, std::size_t r) {
  return validity == nullptr || ((validity[r / 64] >> (r % 64)) & 1) != 0;
}

template <class T>
T cell_at(const void* data, std::size_t r) {
  T v;
  std::memcpy(&v, static_cast<const char*>(data) + r * sizeof(T), sizeof(T));
  return v;
}

__int128 hugeint_at(const void* data, std::size_t r) {
  const auto h = cell_at<duckdb_hugeint>(data, r);
  return static_cast<__int128>((static_cast<unsigned __int128>(static_cast<std::uint64_t>(h.upper)) << 64) | h.lower);
}

// How a column is read from the engine's vectors; Arrow is every type without a direct rule.
enum class Direct {
  Arrow,
  Boolean,
  Int8,
  Int16,
  Int32,
  Int64,
  UInt8,
  UInt16,
  UInt32,
  UInt64,
  HugeInt,
  UHugeInt,
  Float,
  Double,
  Varchar,
  Date,
  Timestamp,
  Decimal,
};

struct DirectColumn {
  Direct kind = Direct::Arrow;
  TimeUnit unit = TimeUnit::Microsecond;
  bool zoned = false;
  int decimal_bytes = 0;  // the width of a decimal's stored value
  int scale = 0;
};

DirectColumn direct_column(duckdb_logical_type t) {
  DirectColumn c;
  switch (duckdb_get_type_id(t)) {
    case 1: c.kind = Direct::Boolean; break;
    case 2: c.kind = Direct::Int8; break;
    case 3: c.kind = Direct::Int16; break;
    case 4: c.kind = Direct::Int32; break;
    case 5: c.kind = Direct::Int64; break;
    case 6: c.kind = Direct::UInt8; break;
    case 7: c.kind = Direct::UInt16; break;
    case 8: c.kind = Direct::UInt32; break;
    case 9: c.kind = Direct::UInt64; break;
    case 10: c.kind = Direct::Float; break;
    case 11: c.kind = Direct::Double; break;
    case 12: c = {Direct::Timestamp, TimeUnit::Microsecond, false}; break;
    case 13: c.kind = Direct::Date; break;
    case 16: c.kind = Direct::HugeInt; break;
    case 17: c.kind = Direct::Varchar; break;
    case kTypeDecimal: {
      const int width = duckdb_decimal_width(t);
      c.kind = Direct::Decimal;
      c.scale = duckdb_decimal_scale(t);
      c.decimal_bytes = width <= 4 ? 2 : width <= 9 ? 4 : width <= 18 ? 8 : 16;
      break;
    }
    case 20: c = {Direct::Timestamp, TimeUnit::Second, false}; break;
    case 21: c = {Direct::Timestamp, TimeUnit::Millisecond, false}; break;
    case 22: c = {Direct::Timestamp, TimeUnit::Nanosecond, false}; break;
    case 31: c = {Direct::Timestamp, TimeUnit::Microsecond, true}; break;
    case kTypeUHugeInt: c.kind = Direct::UHugeInt; break;
    default: break;
  }
  return c;
}

// The value of a non-text cell read from its vector, by the same rules as the Arrow reader.
Json direct_value(const DirectColumn& c, const void* data, std::size_t r) {
  switch (c.kind) {
    case Direct::Boolean: return Json(cell_at<std::uint8_t>(data, r) != 0);
    case Direct::Int8: return Json(static_cast<std::int64_t>(cell_at<std::int8_t>(data, r)));
    case Direct::Int16: return Json(static_cast<std::int64_t>(cell_at<std::int16_t>(data, r)));
    case Direct::Int32: return Json(static_cast<std::int64_t>(cell_at<std::int32_t>(data, r)));
    case Direct::Int64: return wide_integer_to_json(cell_at<std::int64_t>(data, r));
    case Direct::UInt8: return Json(static_cast<std::uint64_t>(cell_at<std::uint8_t>(data, r)));
    case Direct::UInt16: return Json(static_cast<std::uint64_t>(cell_at<std::uint16_t>(data, r)));
    case Direct::UInt32: return Json(static_cast<std::uint64_t>(cell_at<std::uint32_t>(data, r)));
    case Direct::UInt64: return unsigned_wide_to_json(cell_at<std::uint64_t>(data, r));
    case Direct::HugeInt: return wide_integer_to_json(hugeint_at(data, r));
    case Direct::UHugeInt: return unsigned_wide_to_json(static_cast<unsigned __int128>(hugeint_at(data, r)));
    case Direct::Float: return float32_to_json(cell_at<float>(data, r));
    case Direct::Double: return float_to_json(cell_at<double>(data, r));
    case Direct::Date: return Json(date_to_text(cell_at<std::int32_t>(data, r)));
    case Direct::Timestamp: return Json(timestamp_to_text(c.unit, c.zoned, cell_at<std::int64_t>(data, r)));
    case Direct::Decimal: {
      __int128 v = 0;
      switch (c.decimal_bytes) {
        case 2: v = cell_at<std::int16_t>(data, r); break;
        case 4: v = cell_at<std::int32_t>(data, r); break;
        case 8: v = cell_at<std::int64_t>(data, r); break;
        default: v = hugeint_at(data, r); break;
      }
      return c.scale == 0 ? wide_integer_to_json(v) : decimal_to_json(v, c.scale);
    }
    case Direct::Varchar:
    case Direct::Arrow: break;
  }
  return Json(nullptr);
}

// Writes the common scalar cells where they stand, by the same rules as the value conversion;
// false for every other cell (and for integers past the safe range and non-finite doubles, which
// are texts).
[[gnu::always_inline]] inline bool write_plain_scalar(TextCursor& w, Direct kind, const void* cells, std::size_t r) {
  auto number = [&w](auto x) {
    char* p = w.room(kMaxNumberTextBytes);
    w.commit(std::to_chars(p, p + kMaxNumberTextBytes, x).ptr);
    return true;
  };
  switch (kind) {
    case Direct::Boolean: put(w, cell_at<std::uint8_t>(cells, r) != 0 ? "true" : "false"); return true;
    case Direct::Int8: return number(cell_at<std::int8_t>(cells, r));
    case Direct::Int16: return number(cell_at<std::int16_t>(cells, r));
    case Direct::Int32: return number(cell_at<std::int32_t>(cells, r));
    case Direct::Int64: {
      const auto x = cell_at<std::int64_t>(cells, r);
      return x >= -kMaxSafeInteger && x <= kMaxSafeInteger && number(x);
    }
    case Direct::UInt8: return number(cell_at<std::uint8_t>(cells, r));
    case Direct::UInt16: return number(cell_at<std::uint16_t>(cells, r));
    case Direct::UInt32: return number(cell_at<std::uint32_t>(cells, r));
    case Direct::UInt64: {
      const auto x = cell_at<std::uint64_t>(cells, r);
      return x <= static_cast<std::uint64_t>(kMaxSafeInteger) && number(x);
    }
    case Direct::Double: {
      const double x = cell_at<double>(cells, r);
      if (!std::isfinite(x)) return false;
      w.commit(write_shortest_double(w.room(kMaxNumberTextBytes), x));
      return true;
    }
    default: return false;
  }
}

// Collects the reply's text: each row written as it is read, straight from the chunk's vectors;
// columns without a direct rule go through the Arrow reader, one batch of values at a time.
struct TextRows {
  std::size_t row_limit;
  const RowSink* sink = nullptr;  // given: the text goes out in pieces as it is written
  bool sink_failed = false;
  QueryText out;
  std::size_t written = 0;  // the length of out.rows's text; the bytes after it are room
  std::size_t flushed = 0;  // the text already handed to the sink
  std::size_t budget_used = 0;
  std::vector<DirectColumn> direct;
  std::vector<std::size_t> via_arrow;  // the columns read from Arrow, in order
  std::vector<ArrowColumn> arrow_columns;
  std::vector<std::vector<Json>> arrow_values;  // per column of via_arrow
  std::vector<std::size_t> arrow_slot;          // column -> its index in via_arrow
  std::vector<const void*> data;
  std::vector<const std::uint64_t*> validity;

  TextRows(const ResultShape& shape, std::size_t limit, const RowSink* to) : row_limit(limit), sink(to) {
    direct.reserve(shape.types.size());
    arrow_slot.assign(shape.types.size(), 0);
    for (std::size_t c = 0; c < shape.types.size(); ++c) {
      direct.push_back(direct_column(shape.types[c]));
      if (direct.back().kind == Direct::Arrow) {
        arrow_slot[c] = via_arrow.size();
        via_arrow.push_back(c);
      }
    }
    data.resize(direct.size());
    validity.resize(direct.size());
    out.rows.assign(1, '[');
    written = 1;
  }

  std::size_t count() const { return out.row_count; }

  // The text as it stands, closed (with a sink: handed to it, and nothing kept).
  void finish() {
    TextCursor w(out.rows, written);
    put(w, "]");
    written = w.length();
    w.finish();
    if (sink) {
      if (!(*sink)(out.rows)) sink_failed = true;
      out.rows.clear();
      written = 0;
    }
  }

  // Hands the text written so far to the sink once there is enough of it.
  bool flush(bool all) {
    if (!sink || written == 0 || (!all && written < kSinkPieceBytes)) return true;
    if (!(*sink)(std::string_view(out.rows.data(), written))) return false;
    flushed += written;
    written = 0;
    return true;
  }

  // Whether the rows must stop: the budget is passed, or the text written so far is too long.
  bool spent(const TextCursor& w) const {
    return budget_used > kResultBudgetBytes || flushed + w.length() > kMaxRowsTextBytes;
  }

  Expected<bool, std::string> add(const ResultShape& shape, ChunkArrow& arrow, duckdb_data_chunk chunk,
                                  std::size_t take) {
    const std::size_t ncols = direct.size();
    if (!via_arrow.empty()) {
      VX_TRY(auto batch, arrow.get());
      arrow_columns.resize(via_arrow.size());
      for (std::size_t k = 0; k < via_arrow.size(); ++k) {
        const std::size_t c = via_arrow[k];
        arrow_columns[k] = {shape.schemas[c], batch->children[c],
                            c < shape.unsigned_wide.size() && shape.unsigned_wide[c]};
      }
      batch_to_json_columns_into(arrow_columns, take, arrow_values);
    }
    if (duckdb_data_chunk_get_column_count(chunk) != ncols) {
      return std::unexpected(std::string("le lot de résultats ne correspond pas à son schéma"));
    }
    for (std::size_t c = 0; c < ncols; ++c) {
      duckdb_vector v = duckdb_data_chunk_get_vector(chunk, c);
      data[c] = duckdb_vector_get_data(v);
      validity[c] = duckdb_vector_get_validity(v);
    }
    TextCursor w(out.rows, written);
    const bool more = write_rows(w, take);
    written = w.length();
    if (sink) {
      if (!flush(false)) return std::unexpected(std::string("la réponse n'a pas pu être transmise"));
      return more;
    }
    // After a first full chunk, room for the rows the limit still allows at the same width (never
    // past the budget's worth), so the text is not moved again at every doubling.
    if (more && out.row_count == take && take >= 1024 && row_limit > take) {
      const std::size_t per_row = written / take + 1;
      const std::size_t rows_left = std::min(row_limit, kResultBudgetBytes / per_row + 1);
      w.expect(std::min(rows_left * per_row + per_row, kResultBudgetBytes + kResultBudgetBytes / 2));
    }
    return more;
  }

  // Writes the first `take` rows of the chunk; false when the budget stopped it. Once a cell takes
  // the counted size past the budget, or the text past kMaxRowsTextBytes, the rest of its row is
  // null and the rows after it are left out, so the reply never holds more than that text, one
  // cell's text and the nulls that close the row.
  bool write_rows(TextCursor& w, std::size_t take) {
    const std::size_t ncols = direct.size();
    for (std::size_t r = 0; r < take; ++r) {
      char* p = w.room(2);
      if (out.row_count > 0) *p++ = ',';
      *p++ = '[';
      w.commit(p);
      for (std::size_t c = 0; c < ncols; ++c) {
        if (c > 0) {
          p = w.room(1);
          *p++ = ',';
          w.commit(p);
        }
        if (spent(w)) {
          put(w, "null");
          continue;
        }
        budget_used += write_one(w, c, r);
      }
      put(w, "]");
      ++out.row_count;
      if (spent(w)) return false;
    }
    return true;
  }

  // Writes cell (r, c); answers what it costs of the budget.
  std::size_t write_one(TextCursor& w, std::size_t c, std::size_t r) {
    const DirectColumn& d = direct[c];
    const void* cells = data[c];
    const std::size_t at = w.length();
    if (d.kind == Direct::Arrow) return write_value(w, arrow_values[arrow_slot[c]][r], at);
    if (!valid_row(validity[c], r)) {
      put(w, "null");
      return kNonTextValueBytes;
    }
    if (d.kind == Direct::Varchar) {
      const auto cell = cell_at<duckdb_string_t>(cells, r);
      const std::size_t len = cell.value.inlined.length;
      const char* t = len <= 12 ? cell.value.inlined.inlined : cell.value.pointer.ptr;
      const std::string_view sv(t, len);
      if (len > kMaxTextBytes) {
        const std::string cut = cut_long_text(sv);
        w.commit(write_json_string(w.room(6 * cut.size() + 2), cut));
        return w.length() - at - 2 - std::string_view("…").size();
      }
      w.commit(write_json_string(w.room(6 * len + 2), sv));
      return w.length() - at - 2;
    }
    if (write_plain_scalar(w, d.kind, cells, r)) return kNonTextValueBytes;
    Json v = direct_value(d, cells, r);
    return write_value(w, v, at);
  }

  // A value of the Arrow reader or of direct_value; a nested value whose text alone would pass
  // the bound on one cell is written null and ends the reply.
  std::size_t write_value(TextCursor& w, Json& v, std::size_t at) {
    const bool cut = cut_if_long(v);
    write_cell(w, v);
    const std::size_t n = w.length() - at;
    if ((v.is_array() || v.is_object()) && n > kMaxCellTextBytes) {
      w.commit(w.room(0) - n);
      put(w, "null");
      return kResultBudgetBytes + 1;
    }
    return cell_cost(v, n, cut);
  }
};

// Prepare, refuse parameters, execute streaming, then hand each fetched chunk to `collect` until
// the end, the row limit or the budget. Answers the columns, or the failure.
// `outside`: a statement from outside, parsed once and refused unless it is exactly one statement
// (duckdb_prepare would run all but the last of several); nothing of it runs before it is checked.
template <class Make>
auto execute_collect(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql, std::size_t row_limit,
                     const std::vector<BiParam>* params, bool outside, Make make)
    -> Expected<decltype(make(std::declval<const ResultShape&>())), BiError> {
  using Collector = decltype(make(std::declval<const ResultShape&>()));
  VX_TRY(PreparedHandle stmt, outside ? prepare_single_statement(s, wd, sql) : prepare_statement(s, wd, sql));
  // The text gate sees only the first word: "WITH x AS (...) DELETE ..." is a change.
  if (duckdb_prepared_statement_type(stmt.get()) != kStatementSelect) {
    return std::unexpected(BiError::invalid_input(kReadOnlyOnly));
  }
  VX_CHECK(bind_parameters(stmt.get(), wd, params));

  const idx_t ncols = duckdb_prepared_statement_column_count(stmt.get());
  std::vector<std::string> names;
  names.reserve(ncols);
  for (idx_t i = 0; i < ncols; ++i) {
    EngineText name(duckdb_prepared_statement_column_name(stmt.get(), i));
    names.push_back(name.str());
  }

  ResultHandle result;
  VX_CHECK(execute_streaming(stmt.get(), wd, result));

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
  std::vector<const ArrowSchema*> schemas;
  for (std::size_t i = 0; i < nchildren; ++i) {
    arrow_types.push_back(arrow_type_text(*schema.get().children[i]));
    schemas.push_back(schema.get().children[i]);
  }
  if (nchildren != types.size()) {
    return std::unexpected(map_engine_failure(wd, "le lot de résultats ne correspond pas à son schéma"));
  }

  const ResultShape shape{types, schemas, unsigned_wide};
  Collector collect = make(shape);
  bool truncated = false;
  for (;;) {
    ChunkHandle chunk(duckdb_fetch_chunk(*result.get()));
    if (!chunk) {
      // The end of the result, or a failure (an engine error, an interrupt): the result says which.
      if (result.has_error()) return std::unexpected(map_engine_failure(wd, result.error()));
      break;
    }
    const idx_t chunk_rows = duckdb_data_chunk_get_size(chunk.get());
    if (chunk_rows == 0) continue;
    if (collect.count() == row_limit) {
      truncated = true;
      break;
    }
    const std::size_t take = std::min<std::size_t>(chunk_rows, row_limit - collect.count());
    ChunkArrow arrow(options.get(), chunk.get(), nchildren, take);
    auto more = collect.add(shape, arrow, chunk.get(), take);
    if (!more) return std::unexpected(map_engine_failure(wd, std::move(more.error())));
    if (!*more || take < chunk_rows) {
      truncated = true;
      break;
    }
  }
  collect.out.truncated = truncated;
  collect.out.columns = describe_result_columns(stmt.get(), names, arrow_types);
  return collect;
}

}  // namespace

Expected<QueryOutcome, BiError> run_prepared(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                             std::size_t row_limit) {
  VX_TRY(auto r, execute_collect(s, wd, sql, row_limit, nullptr, false,
                                 [&](const ResultShape&) { return JsonRows(row_limit); }));
  return std::move(r.out);
}

Expected<QueryOutcome, BiError> run_statement(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                              std::size_t row_limit) {
  VX_CHECK(check_not_timed_out(wd));
  VX_TRY(auto r, execute_collect(s, wd, sql, row_limit, nullptr, true,
                                 [&](const ResultShape&) { return JsonRows(row_limit); }));
  return std::move(r.out);
}

namespace {

Expected<QueryText, BiError> collect_text(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                          std::size_t row_limit, const RowSink* sink,
                                          const std::vector<BiParam>* params, bool outside) {
  VX_TRY(auto r, execute_collect(s, wd, sql, row_limit, params, outside,
                                 [&](const ResultShape& shape) { return TextRows(shape, row_limit, sink); }));
  r.finish();
  if (r.sink_failed) return std::unexpected(BiError::internal("la réponse n'a pas pu être transmise"));
  return std::move(r.out);
}

}  // namespace

Expected<QueryText, BiError> run_prepared_text(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                               std::size_t row_limit, const RowSink* sink,
                                               const std::vector<BiParam>* params) {
  return collect_text(s, wd, sql, row_limit, sink, params, false);
}

Expected<QueryText, BiError> run_statement_text(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                                std::size_t row_limit, const RowSink* sink,
                                                const std::vector<BiParam>* params) {
  VX_CHECK(check_not_timed_out(wd));
  return collect_text(s, wd, sql, row_limit, sink, params, true);
}

}  // namespace vx::bi
