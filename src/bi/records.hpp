#pragma once
// Records of the dashboards: query sources, query and description results, saved dashboards and
// the sample data set.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

// Rows carried as their JSON text (an array of rows, each an array of cells): a query's result rows,
// written into a reply as they stand, and an inline source's rows, held and handed to the engine's
// process as the text they came as (a waiting query holds a few bytes a cell, not a decoded value).
struct BiRowsText {
  std::string json = "[]";
  BiRowsText() = default;
  explicit BiRowsText(std::string text) : json(std::move(text)) {}
  BiRowsText(const std::vector<std::vector<Json>>& rows) : json(write_json(Json(rows))) {}  // NOLINT: implicit
  friend bool operator==(const BiRowsText&, const BiRowsText&) = default;
};
template <>
struct Encoder<BiRowsText> {
  static Json encode(const BiRowsText& r) {
    auto v = parse_json(r.json);
    return v ? std::move(*v) : Json::array();
  }
  static void write_to(std::string& out, const BiRowsText& r) { out += r.json; }
};
template <>
struct Decoder<BiRowsText> {
  static Decoded<BiRowsText> decode(const Json& v) {
    if (!v.is_array()) return std::unexpected(invalid_type(v, "a sequence"));
    for (const auto& row : v) {
      if (!row.is_array()) return std::unexpected(invalid_type(row, "a sequence"));
    }
    return BiRowsText(write_json(v));
  }
};

// How a CSV file is read, each option chosen when the source is added; an option left out is
// detected from the file. `delimiter`: one character ("\t" for a tab); `decimal`: "." or ",";
// `encoding`: "utf-8", "latin-1" or "utf-16".
struct BiCsvOptions {
  std::optional<std::string> delimiter;
  std::optional<std::string> decimal;
  std::optional<bool> header;
  std::optional<std::string> encoding;
  friend bool operator==(const BiCsvOptions&, const BiCsvOptions&) = default;
};
template <>
struct RecordSchema<BiCsvOptions> {
  static constexpr std::string_view name = "BiCsvOptions";
  static constexpr auto fields = std::make_tuple(
      omit_if_none("delimiter", &BiCsvOptions::delimiter), omit_if_none("decimal", &BiCsvOptions::decimal),
      omit_if_none("header", &BiCsvOptions::header), omit_if_none("encoding", &BiCsvOptions::encoding));
};

// One data source of a query, tagged by "kind". Inline sources carry columns and rows (as their
// JSON text: cells stay the JSON values they came as); file sources carry a path, checked later,
// never here, and a CSV file the way it is read ("options", object form only). Read from
// {"kind": ..., fields...} or [kind, fields...]; row lengths are not compared here.
struct BiSource {
  enum class Kind { Inline, Csv, Parquet };
  Kind kind = Kind::Inline;
  std::string name;
  std::string path;                  // Csv, Parquet
  std::vector<std::string> columns;  // Inline
  BiRowsText rows;                   // Inline
  std::optional<BiCsvOptions> csv;   // Csv
  friend bool operator==(const BiSource&, const BiSource&) = default;
};
template <>
struct EnumTexts<BiSource::Kind> {
  static constexpr std::array<std::string_view, 3> texts{"inline", "csv", "parquet"};
};
template <>
struct Decoder<BiSource> {
  static Decoded<BiSource> decode(const Json& v);
};
template <>
struct Encoder<BiSource> {
  static Json encode(const BiSource& s);
};

// data_type is the engine's type name.
struct BiColumn {
  std::string name;
  std::string data_type;
  friend bool operator==(const BiColumn&, const BiColumn&) = default;
};
VX_RECORD_SCHEMA(BiColumn, name, data_type);

// A named value of a dashboard, bound into a statement where it writes $name, never written into
// its text. `type`: "text", "date" (YYYY-MM-DD), "number" (a decimal with a point), "choice" (one
// of `choices`, bound as text) or "date_range" ("YYYY-MM-DD/YYYY-MM-DD", bound as two dates where
// the statement writes $name_debut and $name_fin); bi/params.hpp reads them.
struct BiParam {
  std::string name;
  std::string type;
  std::string value;
  std::optional<std::vector<std::string>> choices;
  friend bool operator==(const BiParam&, const BiParam&) = default;
};
template <>
struct RecordSchema<BiParam> {
  static constexpr std::string_view name = "BiParam";
  static constexpr auto fields =
      std::make_tuple(field("name", &BiParam::name), field("type", &BiParam::type), field("value", &BiParam::value),
                      omit_if_none("choices", &BiParam::choices));
};

// max_rows absent: the module's default limit.
struct BiQueryInput {
  std::vector<BiSource> sources;
  std::string sql;
  std::optional<std::uint32_t> max_rows;
  std::vector<BiParam> params;
  friend bool operator==(const BiQueryInput&, const BiQueryInput&) = default;
};
template <>
struct RecordSchema<BiQueryInput> {
  static constexpr std::string_view name = "BiQueryInput";
  static constexpr auto fields =
      std::make_tuple(opt("sources", &BiQueryInput::sources), field("sql", &BiQueryInput::sql),
                      opt("max_rows", &BiQueryInput::max_rows), opt("params", &BiQueryInput::params));
};

// A query's whole result written to a file the user chose in the save dialog: "csv", "xlsx" or
// "parquet".
struct BiExportInput {
  BiQueryInput query;
  std::string format;
  std::string path;
  friend bool operator==(const BiExportInput&, const BiExportInput&) = default;
};
VX_RECORD_SCHEMA(BiExportInput, query, format, path);

struct BiExportResult {
  std::string path;
  std::uint64_t row_count = 0;
  std::uint64_t bytes = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const BiExportResult&, const BiExportResult&) = default;
};
VX_RECORD_SCHEMA(BiExportResult, path, row_count, bytes, duration_ms);

struct BiQueryResult {
  std::vector<BiColumn> columns;
  BiRowsText rows;
  std::uint64_t row_count = 0;
  bool truncated = false;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const BiQueryResult&, const BiQueryResult&) = default;
};
VX_RECORD_SCHEMA(BiQueryResult, columns, rows, row_count, truncated, duration_ms);

// preview_rows carried as their JSON text, like a query's rows.
// `csv`: how a CSV file was read (the options given, the others as detected).
struct BiSourceDescription {
  std::string name;
  std::vector<BiColumn> columns;
  std::uint64_t row_count = 0;
  BiRowsText preview_rows;
  std::optional<BiCsvOptions> csv;
  friend bool operator==(const BiSourceDescription&, const BiSourceDescription&) = default;
};
template <>
struct RecordSchema<BiSourceDescription> {
  static constexpr std::string_view name = "BiSourceDescription";
  static constexpr auto fields = std::make_tuple(
      field("name", &BiSourceDescription::name), field("columns", &BiSourceDescription::columns),
      field("row_count", &BiSourceDescription::row_count), field("preview_rows", &BiSourceDescription::preview_rows),
      omit_if_none("csv", &BiSourceDescription::csv));
};

// definition_json is JSON text carried as a string.
struct BiDashboard {
  std::string id;
  std::string name;
  std::string definition_json;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const BiDashboard&, const BiDashboard&) = default;
};
VX_RECORD_SCHEMA(BiDashboard, id, name, definition_json, created_at, updated_at);

struct BiDashboardInput {
  std::string name;
  std::string definition_json;
  friend bool operator==(const BiDashboardInput&, const BiDashboardInput&) = default;
};
VX_RECORD_SCHEMA(BiDashboardInput, name, definition_json);

struct BiDashboardPatch {
  std::optional<std::string> name;
  std::optional<std::string> definition_json;
  friend bool operator==(const BiDashboardPatch&, const BiDashboardPatch&) = default;
};
template <>
struct RecordSchema<BiDashboardPatch> {
  static constexpr std::string_view name = "BiDashboardPatch";
  static constexpr auto fields =
      std::make_tuple(opt("name", &BiDashboardPatch::name), opt("definition_json", &BiDashboardPatch::definition_json));
};

struct BiSample {
  std::string dir;
  std::string sales_csv;
  std::string products_parquet;
  std::uint64_t sales_rows = 0;
  std::uint64_t products_rows = 0;
  friend bool operator==(const BiSample&, const BiSample&) = default;
};
VX_RECORD_SCHEMA(BiSample, dir, sales_csv, products_parquet, sales_rows, products_rows);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_BI_RECORDS(X) X(BiCsvOptions) X(BiColumn) X(BiParam) X(BiQueryInput) X(BiQueryResult) \
   X(BiExportInput) X(BiExportResult) X(BiSourceDescription) X(BiDashboard) X(BiDashboardInput) \
   X(BiDashboardPatch) X(BiSample)
// clang-format on
VX_BI_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
