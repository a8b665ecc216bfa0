#include "bi/sources/register.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <initializer_list>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/json.hpp"
#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"
#include "db/store_kit.hpp"
#include "platform/fd.hpp"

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

// `rows`: the source's rows, an array of arrays of JSON values.
Expected<void, BiError> register_inline(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& name,
                                        const std::vector<std::string>& columns, const Json& rows_json) {
  const Json::array_t& rows = rows_json.get_ref<const Json::array_t&>();
  const std::size_t ncols = columns.size();
  if (ncols == 0) return std::unexpected(BiError::invalid_input("une source inline doit avoir au moins une colonne"));
  if (ncols > kMaxInlineColumns) {
    return std::unexpected(
        BiError::invalid_input(fmt::format("trop de colonnes ({}, maximum {})", ncols, kMaxInlineColumns)));
  }
  const std::uint64_t row_count = rows.size();
  const std::uint64_t cells = row_count != 0 && ncols > UINT64_MAX / row_count ? UINT64_MAX : row_count * ncols;
  if (cells > kMaxInlineCells) {
    return std::unexpected(BiError::invalid_input(
        fmt::format("source trop volumineuse ({} cellules, maximum {})", cells, kMaxInlineCells)));
  }
  std::set<std::string> used;
  std::vector<std::string> names;
  for (std::size_t c = 0; c < ncols; ++c) names.push_back(normalize_column_name(columns[c], c + 1, used));

  // Typing: five flags per column; rows are scanned in order so the first nested cell is reported.
  struct Flags {
    bool integer = false, floating = false, boolean = false, date = false, text = false;
  };
  std::vector<Flags> flags(ncols);
  for (std::size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r].get_ref<const Json::array_t&>();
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
  VX_CHECK(run_batch(s, wd, fmt::format("CREATE TABLE {} ({})", quote_identifier(name), defs)));

  AppenderHandle app;
  if (duckdb_appender_create(s.connection(), "main", name.c_str(), app.out()) != DuckDBSuccess) {
    const char* e = app ? duckdb_appender_error(app.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "l'ajout des lignes n'a pas pu commencer"));
  }
  static const Json kMissing = nullptr;
  for (std::size_t r = 0; r < rows.size(); ++r) {
    if (r % kTimeoutCheckEveryRows == 0) VX_CHECK(check_not_timed_out(wd));
    const auto& row = rows[r].get_ref<const Json::array_t&>();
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

namespace {

// The statement's parameters: the file, then each option's value in the order named.
struct CsvRead {
  std::string options;  // ", encoding = ?, delim = ?, ..."
  std::vector<std::string> texts;
  std::optional<bool> header;
  int header_at = 0;  // the parameter (from 1) of the header, 0: none
};

CsvRead csv_read(const BiCsvOptions& o) {
  CsvRead r;
  auto text = [&](const char* name, const std::optional<std::string>& v) {
    if (!v) return;
    r.options += fmt::format(", {} = ?", name);
    r.texts.push_back(*v);
  };
  text("encoding", o.encoding);
  text("delim", o.delimiter);
  text("decimal_separator", o.decimal);
  if (o.header) {
    r.options += ", header = ?";
    r.header = o.header;
    r.header_at = static_cast<int>(r.texts.size()) + 2;
  }
  return r;
}

// Prepares `sql` (holding "{read}" where the reader goes) with the file and the options bound.
Expected<PreparedHandle, BiError> prepare_csv(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                              const std::string& path, const CsvRead& read) {
  PreparedHandle stmt;
  if (duckdb_prepare(s.connection(), sql.c_str(), stmt.out()) != DuckDBSuccess) {
    const char* e = stmt ? duckdb_prepare_error(stmt.get()) : nullptr;
    return std::unexpected(map_engine_failure(wd, e ? e : "la lecture du fichier n'a pas pu être préparée"));
  }
  bool bound = duckdb_bind_varchar(stmt.get(), 1, path.c_str()) == DuckDBSuccess;
  for (std::size_t i = 0; i < read.texts.size(); ++i) {
    bound = bound &&
            duckdb_bind_varchar_length(stmt.get(), i + 2, read.texts[i].data(), read.texts[i].size()) == DuckDBSuccess;
  }
  if (read.header) bound = bound && duckdb_bind_boolean(stmt.get(), read.header_at, *read.header) == DuckDBSuccess;
  if (!bound) return std::unexpected(map_engine_failure(wd, "les réglages du fichier n'ont pas pu être liés"));
  return stmt;
}

Expected<ResultHandle, BiError> run_csv(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                        const std::string& path, const CsvRead& read) {
  VX_TRY(PreparedHandle stmt, prepare_csv(s, wd, sql, path, read));
  ResultHandle result;
  if (duckdb_execute_prepared(stmt.get(), result.out()) != DuckDBSuccess) {
    return std::unexpected(map_engine_failure(wd, result.error()));
  }
  return result;
}

// Whether `s` is well-formed UTF-8 (no overlong form, no surrogate, nothing past U+10FFFF).
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
      cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      cp = b & 0x0F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      cp = b & 0x07;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

// The first `max` bytes of the file at `path` (fewer when it is shorter); empty when it cannot be read.
std::string file_head(const std::string& path, std::size_t max) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  std::string head(max, '\0');
  std::size_t got = 0;
  while (got < head.size()) {
    const ssize_t n = ::pread(fd.get(), head.data() + got, head.size() - got, static_cast<off_t>(got));
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  head.resize(got);
  return head;
}

bool starts_with_utf8_mark(std::string_view head) { return head.starts_with("\xEF\xBB\xBF"); }

// The encoding of a file's first bytes: a byte order mark (UTF-16's, or UTF-8's, which says so
// whatever follows), UTF-8 when they are UTF-8 (a character cut by the end of the sample
// aside), else Latin-1, the usual other one.
std::string sniff_encoding(const std::string& path) {
  const std::string head = file_head(path, 64 * 1024);
  if (head.size() >= 2 && ((head[0] == '\xff' && head[1] == '\xfe') || (head[0] == '\xfe' && head[1] == '\xff')))
    return "utf-16";
  if (starts_with_utf8_mark(head)) return "utf-8";
  std::size_t end = head.size();
  // A sequence cut by the sample's end: at most three bytes of a character left out.
  for (std::size_t back = 0; back < 3 && end > 0; ++back) {
    const auto b = static_cast<unsigned char>(head[end - 1]);
    if (b < 0x80) break;
    --end;
    if (b >= 0xC0) break;
  }
  return valid_utf8(std::string_view(head).substr(0, end)) ? "utf-8" : "latin-1";
}

bool is_number_type(duckdb_logical_type t) {
  switch (duckdb_get_type_id(t)) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
    case 10:
    case 11:
    case 16:
    case 19:
    case 32: return true;
    default: return false;
  }
}

// The columns the reader types as numbers with these options.
Expected<std::size_t, BiError> number_columns(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& path,
                                              const BiCsvOptions& o) {
  const CsvRead read = csv_read(o);
  VX_TRY(ResultHandle r, run_csv(s, wd, fmt::format("SELECT * FROM read_csv(?{}) LIMIT 0", read.options), path, read));
  std::size_t n = 0;
  for (idx_t c = 0; c < duckdb_column_count(r.get()); ++c) {
    LogicalTypeHandle t(duckdb_column_logical_type(r.get(), c));
    if (is_number_type(t.get())) ++n;
  }
  return n;
}

// The columns of a CSV line, at most: its fields for each separator the reader may pick (a
// quoted field's separators not counted), the most of them. Only the first line is looked at,
// as far as kCsvHeadBytes reaches.
std::size_t first_line_columns(std::string_view head, const std::optional<std::string>& delimiter) {
  const std::string candidates = delimiter && delimiter->size() == 1 ? *delimiter : std::string(",;\t|");
  std::size_t most = 0;
  for (char sep : candidates) {
    std::size_t fields = 1;
    bool quoted = false;
    for (char c : head) {
      if (c == '"') quoted = !quoted;
      else if (!quoted && (c == '\n' || c == '\r')) break;
      else if (!quoted && c == sep) ++fields;
    }
    most = std::max(most, fields);
  }
  return most;
}

// The line (from 1) of the first byte of `path` that is not UTF-8, and that byte; none when every
// byte is. Read a piece at a time, the watchdog looked at between pieces.
Expected<std::optional<std::pair<std::uint64_t, unsigned char>>, BiError> first_bad_utf8(const QueryWatchdog& wd,
                                                                                         const std::string& path) {
  platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::optional<std::pair<std::uint64_t, unsigned char>>{};
  std::string piece(1 << 20, '\0');
  std::string carry;  // a character cut by the piece's end
  std::uint64_t line = 1;
  off_t at = 0;
  for (;;) {
    VX_CHECK(check_not_timed_out(wd));
    const ssize_t n = ::pread(fd.get(), piece.data(), piece.size(), at);
    if (n < 0) return std::optional<std::pair<std::uint64_t, unsigned char>>{};
    at += n;
    std::string text = carry + piece.substr(0, static_cast<std::size_t>(n));
    carry.clear();
    std::size_t i = 0;
    while (i < text.size()) {
      const auto b = static_cast<unsigned char>(text[i]);
      if (b < 0x80) {
        line += b == '\n';
        ++i;
        continue;
      }
      const std::size_t len = b >= 0xC2 && b <= 0xDF ? 2 : b >= 0xE0 && b <= 0xEF ? 3 : b >= 0xF0 && b <= 0xF4 ? 4 : 0;
      if (len != 0 && i + len > text.size() && n > 0) {
        carry = text.substr(i);
        break;
      }
      if (len == 0 || !valid_utf8(std::string_view(text).substr(i, len))) {
        return std::optional<std::pair<std::uint64_t, unsigned char>>{std::pair{line, b}};
      }
      i += len;
    }
    if (n == 0) return std::optional<std::pair<std::uint64_t, unsigned char>>{};
  }
}

// The options a CSV file is read with: those given, the others detected. The separator and the
// header are the reader's own guess; a decimal comma is taken where the separator is not a comma
// and reading "12,5" as a number types more columns as numbers than reading it as text.
Expected<BiCsvOptions, BiError> detect_csv(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& path,
                                           const BiCsvOptions& given) {
  BiCsvOptions o = given;
  if (!o.encoding) o.encoding = sniff_encoding(path);
  if (!o.delimiter || !o.header) {
    const CsvRead read = csv_read(o);
    VX_TRY(ResultHandle r,
           run_csv(s, wd, fmt::format("SELECT Delimiter, HasHeader FROM sniff_csv(?{})", read.options), path, read));
    if (duckdb_row_count(r.get()) == 1) {
      EngineText delim(duckdb_value_varchar(r.get(), 0, 0));
      if (!o.delimiter && !delim.str().empty()) o.delimiter = delim.str();
      if (!o.header) o.header = duckdb_value_boolean(r.get(), 1, 0);
    }
  }
  if (!o.decimal) {
    o.decimal = ".";
    if (o.delimiter && *o.delimiter != ",") {
      VX_TRY(std::size_t point, number_columns(s, wd, path, o));
      BiCsvOptions comma = o;
      comma.decimal = ",";
      VX_TRY(std::size_t with_comma, number_columns(s, wd, path, comma));
      if (with_comma > point) o.decimal = ",";
    }
  }
  return o;
}

Expected<void, BiError> create_csv_table(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                         const std::string& path, const BiCsvOptions& o) {
  const CsvRead read = csv_read(o);
  VX_TRY(ResultHandle r,
         run_csv(s, wd,
                 fmt::format("CREATE TABLE {} AS SELECT * FROM read_csv(?{})", quote_identifier(name), read.options),
                 path, read));
  return {};
}

}  // namespace

Expected<BiCsvOptions, BiError> register_csv_source(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                                    const std::string& path, const BiCsvOptions& given) {
  // Wider than the reader can hold: refused before it tries (it would run out of memory).
  const std::string head = file_head(path, kCsvHeadBytes);
  if (const std::size_t columns = first_line_columns(head, given.delimiter); columns > kMaxCsvColumns) {
    return std::unexpected(
        BiError::invalid_input(fmt::format("ce fichier CSV a {}{} colonnes : une source en a au plus {}",
                                           head.size() == kCsvHeadBytes ? "au moins " : "", columns, kMaxCsvColumns)));
  }
  auto used = detect_csv(s, wd, path, given);
  if (used) {
    auto made = create_csv_table(s, wd, name, path, *used);
    if (made) return *used;
    used = std::unexpected(std::move(made.error()));
  }
  const bool not_utf8 =
      used.error().kind == BiError::Kind::Query && used.error().message.find("Invalid unicode") != std::string::npos;
  // A file that says it is UTF-8 (its first bytes are UTF-8's mark) is never read as another
  // encoding: a byte that is not is refused, with its line.
  if (!given.encoding && not_utf8 && starts_with_utf8_mark(head)) {
    VX_TRY(auto bad, first_bad_utf8(wd, path));
    if (bad) {
      return std::unexpected(BiError::invalid_input(
          fmt::format("ce fichier CSV commence par la marque de l'UTF-8, mais sa ligne {} contient l'octet 0x{:02X}, "
                      "qui n'est pas de l'UTF-8 : corrigez cette ligne ou enregistrez le fichier en UTF-8",
                      bad->first, bad->second)));
    }
    return std::unexpected(std::move(used.error()));
  }
  // Bytes of another encoding past the sample: read again as Latin-1, when the encoding was not given.
  if (!given.encoding && not_utf8) {
    BiCsvOptions latin = given;
    latin.encoding = "latin-1";
    VX_TRY(BiCsvOptions o, detect_csv(s, wd, path, latin));
    VX_CHECK(create_csv_table(s, wd, name, path, o));
    return o;
  }
  return std::unexpected(std::move(used.error()));
}

Expected<void, BiError> register_file_source(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name,
                                             const std::string& canonical, BiSource::Kind kind,
                                             const std::optional<BiCsvOptions>& options, BiCsvOptions* used) {
  if (kind == BiSource::Kind::Csv) {
    VX_TRY(BiCsvOptions o, register_csv_source(s, wd, name, canonical, options.value_or(BiCsvOptions{})));
    if (used) *used = std::move(o);
    return {};
  }
  const std::string sql = fmt::format("CREATE TABLE {} AS SELECT * FROM read_parquet(?)", quote_identifier(name));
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

Expected<void, BiError> register_opened_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                               const std::string& opened, BiCsvOptions* used) {
  VX_CHECK(check_not_timed_out(wd));
  auto r = register_file_source(s, wd, source.name, opened, source.kind, source.csv, used);
  if (r || opened.empty()) return r;
  BiError e = std::move(r.error());
  for (std::size_t at = e.message.find(opened); at != std::string::npos;
       at = e.message.find(opened, at + source.path.size())) {
    e.message.replace(at, opened.size(), source.path);
  }
  return std::unexpected(std::move(e));
}

namespace {

// `text` as a literal of the engine's SQL when it is one of `known` (our own copy of it is
// written, never the text given), none otherwise.
std::optional<std::string> known_literal(const std::optional<std::string>& text,
                                         std::initializer_list<std::string_view> known) {
  if (!text) return std::string();
  for (std::string_view k : known) {
    if (*text == k) return fmt::format("'{}'", k);
  }
  return std::nullopt;
}

// The reader of a file source as the engine's own words, for a view: `opened` is a /dev/fd name
// and every CSV option one of the values the reader knows. None when the reading needs a value
// that only a bound parameter may carry.
std::optional<std::string> reader_text(const std::string& opened, BiSource::Kind kind, const BiCsvOptions& o) {
  if (!opened.starts_with("/dev/fd/") || opened.size() == 8 ||
      !std::all_of(opened.begin() + 8, opened.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  if (kind == BiSource::Kind::Parquet) return fmt::format("read_parquet('{}')", opened);
  const auto encoding = known_literal(o.encoding, {"utf-8", "latin-1", "utf-16"});
  const auto delim = known_literal(o.delimiter, {",", ";", "\t", "|", " ", ":"});
  const auto decimal = known_literal(o.decimal, {".", ","});
  if (!encoding || !delim || !decimal) return std::nullopt;
  std::string text = fmt::format("read_csv('{}'", opened);
  if (!encoding->empty()) text += fmt::format(", encoding = {}", *encoding);
  if (!delim->empty()) text += fmt::format(", delim = {}", *delim);
  if (!decimal->empty()) text += fmt::format(", decimal_separator = {}", *decimal);
  if (o.header) text += *o.header ? ", header = true" : ", header = false";
  return text + ")";
}

}  // namespace

Expected<bool, BiError> register_opened_view(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                             const std::string& opened) {
  VX_CHECK(check_not_timed_out(wd));
  if (source.kind != BiSource::Kind::Csv && source.kind != BiSource::Kind::Parquet) return false;
  BiCsvOptions used;
  if (source.kind == BiSource::Kind::Csv) {
    const BiCsvOptions given = source.csv.value_or(BiCsvOptions{});
    const std::string head = file_head(opened, kCsvHeadBytes);
    // A file too wide, or one the detection refuses, is left to the table's path and its messages.
    if (first_line_columns(head, given.delimiter) > kMaxCsvColumns) return false;
    auto detected = detect_csv(s, wd, opened, given);
    if (!detected) return false;
    used = std::move(*detected);
    // Bytes that are not UTF-8 past the sample make the engine's reader fail as it runs, and
    // inside a COPY that failure can leave the engine unusable: such a file is read into a
    // table, where it is read again as Latin-1 or refused with its line.
    if (used.encoding == "utf-8") {
      VX_TRY(auto bad, first_bad_utf8(wd, opened));
      if (bad) return false;
    } else if (used.encoding != "latin-1") {
      return false;
    }
  }
  const auto reader = reader_text(opened, source.kind, used);
  if (!reader) return false;
  // A view the engine cannot make (a file it cannot read) is left to the table too, whose
  // messages name the source's own path.
  return run_batch(s, wd, fmt::format("CREATE VIEW {} AS SELECT * FROM {}", quote_identifier(source.name), *reader))
      .has_value();
}

Expected<void, BiError> drop_view(AnalyticsSession& s, const QueryWatchdog& wd, std::string_view name) {
  return run_batch(s, wd, fmt::format("DROP VIEW {}", quote_identifier(name)));
}

namespace {

Expected<void, BiError> register_inline_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source) {
  auto rows = parse_json(source.rows.json);
  if (!rows || !rows->is_array()) return std::unexpected(BiError::internal("lignes de la source illisibles"));
  for (const auto& row : *rows) {
    if (!row.is_array()) return std::unexpected(BiError::internal("lignes de la source illisibles"));
  }
  return register_inline(s, wd, source.name, source.columns, *rows);
}

}  // namespace

Expected<void, BiError> register_inline_json(AnalyticsSession& s, const QueryWatchdog& wd, const Json& source) {
  VX_CHECK(check_not_timed_out(wd));
  const auto unreadable = [] { return std::unexpected(BiError::internal("source inline illisible")); };
  if (!source.is_object() || !source.contains("name") || !source["name"].is_string() || !source.contains("columns") ||
      !source.contains("rows") || !source["rows"].is_array()) {
    return unreadable();
  }
  auto columns = Decoder<std::vector<std::string>>::decode(source["columns"]);
  if (!columns) return unreadable();
  for (const auto& row : source["rows"]) {
    if (!row.is_array()) return unreadable();
  }
  return register_inline(s, wd, source["name"].get<std::string>(), *columns, source["rows"]);
}

Expected<void, BiError> register_checked_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source) {
  VX_CHECK(check_not_timed_out(wd));
  if (source.kind != BiSource::Kind::Inline) {
    return register_file_source(s, wd, source.name, source.path, source.kind, source.csv);
  }
  return register_inline_source(s, wd, source);
}

Expected<void, BiError> register_source(AnalyticsSession& s, const QueryWatchdog& wd, const BiSource& source,
                                        const SourceFileContext& ctx) {
  VX_CHECK(check_not_timed_out(wd));
  if (source.kind == BiSource::Kind::Inline) return register_inline_source(s, wd, source);
  VX_TRY(std::string canonical, source_file_path(source.path, source.kind, ctx));
  return register_file_source(s, wd, source.name, canonical, source.kind, source.csv);
}

}  // namespace vx::bi
