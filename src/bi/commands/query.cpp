#include "bi/commands/query.hpp"

#include <sodium.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <limits>
#include <optional>
#include <set>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/try.hpp"
#include "bi/commands/engine_child.hpp"
#include "bi/commands/query_slots.hpp"
#include "bi/commands/scratch_folder.hpp"
#include "bi/engine_protocol.hpp"
#include "bi/errors.hpp"
#include "bi/limits.hpp"
#include "bi/sql/admission.hpp"
#include "db/store_kit.hpp"
#include "platform/save_file.hpp"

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

// A request as the engine's process receives it: an inline source's rows as the text the query
// holds; a file opened and checked here, handed over as its descriptor (the engine reads what was
// checked, never a name that may since name something else), or the check's refusal, answered
// when registration reaches that source.
//
// A query's request also names its session: each source as it was opened (a file by its checked
// name, the identity and state of what was opened, and how it is read; inline rows by a digest of
// their text), so that a child holding the same tables may serve it. A refused source has none.
class RequestParts {
 public:
  explicit RequestParts(std::string head) { owned_.push_back(std::move(head)); }

  std::string& text() { return owned_.back(); }

  void add(const BiSource& source, const SourceFileContext& ctx) {
    if (source.kind == BiSource::Kind::Inline) {
      text() += R"({"source":{"kind":"inline","name":)";
      write_json_to(text(), Json(source.name));
      text() += R"(,"columns":)";
      write_json_to(text(), Json(source.columns));
      text() += R"(,"rows":)";
      request_.parts.emplace_back(owned_.back());
      request_.parts.emplace_back(source.rows.json);
      owned_.emplace_back("}}");
      write_json_to(session_, Json::array({"inline", source.name, source.columns, digest(source.rows.json)}));
      return;
    }
    auto file = open_source_file(source.path, source.kind, ctx);
    if (!file) {
      write_json_to(text(), Json{{"refused", protocol::error_json(file.error())}});
      reusable_ = false;
      return;
    }
    BiSource checked{source.kind, source.name, file->canonical(), {}, {}, source.csv};
    const Json encoded = Encoder<BiSource>::encode(checked);
    write_json_to(text(), Json{{"source", encoded}, {"fd", request_.fds.size()}});
    struct stat st{};
    if (::fstat(file->fd(), &st) != 0) reusable_ = false;
    write_json_to(session_, Json::array({encoded, st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                         st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec}));
    request_.fds.push_back(file->fd());
    files_.push_back(std::move(*file));
  }

  // The whole request; it refers to this object and to the sources' texts. With `warm`, the
  // request a child already holding the session's sources is given instead.
  std::size_t fd_count() const { return request_.fds.size(); }

  // `extra_fd`: one more descriptor handed over after the sources' (the export's file).
  const EngineRequest& request(std::optional<std::string> warm = std::nullopt, int extra_fd = -1) {
    request_.parts.emplace_back(owned_.back());
    if (extra_fd >= 0) request_.fds.push_back(extra_fd);
    if (warm && reusable_) {
      owned_.push_back(std::move(*warm));
      request_.warm_parts.emplace_back(owned_.back());
      request_.session = std::move(session_);
    }
    return request_;
  }

 private:
  static std::string digest(std::string_view text) {
    unsigned char out[crypto_generichash_BYTES];
    crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(text.data()), text.size(), nullptr, 0);
    std::string hex;
    for (unsigned char b : out) hex += fmt::format("{:02x}", b);
    return hex;
  }

  std::deque<std::string> owned_;   // the request's own texts (a deque: parts refer to them)
  std::vector<OpenedSource> files_;  // kept open until the request is sent
  EngineRequest request_;
  std::string session_;
  bool reusable_ = true;
};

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

namespace {

// The statement admitted (one read-only statement) and the sources' count and names checked.
Expected<std::string, BiError> admitted(const BiQueryInput& input) {
  VX_TRY(std::string statement, validate_single_statement(input.sql));
  VX_CHECK(ensure_read_only(statement));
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
  return statement;
}

BiError bi_error_of(const platform::SaveError& e) {
  switch (e.kind) {
    case platform::SaveError::Kind::Refused: return BiError::invalid_input(e.message);
    case platform::SaveError::Kind::NotAllowed: return bi_path_error(e.message);
    default: return BiError::internal(e.message);
  }
}

}  // namespace

Expected<BiQueryResult, BiError> run_query(const BiQueryInput& input, const SourceFileContext& ctx) {
  const EngineLimits limits = bi_engine_defaults();
  VX_TRY(const std::string statement, admitted(input));
  const auto start = std::chrono::steady_clock::now();
  const std::size_t row_limit = row_limit_of(input.max_rows);

  EngineReply reply;
  {
    // The statement and its values; the sources come after, or, for a child that holds them, not.
    std::string statement_text =
        fmt::format(R"({{"op":"query","timeout_ms":{},"row_limit":{},"sql":)", timeout_ms(limits), row_limit);
    write_json_to(statement_text, Json(statement));
    statement_text += R"(,"params":)";
    write_json_to(statement_text, Encoder<std::vector<BiParam>>::encode(input.params));
    RequestParts parts(statement_text);
    parts.text() += R"(,"sources":[)";
    for (std::size_t i = 0; i < input.sources.size(); ++i) {
      if (i) parts.text() += ',';
      parts.add(input.sources[i], ctx);
    }
    parts.text() += "]}";
    VX_TRY(reply,
           run_in_engine(parts.request(statement_text + R"(,"warm":true})"), EngineUse::Session, limits.query_timeout));
  }

  BiQueryResult out;
  VX_TRY(out.columns, columns_of(reply.ok));
  out.rows = BiRowsText(std::move(reply.rows));
  out.row_count = reply.row_count;
  out.truncated =
      reply.ok.contains("truncated") && reply.ok["truncated"].is_boolean() && reply.ok["truncated"].get<bool>();
  out.duration_ms = elapsed_ms(start);
  return out;
}

namespace {

// kMaxExportBytes; test builds let the tests lower it.
std::uint64_t max_export_bytes() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_BI_EXPORT_MAX_BYTES"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const unsigned long long n = std::strtoull(v, &end, 10);
    if (end != v && *end == '\0' && n > 0) return n;
  }
#endif
  return kMaxExportBytes;
}

}  // namespace

Expected<BiExportResult, BiError> export_query(const BiExportInput& input, const SourceFileContext& ctx,
                                               const StorageState& storage) {
  const EngineLimits limits = bi_engine_defaults();
  if (input.format != "csv" && input.format != "parquet" && input.format != "xlsx") {
    return std::unexpected(BiError::invalid_input(
        fmt::format("format d'export inconnu « {} » (attendu : csv, parquet, xlsx)", input.format)));
  }
  // The .xlsx writer's temporary files go to a folder of their own, the only one the child may write in.
  std::optional<ScratchFolder> scratch;
  if (input.format == "xlsx") {
    VX_TRY(ScratchFolder made, ScratchFolder::make());
    scratch.emplace(std::move(made));
  }
  VX_TRY(const std::string statement, admitted(input.query));
  const auto start = std::chrono::steady_clock::now();
  VX_TRY_AS(auto file, platform::open_chosen_file(input.path, storage), bi_error_of);
  EngineReply reply;
  {
    std::string head = fmt::format(R"({{"op":"export","timeout_ms":{},"max_bytes":{},"format":)", timeout_ms(limits),
                                   max_export_bytes());
    write_json_to(head, Json(input.format));
    head += R"(,"sql":)";
    write_json_to(head, Json(statement));
    head += R"(,"params":)";
    write_json_to(head, Encoder<std::vector<BiParam>>::encode(input.query.params));
    if (scratch) {
      head += R"(,"tmp":)";
      write_json_to(head, Json(scratch->path()));
    }
    RequestParts parts(std::move(head));
    parts.text() += R"(,"sources":[)";
    for (std::size_t i = 0; i < input.query.sources.size(); ++i) {
      if (i) parts.text() += ',';
      parts.add(input.query.sources[i], ctx);
    }
    // The file to write goes last among the descriptors.
    parts.text() += fmt::format(R"(],"out":{}}})", parts.fd_count());
    const EngineRequest& request = parts.request(std::nullopt, file.fd());
    VX_TRY(reply, run_in_engine(request, EngineUse::Session, limits.query_timeout));
  }
  BiExportResult out;
  out.row_count = unsigned_of(reply.ok, "row_count");
  VX_TRY_AS(auto size, file.size(), bi_error_of);
  out.bytes = size;
  VX_CHECK_AS(file.commit(), bi_error_of);
  out.path = input.path;
  out.duration_ms = elapsed_ms(start);
  return out;
}

Expected<BiSourceDescription, BiError> describe_source(const BiSource& source, const SourceFileContext& ctx) {
  const EngineLimits limits = bi_engine_defaults();
  VX_CHECK(validate_source_name(source.name));
  EngineReply reply;
  {
    RequestParts parts(fmt::format(R"({{"op":"describe","timeout_ms":{},"source":)", timeout_ms(limits)));
    parts.add(source, ctx);
    parts.text() += "}";
    VX_TRY(reply, run_in_engine(parts.request(), EngineUse::Session, limits.query_timeout));
  }

  BiSourceDescription out;
  out.name = source.name;
  VX_TRY(out.columns, columns_of(reply.ok));
  out.row_count = unsigned_of(reply.ok, "row_count");
  out.preview_rows = BiRowsText(std::move(reply.rows));
  if (reply.ok.contains("csv")) {
    auto csv = Decoder<BiCsvOptions>::decode(reply.ok["csv"]);
    if (!csv) return std::unexpected(BiError::internal("réponse du moteur d'analyse illisible"));
    out.csv = std::move(*csv);
  }
  return out;
}

}  // namespace vx::bi
