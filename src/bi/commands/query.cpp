#include "bi/commands/query.hpp"
#include "base/text.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "bi/commands/engine_child.hpp"
#include "bi/commands/query_slots.hpp"
#include "bi/engine_protocol.hpp"
#include "bi/errors.hpp"
#include "bi/limits.hpp"
#include "bi/sql/admission.hpp"
#include "db/store_kit.hpp"

namespace vx::bi {

FifoPermits& query_slots() {
  static FifoPermits slots(2);
  return slots;
}

FifoPermits& describe_slots() {
  static FifoPermits slots(2);
  return slots;
}

std::size_t row_limit_of(const std::optional<std::uint32_t>& max_rows) {
  if (!max_rows) return kDefaultMaxRows;
  return std::clamp<std::size_t>(*max_rows, 1, kMaxRows);
}

namespace {

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(ms.count(), 0, std::numeric_limits<std::int64_t>::max()));
}

std::uint64_t timeout_ms(const EngineLimits& l) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(l.query_timeout).count());
}

// A source as the engine's process receives it: a file's path checked here and replaced by its
// canonical form, or the check's refusal, answered when registration reaches that source. The
// rows of an inline source are written row by row, never copied whole.
void append_source_item(std::string& out, const BiSource& source, const SourceFileContext& ctx) {
  if (source.kind == BiSource::Kind::Inline) {
    out += R"({"source":{"kind":"inline","name":)";
    write_json_to(out, Json(source.name));
    out += R"(,"columns":)";
    write_json_to(out, Json(source.columns));
    out += R"(,"rows":[)";
    for (std::size_t r = 0; r < source.rows.size(); ++r) {
      if (r) out += ',';
      out += '[';
      for (std::size_t c = 0; c < source.rows[r].size(); ++c) {
        if (c) out += ',';
        write_json_to(out, source.rows[r][c]);
      }
      out += ']';
    }
    out += "]}}";
    return;
  }
  auto path = source_file_path(source.path, source.kind, ctx);
  if (!path) {
    write_json_to(out, Json{{"refused", protocol::error_json(path.error())}});
    return;
  }
  BiSource checked{source.kind, source.name, std::move(*path), {}, {}};
  write_json_to(out, Json{{"source", Encoder<BiSource>::encode(checked)}});
}

Expected<std::vector<BiColumn>, BiError> columns_of(const Json& ok) {
  if (!ok.contains("columns")) return std::unexpected(BiError::internal("réponse du moteur d'analyse illisible"));
  auto cols = Decoder<std::vector<BiColumn>>::decode(ok["columns"]);
  if (!cols) return std::unexpected(BiError::internal("réponse du moteur d'analyse illisible"));
  return std::move(*cols);
}

std::uint64_t unsigned_of(const Json& ok, const char* key) {
  return ok.contains(key) && ok[key].is_number_unsigned() ? ok[key].get<std::uint64_t>() : 0;
}

}  // namespace

Expected<BiQueryResult, BiError> run_query(const BiQueryInput& input, const SourceFileContext& ctx) {
  const EngineLimits limits = bi_engine_defaults();
  VX_TRY(const std::string statement, validate_single_statement(input.sql));
  VX_CHECK(ensure_read_only(statement));
  const auto start = std::chrono::steady_clock::now();
  if (input.sources.size() > kMaxSources) {
    return std::unexpected(
        BiError::invalid_input(fmt::format("trop de sources ({}, maximum {})", input.sources.size(), kMaxSources)));
  }
  std::set<std::string> seen;
  for (const auto& source : input.sources) {
    VX_CHECK(validate_source_name(source.name));
    if (!seen.insert(ascii_lower(source.name)).second) {
      return std::unexpected(BiError::invalid_input(fmt::format("nom de source en double : « {} »", source.name)));
    }
  }
  const std::size_t row_limit = row_limit_of(input.max_rows);

  std::string request =
      fmt::format(R"({{"op":"query","timeout_ms":{},"row_limit":{},"sql":)", timeout_ms(limits), row_limit);
  write_json_to(request, Json(statement));
  request += R"(,"sources":[)";
  for (std::size_t i = 0; i < input.sources.size(); ++i) {
    if (i) request += ',';
    append_source_item(request, input.sources[i], ctx);
  }
  request += "]}";
  VX_TRY(EngineReply reply, run_in_engine(request, EngineUse::Session, limits.query_timeout));
  std::string().swap(request);

  BiQueryResult out;
  VX_TRY(out.columns, columns_of(reply.ok));
  out.rows = BiRowsText(std::move(reply.rows));
  out.row_count = reply.row_count;
  out.truncated =
      reply.ok.contains("truncated") && reply.ok["truncated"].is_boolean() && reply.ok["truncated"].get<bool>();
  out.duration_ms = elapsed_ms(start);
  return out;
}

Expected<BiSourceDescription, BiError> describe_source(const BiSource& source, const SourceFileContext& ctx) {
  const EngineLimits limits = bi_engine_defaults();
  VX_CHECK(validate_source_name(source.name));
  std::string request = fmt::format(R"({{"op":"describe","timeout_ms":{},"source":)", timeout_ms(limits));
  append_source_item(request, source, ctx);
  request += "}";
  VX_TRY(EngineReply reply, run_in_engine(request, EngineUse::Session, limits.query_timeout));

  BiSourceDescription out;
  out.name = source.name;
  VX_TRY(out.columns, columns_of(reply.ok));
  out.row_count = unsigned_of(reply.ok, "row_count");
  out.preview_rows = BiRowsText(std::move(reply.rows));
  return out;
}

}  // namespace vx::bi
