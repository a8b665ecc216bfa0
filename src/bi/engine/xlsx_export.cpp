/*
 * Runs a SQL statement and streams its result into a one-sheet .xlsx file, returning the number of
 * data rows written. The statement is prepared once alone to learn its column names and types,
 * then again inside an outer SELECT that casts to text each type with no form of its own here. The
 * outer statement gets the parameters and is executed, and its result is fetched chunk by chunk.
 * Each non-null value goes through one cell writer, which picks a number, boolean, date or text
 * from the column's type. Values that a sheet cannot hold faithfully, such as large integers and
 * early dates, fall back to text. Rows must be written in increasing order, because the workbook
 * runs in constant-memory mode.
 */
#include "bi/engine/xlsx_export.hpp"

#include <xlsxwriter.h>

#include <cmath>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/try.hpp"
#include "bi/engine/convert.hpp"
#include "bi/engine/execute.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"

namespace vx::bi {

namespace {

// The engine's type ids (duckdb_type) of the values written as they are; every other column is
// asked of the engine as its text.
enum TypeId : int {
  kBoolean = 1,
  kTinyInt = 2,
  kSmallInt = 3,
  kInteger = 4,
  kBigInt = 5,
  kUTinyInt = 6,
  kUSmallInt = 7,
  kUInteger = 8,
  kUBigInt = 9,
  kFloat = 10,
  kDouble = 11,
  kTimestamp = 12,
  kDate = 13,
  kTime = 14,
  kHugeInt = 16,
  kVarchar = 17,
  kDecimal = 19,
  kTimestampS = 20,
  kTimestampMs = 21,
  kTimestampNs = 22,
  kTimestampTz = 31,
};

// Must agree with the switch in write_cell: an id accepted here without a case there would reach
// its default, which writes nothing and reports no error, leaving the column silently blank.
bool written_as_is(int id) {
  switch (id) {
    case kBoolean:
    case kTinyInt:
    case kSmallInt:
    case kInteger:
    case kBigInt:
    case kUTinyInt:
    case kUSmallInt:
    case kUInteger:
    case kUBigInt:
    case kFloat:
    case kDouble:
    case kTimestamp:
    case kDate:
    case kTime:
    case kHugeInt:
    case kVarchar:
    case kDecimal:
    case kTimestampS:
    case kTimestampMs:
    case kTimestampNs:
    case kTimestampTz: return true;
    default: return false;
  }
}

// "name" as the engine quotes an identifier.
std::string identifier(std::string_view name) {
  // Inner quotes are doubled, so a"b becomes "a""b" and a column name cannot end the identifier
  // early.
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// What write_cell needs to know of a column. The decimal fields are set for kDecimal only, and
// format is filled in once the workbook exists; id is kVarchar for every column that the outer
// SELECT casts.
struct Column {
  int id = 0;
  int decimal_width = 0;
  int decimal_scale = 0;
  lxw_format* format = nullptr;
};

// Frees the workbook when an early return abandons it. workbook_close also writes the file, and
// its result is dropped here, so the successful path closes explicitly instead.
struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

BiError workbook_error(lxw_error e) {
  return BiError::internal(fmt::format("le classeur .xlsx n'a pas pu être écrit : {}", lxw_strerror(e)));
}

// The cells of one chunk column, read in place.
struct Cells {
  // Both pointers belong to the current chunk and are good only while its handle lives.
  const void* data = nullptr;
  const std::uint64_t* validity = nullptr;
  // A null mask means that every row has a value. Otherwise there is one bit per row in 64-bit
  // words: row 70 is bit 6 of word 1.
  bool present(idx_t r) const { return validity == nullptr || ((validity[r / 64] >> (r % 64)) & 1) != 0; }
  template <class T>
  T at(idx_t r) const {
    // T must be the type the engine stores for the column, since its size sets the stride and
    // nothing checks it. The copy avoids reading the buffer through a pointer of another type.
    T v;
    std::memcpy(&v, static_cast<const char*>(data) + r * sizeof(T), sizeof(T));
    return v;
  }
};

// Up to this magnitude every integer has its own double, so a number cell keeps all its digits.
constexpr double kSafe = 9007199254740991.0;  // 2^53 - 1
// Stops at 10^22, the last power of ten that a double holds exactly; the scale test before the
// lookup also keeps the index in bounds.
constexpr double kTens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                            1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// Writes one cell; the workbook's own error when it refuses it.
lxw_error write_cell(lxw_worksheet* ws, lxw_row_t row, lxw_col_t col, const Column& c, const Cells& cells, idx_t r) {
  // A number cell has no form for NaN or the infinities, so these are written as words.
  auto number = [&](double v) -> lxw_error {
    if (!std::isfinite(v)) {
      return worksheet_write_string(ws, row, col, std::isnan(v) ? "NaN" : (v > 0 ? "inf" : "-inf"), nullptr);
    }
    return worksheet_write_number(ws, row, col, v, nullptr);
  };
  auto text = [&](const std::string& s) { return worksheet_write_string(ws, row, col, s.c_str(), nullptr); };
  // For integers that may outgrow a double: 9007199254740991 is written as a number,
  // 9007199254740992 as text with all its digits. Types of 32 bits or fewer always fit and go
  // through number instead.
  auto wide = [&](__int128 v) -> lxw_error {
    if (v > static_cast<__int128>(kSafe) || v < -static_cast<__int128>(kSafe)) return text(int128_text(v));
    return worksheet_write_number(ws, row, col, static_cast<double>(v), nullptr);
  };
  // Splits a count since 1970 into whole days and the part of a day that remains, for any of the
  // four units.
  auto moment = [&](std::int64_t count, std::int64_t per_second) -> lxw_error {
    const std::int64_t per_day = per_second * 86'400;
    std::int64_t days = count / per_day;
    std::int64_t rest = count % per_day;
    // Division truncates toward zero, but the day must be rounded down. With seconds, -1 gives day
    // 0 and rest -1, corrected to day -1 and rest 86399, which is 23:59:59 on 31 December 1969.
    if (rest < 0) {
      rest += per_day;
      --days;
    }
    double serial = 0;
    // A moment too early for a serial is written as text, in the unit it was stored in.
    if (!xlsx_serial(days, static_cast<double>(rest) / static_cast<double>(per_day), serial)) {
      const TimeUnit unit = per_second == 1           ? TimeUnit::Second
                            : per_second == 1'000     ? TimeUnit::Millisecond
                            : per_second == 1'000'000 ? TimeUnit::Microsecond
                                                      : TimeUnit::Nanosecond;
      return text(timestamp_to_text(unit, c.id == kTimestampTz, count));
    }
    return worksheet_write_number(ws, row, col, serial, c.format);
  };
  switch (c.id) {
    case kBoolean: return worksheet_write_boolean(ws, row, col, cells.at<std::uint8_t>(r) != 0, nullptr);
    case kTinyInt: return number(cells.at<std::int8_t>(r));
    case kSmallInt: return number(cells.at<std::int16_t>(r));
    case kInteger: return number(cells.at<std::int32_t>(r));
    case kBigInt: return wide(cells.at<std::int64_t>(r));
    case kUTinyInt: return number(cells.at<std::uint8_t>(r));
    case kUSmallInt: return number(cells.at<std::uint16_t>(r));
    case kUInteger: return number(cells.at<std::uint32_t>(r));
    case kUBigInt: return wide(static_cast<__int128>(cells.at<std::uint64_t>(r)));
    case kFloat: return number(static_cast<double>(cells.at<float>(r)));
    case kDouble: return number(cells.at<double>(r));
    case kHugeInt: {
      const auto h = cells.at<duckdb_hugeint>(r);
      // The upper half is signed and the lower is not. Going through unsigned types keeps the
      // shift well defined for negatives: upper -1 with lower 2^64 - 1 gives -1.
      const auto v =
          static_cast<__int128>((static_cast<unsigned __int128>(static_cast<std::uint64_t>(h.upper)) << 64) | h.lower);
      return wide(v);
    }
    case kDecimal: {
      __int128 v = 0;
      // The engine stores a decimal as an integer scaled by a power of ten, in the smallest of
      // four sizes that holds its declared width, so the width decides how many bytes to read.
      if (c.decimal_width <= 4) v = cells.at<std::int16_t>(r);
      else if (c.decimal_width <= 9) v = cells.at<std::int32_t>(r);
      else if (c.decimal_width <= 18) v = cells.at<std::int64_t>(r);
      else {
        const auto h = cells.at<duckdb_hugeint>(r);
        v = static_cast<__int128>((static_cast<unsigned __int128>(static_cast<std::uint64_t>(h.upper)) << 64) |
                                  h.lower);
      }
      // Both exact below 2^53 (and 10^22), so their quotient is rounded once, as the text read back would be.
      if (v < (static_cast<__int128>(1) << 53) && v > -(static_cast<__int128>(1) << 53) && c.decimal_scale <= 22) {
        // 12345 with scale 2 is 12345 / 100, written as 123.45.
        return number(static_cast<double>(v) / kTens[c.decimal_scale]);
      }
      // Beyond those bounds the exact text is parsed, which also rounds only once. A decimal
      // therefore always becomes a number, unlike a wide integer, and may lose digits past a
      // double's precision.
      return number(std::stod(decimal_text(v, c.decimal_scale)));
    }
    case kDate: {
      double serial = 0;
      const std::int32_t days = cells.at<std::int32_t>(r);
      if (!xlsx_serial(days, 0, serial)) return text(date_to_text(days));
      return worksheet_write_number(ws, row, col, serial, c.format);
    }
    case kTime:
      // A time is a fraction of a day, and there are 86.4e9 microseconds in one: noon, 43.2e9,
      // becomes 0.5.
      return worksheet_write_number(ws, row, col, static_cast<double>(cells.at<std::int64_t>(r)) / 86.4e9, c.format);
    case kTimestamp:
    case kTimestampTz: return moment(cells.at<std::int64_t>(r), 1'000'000);
    case kTimestampS: return moment(cells.at<std::int64_t>(r), 1);
    case kTimestampMs: return moment(cells.at<std::int64_t>(r), 1'000);
    case kTimestampNs: return moment(cells.at<std::int64_t>(r), 1'000'000'000);
    case kVarchar: {
      const auto s = cells.at<duckdb_string_t>(r);
      const std::uint32_t n = s.value.inlined.length;
      // Strings of up to 12 bytes sit inside the value itself and longer ones behind a pointer. In
      // the short case p points into the local s, so the text is copied before s goes away.
      const char* p = n <= 12 ? s.value.inlined.inlined : s.value.pointer.ptr;
      const std::string v(xlsx_text(std::string_view(p, n)));
      return text(v);
    }
    // Not reached from export_xlsx, which turns every other id into kVarchar.
    default: return LXW_NO_ERROR;
  }
}

}  // namespace

bool xlsx_serial(std::int64_t days, double fraction, double& out) {
  // 25,569 days from 30 December 1899 to 1 January 1970; the format's 29 February 1900 (serial
  // 60) pushes every day before 1 March 1900 one serial down.
  const std::int64_t serial = days + 25'569;
  // Serial 2 here is 1 January 1900, the first day accepted; for anything earlier the function
  // returns false and leaves out untouched, and the caller writes text.
  if (serial < 2) return false;
  // 1 January 1900 goes from 2 to 1 and 28 February from 60 to 59, while 1 March stays at 61.
  out = static_cast<double>(serial < 61 ? serial - 1 : serial) + fraction;
  return true;
}

std::string_view xlsx_text(std::string_view s) {
  std::size_t chars = 0;
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes of UTF-8 are not counted, so the limit is in code points and the cut
    // falls just before the first byte of a character, never inside one. The result is a view into
    // s.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) continue;
    if (++chars > kXlsxMaxTextChars) return s.substr(0, i);
  }
  return s;
}

Expected<std::uint64_t, BiError> export_xlsx(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql,
                                             const std::vector<BiParam>& params, const std::string& target,
                                             const std::string& tmpdir) {
  // The columns as the statement gives them: their names, and their types to choose how each is read.
  std::vector<std::string> names;
  std::vector<Column> columns;
  {
    // This statement serves only to describe the columns: it is neither bound nor executed, and is
    // released at the end of the block.
    VX_TRY(PreparedHandle alone, prepare_statement(s, wd, sql));
    const idx_t n = duckdb_prepared_statement_column_count(alone.get());
    if (n > kXlsxMaxColumns) {
      return std::unexpected(BiError::invalid_input(fmt::format(
          "le résultat a {} colonnes, plus que les {} d'une feuille .xlsx : exportez-le en CSV ou en Parquet", n,
          kXlsxMaxColumns)));
    }
    for (idx_t i = 0; i < n; ++i) {
      EngineText name(duckdb_prepared_statement_column_name(alone.get(), i));
      names.push_back(name.str());
      LogicalTypeHandle t(duckdb_prepared_statement_column_logical_type(alone.get(), i));
      Column c;
      c.id = duckdb_get_type_id(t.get());
      if (c.id == kDecimal) {
        c.decimal_width = duckdb_decimal_width(t.get());
        c.decimal_scale = duckdb_decimal_scale(t.get());
      }
      // From here on the column is treated as text, which makes the SELECT below cast it and
      // write_cell read it as a string.
      if (!written_as_is(c.id)) c.id = kVarchar;
      columns.push_back(c);
    }
  }
  // The statement whose columns are read: the types without a form of their own asked as texts.
  std::string select = "SELECT ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) select += ", ";
    // Columns are named by position, so duplicate or odd names in the inner result do no harm. An
    // interval column a followed by an integer b gives: CAST(#1 AS VARCHAR) AS "a", #2 AS "b".
    select += fmt::format("{}#{}{} AS {}", columns[i].id == kVarchar ? "CAST(" : "", i + 1,
                          columns[i].id == kVarchar ? " AS VARCHAR)" : "", identifier(names[i]));
  }
  if (names.empty()) select += "*";
  // The line break after the statement keeps a trailing -- comment in it from swallowing the
  // closing parenthesis.
  select += fmt::format(" FROM (\n{}\n) AS vx_result", sql);
  VX_TRY(PreparedHandle stmt, prepare_statement(s, wd, select));
  VX_CHECK(bind_parameters(stmt.get(), wd, &params));
  ResultHandle result;
  VX_CHECK(execute_streaming(stmt.get(), wd, result));

  lxw_workbook_options options{};
  // Finished rows go to a temporary file rather than staying in memory, so a row cannot be
  // revisited once a later one is begun.
  options.constant_memory = LXW_TRUE;
  options.use_zip64 = LXW_TRUE;
  std::string tmp = tmpdir;
  // The option points into tmp, which must outlive the call below. Left null, it lets the library
  // choose its usual temporary directory.
  options.tmpdir = tmp.empty() ? nullptr : tmp.data();
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(target.c_str(), &options));
  if (!wb) return std::unexpected(BiError::internal("le classeur .xlsx n'a pas pu être créé"));
  lxw_worksheet* ws = workbook_add_worksheet(wb.get(), "Résultat");
  lxw_format* header = workbook_add_format(wb.get());
  format_set_bold(header);
  lxw_format* date = workbook_add_format(wb.get());
  format_set_num_format(date, "yyyy-mm-dd");
  lxw_format* stamp = workbook_add_format(wb.get());
  format_set_num_format(stamp, "yyyy-mm-dd hh:mm:ss");
  lxw_format* clock = workbook_add_format(wb.get());
  format_set_num_format(clock, "hh:mm:ss");
  if (!ws || !header || !date || !stamp || !clock) {
    return std::unexpected(BiError::internal("le classeur .xlsx n'a pas pu être créé"));
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string name(xlsx_text(names[i]));
    if (auto e = worksheet_write_string(ws, 0, static_cast<lxw_col_t>(i), name.c_str(), header); e != LXW_NO_ERROR) {
      return std::unexpected(workbook_error(e));
    }
    Column& c = columns[i];
    // Columns that are neither dates nor times also get the timestamp format, without effect:
    // write_cell uses it only for dates, times and timestamps.
    c.format = c.id == kDate ? date : c.id == kTime ? clock : stamp;
  }

  std::uint64_t rows = 0;
  std::vector<Cells> cells(columns.size());
  for (;;) {
    // Checked for every chunk, so that a long export stops at the deadline even while the engine
    // keeps delivering.
    VX_CHECK(check_not_timed_out(wd));
    ChunkHandle chunk(duckdb_fetch_chunk(*result.get()));
    if (!chunk) {
      // The end of the result, or a failure (an engine error, an interrupt): the result says which.
      if (result.has_error()) return std::unexpected(map_engine_failure(wd, result.error()));
      break;
    }
    const idx_t n = duckdb_data_chunk_get_size(chunk.get());
    if (n == 0) continue;
    // Tested before any row of the chunk is written, so row numbers stay within the sheet.
    if (rows + n > kXlsxMaxRows) {
      return std::unexpected(BiError::invalid_input(fmt::format(
          "le résultat a plus de {} lignes, le plus qu'une feuille .xlsx tienne : exportez-le en CSV ou en Parquet",
          kXlsxMaxRows)));
    }
    for (std::size_t c = 0; c < columns.size(); ++c) {
      duckdb_vector v = duckdb_data_chunk_get_vector(chunk.get(), c);
      cells[c] = {duckdb_vector_get_data(v), duckdb_vector_get_validity(v)};
    }
    // Row by row: the workbook keeps only the row being written.
    for (idx_t r = 0; r < n; ++r) {
      // Row 0 holds the column names, so the first data row is row 1.
      const auto row = static_cast<lxw_row_t>(rows + r + 1);
      for (std::size_t c = 0; c < columns.size(); ++c) {
        // A null leaves its cell empty, distinct from an empty text or a zero.
        if (!cells[c].present(r)) continue;
        if (auto e = write_cell(ws, row, static_cast<lxw_col_t>(c), columns[c], cells[c], r); e != LXW_NO_ERROR) {
          return std::unexpected(workbook_error(e));
        }
      }
    }
    rows += n;
  }
  // Closing is what assembles the final file, so its error must be reported. release gives up
  // ownership first, otherwise the deleter would close the workbook a second time.
  if (auto e = workbook_close(wb.release()); e != LXW_NO_ERROR) return std::unexpected(workbook_error(e));
  return rows;
}

}  // namespace vx::bi
