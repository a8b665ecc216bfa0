#include "bi/sources/register.hpp"

#include <climits>
#include <set>

#include <fmt/format.h>

#include "base/json.hpp"
#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"
#include "db/store_kit.hpp"

namespace vx::bi {

namespace {

enum class InlineType { BigInt, Double, Boolean, Date, Varchar };

std::string_view type_sql(InlineType t) {
  switch (t) {
    case InlineType::BigInt: return "BIGINT";
    case InlineType::Double: return "DOUBLE";
    case InlineType::Boolean: return "BOOLEAN";
    case InlineType::Date: return "DATE";
    case InlineType::Varchar: return "VARCHAR";
  }
  return "VARCHAR";
}

bool is_int64(const Json& v) {
  if (v.is_number_integer() && !v.is_number_unsigned()) return true;
  return v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX);
}

using AppenderHandle = Owned<duckdb_appender, +[](duckdb_appender* a) { duckdb_appender_destroy(a); }>;

Expected<void, BiError> appended(const QueryWatchdog& wd, duckdb_appender app, duckdb_state st) {
  if (st == DuckDBSuccess) return {};
  const char* e = duckdb_appender_error(app);
  return std::unexpected(map_engine_failure(wd, e ? e : "l'ajout d'une ligne a échoué"));
}

Expected<void, BiError> register_inline(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& src) {
  const std::size_t ncols = src.columns.size();
  if (ncols == 0) return std::unexpected(BiError::invalid_input("une source inline doit avoir au moins une colonne"));
  if (ncols > kMaxInlineColumns) {
    return std::unexpected(
        BiError::invalid_input(fmt::format("trop de colonnes ({}, maximum {})", ncols, kMaxInlineColumns)));
  }
  const std::uint64_t rows = src.rows.size();
  const std::uint64_t cells = rows != 0 && ncols > UINT64_MAX / rows ? UINT64_MAX : rows * ncols;
  if (cells > kMaxInlineCells) {
    return std::unexpected(BiError::invalid_input(
        fmt::format("source trop volumineuse ({} cellules, maximum {})", cells, kMaxInlineCells)));
  }
  std::set<std::string> used;
  std::vector<std::string> names;
  for (std::size_t c = 0; c < ncols; ++c) names.push_back(normalize_column_name(src.columns[c], c + 1, used));

  // Typing: five flags per column; rows are scanned in order so the first nested cell is reported.
  struct Flags {
    bool integer = false, floating = false, boolean = false, date = false, text = false;
  };
  std::vector<Flags> flags(ncols);
  for (std::size_t r = 0; r < src.rows.size(); ++r) {
    const auto& row = src.rows[r];
    for (std::size_t c = 0; c < ncols && c < row.size(); ++c) {
      const Json& v = row[c];
      Flags& f = flags[c];
      if (v.is_null()) continue;
      if (v.is_boolean()) {
        f.boolean = true;
      } else if (v.is_number()) {
        (is_int64(v) ? f.integer : f.floating) = true;
      } else if (v.is_string()) {
        if (f.text) continue;
        (parse_iso_date(v.get_ref<const std::string&>()) ? f.date : f.text) = true;
      } else {
        return std::unexpected(BiError::invalid_input(fmt::format(
            "valeur non scalaire à la ligne {}, colonne {} : seuls nombre, chaîne, booléen et null sont acceptés",
            r + 1, c + 1)));
      }
    }
  }
  std::vector<InlineType> types(ncols, InlineType::Varchar);
  for (std::size_t c = 0; c < ncols; ++c) {
    const Flags& f = flags[c];
    const bool number = f.integer || f.floating;
    if (f.text || (number && (f.boolean || f.date)) || (f.boolean && f.date)) continue;
    if (f.integer && !f.floating) types[c] = InlineType::BigInt;
    else if (f.floating) types[c] = InlineType::Double;
    else if (f.boolean) types[c] = InlineType::Boolean;
    else if (f.date) types[c] = InlineType::Date;
  }

  std::string defs;
  for (std::size_t c = 0; c < ncols; ++c) {
    if (c) defs += ", ";
    defs += fmt::format("{} {}", quote_identifier(names[c]), type_sql(types[c]));
  }
  VX_CHECK(run_batch(s, wd, fmt::format("CREATE TABLE {} ({})", quote_identifier(src.name), defs)));

  AppenderHandle app;
  if (duckdb_appender_create(s.connection(), "main", src.name.c_str(), app.out()) != DuckDBSuccess) {
    const char* e = app ? duckdb_appender_error(app.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "l'ajout des lignes n'a pas pu commencer"));
  }
  static const Json kMissing = nullptr;
  for (std::size_t r = 0; r < src.rows.size(); ++r) {
    if (r % kTimeoutCheckEveryRows == 0) VX_CHECK(check_not_timed_out(wd));
    const auto& row = src.rows[r];
    VX_CHECK(appended(wd, app.get(), duckdb_appender_begin_row(app.get())));
    for (std::size_t c = 0; c < ncols; ++c) {
      const Json& v = c < row.size() ? row[c] : kMissing;
      duckdb_state st = DuckDBSuccess;
      switch (types[c]) {
        case InlineType::BigInt:
          st = is_int64(v) ? duckdb_append_int64(app.get(), v.get<std::int64_t>()) : duckdb_append_null(app.get());
          break;
        case InlineType::Double:
          st = v.is_number() ? duckdb_append_double(app.get(), v.get<double>()) : duckdb_append_null(app.get());
          break;
        case InlineType::Boolean:
          st = v.is_boolean() ? duckdb_append_bool(app.get(), v.get<bool>()) : duckdb_append_null(app.get());
          break;
        case InlineType::Date: {
          auto d = v.is_string() ? parse_iso_date(v.get_ref<const std::string&>()) : std::nullopt;
          st = d ? duckdb_append_date(app.get(), duckdb_date{*d}) : duckdb_append_null(app.get());
          break;
        }
        case InlineType::Varchar:
          if (v.is_null()) {
            st = duckdb_append_null(app.get());
          } else if (v.is_string()) {
            const auto& t = v.get_ref<const std::string&>();
            st = duckdb_append_varchar_length(app.get(), t.data(), t.size());
          } else {
            const std::string t = v.is_boolean() ? (v.get<bool>() ? "true" : "false") : write_json(v);
            st = duckdb_append_varchar_length(app.get(), t.data(), t.size());
          }
          break;
      }
      VX_CHECK(appended(wd, app.get(), st));
    }
    VX_CHECK(appended(wd, app.get(), duckdb_appender_end_row(app.get())));
  }
  VX_CHECK(appended(wd, app.get(), duckdb_appender_flush(app.get())));
  return {};
}

}  // namespace

Expected<void, BiError> register_file_source(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                             const std::string& canonical, BiSource::Kind kind) {
  const std::string sql = fmt::format("CREATE TABLE {} AS SELECT * FROM {}(?)", quote_identifier(name),
                                      kind == BiSource::Kind::Csv ? "read_csv_auto" : "read_parquet");
  PreparedHandle stmt;
  if (duckdb_prepare(s.connection(), sql.c_str(), stmt.out()) != DuckDBSuccess) {
    const char* e = stmt ? duckdb_prepare_error(stmt.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la lecture du fichier n'a pas pu être préparée"));
  }
  if (duckdb_bind_varchar(stmt.get(), 1, canonical.c_str()) != DuckDBSuccess) {
    return std::unexpected(map_engine_failure(wd, "le chemin du fichier n'a pas pu être lié"));
  }
  ResultHandle result;
  if (duckdb_execute_prepared(stmt.get(), result.out()) != DuckDBSuccess) {
    return std::unexpected(map_engine_failure(wd, result.error()));
  }
  return {};
}

Expected<void, BiError> register_checked_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source) {
  VX_CHECK(check_not_timed_out(wd));
  if (source.kind != BiSource::Kind::Inline) return register_file_source(s, wd, source.name, source.path, source.kind);
  return register_inline(s, wd, source);
}

Expected<void, BiError> register_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                        const SourceFileContext& ctx) {
  VX_CHECK(check_not_timed_out(wd));
  if (source.kind == BiSource::Kind::Inline) return register_inline(s, wd, source);
  VX_TRY(std::string canonical, source_file_path(source.path, source.kind, ctx));
  return register_file_source(s, wd, source.name, canonical, source.kind);
}

}  // namespace vx::bi
