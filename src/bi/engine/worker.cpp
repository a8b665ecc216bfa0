#include "bi/engine/worker.hpp"

#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "bi/engine/execute.hpp"
#include "bi/engine/sample_data.hpp"
#include "bi/engine/session.hpp"
#include "bi/engine_protocol.hpp"
#include "bi/records.hpp"
#include "bi/sources/register.hpp"
#include "db/store_kit.hpp"
#include "platform/child_process.hpp"

namespace vx::bi {

namespace {

using protocol::kEnd;
using protocol::kRows;

constexpr std::size_t kPreviewRows = 20;

int g_out = STDOUT_FILENO;

// An allocation the address-space limit refused: said in one frame written without allocating,
// and the process ends, whatever the engine was doing.
void out_of_memory() {
  platform::write_frame(g_out, protocol::kOutOfMemory, {});
  ::_exit(protocol::kOutOfMemoryStatus);
}

BiError unreadable(std::string_view what) {
  return BiError::internal(fmt::format("requête du moteur d'analyse illisible : {}", what));
}

std::chrono::nanoseconds timeout_of(const Json& req) {
  if (req.contains("timeout_ms") && req["timeout_ms"].is_number_unsigned()) {
    return std::chrono::milliseconds(req["timeout_ms"].get<std::uint64_t>());
  }
  return bi_engine_defaults().query_timeout;
}

// One source item of a request: registered, or its path check's refusal answered in its turn.
Expected<void, BiError> register_item(AnalyticsSession& s, const QueryWatchdog& wd, const Json& item) {
  VX_CHECK(check_not_timed_out(wd));
  if (item.contains("refused")) {
    auto e = protocol::error_from_json(item["refused"]);
    return std::unexpected(e ? *e : unreadable("refus de source"));
  }
  if (!item.contains("source")) return std::unexpected(unreadable("source"));
  auto source = Decoder<BiSource>::decode(item["source"]);
  if (!source) return std::unexpected(unreadable(source.error()));
  return register_checked_source(s, wd, *source);
}

Json columns_json(const std::vector<BiColumn>& columns) { return Encoder<std::vector<BiColumn>>::encode(columns); }

Expected<Json, BiError> run_query(AnalyticsSession& s, const Json& req, const RowSink& sink) {
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), timeout_of(req)));
  if (req.contains("sources") && req["sources"].is_array()) {
    for (const auto& item : req["sources"]) VX_CHECK(register_item(s, watchdog, item));
  }
  VX_CHECK(lock_down_engine(s, watchdog));
  if (!req.contains("sql") || !req["sql"].is_string()) return std::unexpected(unreadable("sql"));
  const std::size_t row_limit =
      req.contains("row_limit") && req["row_limit"].is_number_unsigned() ? req["row_limit"].get<std::size_t>() : 1;
  VX_TRY(QueryText text,
         run_statement_text(s, watchdog, req["sql"].get<std::string>(), std::max<std::size_t>(row_limit, 1), &sink));
  watchdog.stop();
  return Json{{"columns", columns_json(text.columns)}, {"row_count", text.row_count}, {"truncated", text.truncated}};
}

Expected<Json, BiError> run_describe(AnalyticsSession& s, const Json& req, const RowSink& sink) {
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), timeout_of(req)));
  if (!req.contains("source")) return std::unexpected(unreadable("source"));
  const Json& item = req["source"];
  VX_CHECK(register_item(s, watchdog, item));
  VX_CHECK(lock_down_engine(s, watchdog));
  const std::string table = quote_identifier(item["source"]["name"].get<std::string>());
  VX_TRY(QueryText preview,
         run_statement_text(s, watchdog, fmt::format("SELECT * FROM {} LIMIT {}", table, kPreviewRows), kPreviewRows,
                            &sink));
  VX_TRY(QueryOutcome count, run_prepared(s, watchdog, fmt::format("SELECT count(*) FROM {}", table), 1));
  watchdog.stop();
  std::uint64_t rows = 0;
  if (!count.rows.empty() && !count.rows[0].empty() && count.rows[0][0].is_number_unsigned()) {
    rows = count.rows[0][0].get<std::uint64_t>();
  }
  return Json{{"columns", columns_json(preview.columns)}, {"row_count", rows}};
}

Expected<Json, BiError> run_sample(AnalyticsSession& s, const Json& req) {
  if (!req.contains("sales") || !req["sales"].is_string() || !req.contains("products") ||
      !req["products"].is_string()) {
    return std::unexpected(unreadable("fichiers d'exemple"));
  }
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(s.interrupt_handle(), sample_engine_limits().query_timeout));
  VX_TRY(SampleCounts counts,
         generate_sample(s, watchdog, req["sales"].get<std::string>(), req["products"].get<std::string>()));
  watchdog.stop();
  return Json{{"sales_rows", counts.sales_rows}, {"products_rows", counts.products_rows}};
}

Expected<std::vector<std::pair<std::string, std::string>>, BiError> settings_of(const std::string& payload) {
  auto v = parse_json(payload);
  if (!v || !v->contains("settings") || !(*v)["settings"].is_array()) return std::unexpected(unreadable("réglages"));
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& pair : (*v)["settings"]) {
    if (!pair.is_array() || pair.size() != 2 || !pair[0].is_string() || !pair[1].is_string()) {
      return std::unexpected(unreadable("réglage"));
    }
    out.emplace_back(pair[0].get<std::string>(), pair[1].get<std::string>());
  }
  return out;
}

}  // namespace

int serve_engine_session(int in, int out) {
  // Standard output is the channel: a record written there (spdlog's default) would be read as a
  // frame and spoil the whole reply.
  spdlog::set_default_logger(
      std::make_shared<spdlog::logger>("valtrix-analytics", std::make_shared<spdlog::sinks::stderr_sink_mt>()));
  g_out = out;
  std::set_new_handler(out_of_memory);
  platform::FrameReader reader(protocol::kMaxRequestBytes);
  // The settings come first, so the engine is loaded and the database open before the request.
  auto settings_frame = reader.next_from_fd(in);
  if (!settings_frame || settings_frame->tag != protocol::kSettings) return 2;
  Expected<AnalyticsSession, BiError> session = [&]() -> Expected<AnalyticsSession, BiError> {
    VX_TRY(auto settings, settings_of(settings_frame->payload));
    return AnalyticsSession::open_with_settings(settings);
  }();
  auto request_frame = reader.next_from_fd(in);
  if (!request_frame || request_frame->tag != protocol::kRequest) ::_exit(0);  // let go unused
  platform::exit_when_parent_goes(in);
  if (!platform::write_frame(out, protocol::kAccepted, {})) ::_exit(0);

  const RowSink sink = [out](std::string_view piece) { return platform::write_frame(out, kRows, piece); };
  auto result = [&]() -> Expected<Json, BiError> {
    if (!session) return std::unexpected(session.error());
    auto req = parse_json(request_frame->payload);
    if (!req || !req->is_object() || !req->contains("op") || !(*req)["op"].is_string()) {
      return std::unexpected(unreadable("opération"));
    }
    const std::string op = (*req)["op"].get<std::string>();
    if (op == "query") return run_query(*session, *req, sink);
    if (op == "describe") return run_describe(*session, *req, sink);
    if (op == "sample") return run_sample(*session, *req);
    return std::unexpected(unreadable(op));
  }();
  const Json end = result ? Json{{"ok", std::move(*result)}} : Json{{"err", protocol::error_json(result.error())}};
  platform::write_frame(out, kEnd, write_json(end));
  ::_exit(0);
}

}  // namespace vx::bi
