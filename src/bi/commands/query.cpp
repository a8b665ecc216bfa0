#include "bi/commands/query.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>

#include <fmt/format.h>

#include "bi/commands/query_slots.hpp"
#include "bi/engine/execute.hpp"
#include "bi/engine/handles.hpp"
#include "bi/engine/session.hpp"
#include "bi/errors.hpp"
#include "bi/sql/admission.hpp"
#include "db/store_kit.hpp"

namespace vx::bi {

FifoPermits& query_slots() {
  static FifoPermits slots(2);
  return slots;
}

std::size_t row_limit_of(const std::optional<std::uint32_t>& max_rows) {
  if (!max_rows) return kDefaultMaxRows;
  return std::clamp<std::size_t>(*max_rows, 1, kMaxRows);
}

namespace {

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

std::uint64_t elapsed_ms(std::chrono::steady_clock::time_point start) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return static_cast<std::uint64_t>(std::clamp<std::int64_t>(ms.count(), 0, std::numeric_limits<std::int64_t>::max()));
}

}  // namespace

std::expected<BiQueryResult, BiError> run_query(const BiQueryInput& input, const SourceFileContext& ctx) {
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

  VX_TRY(AnalyticsSession session, AnalyticsSession::open(limits));
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(session.interrupt_handle(), limits.query_timeout));
  for (const auto& source : input.sources) VX_CHECK(register_source(session, watchdog, source, ctx));
  VX_CHECK(lock_down_engine(session, watchdog));
  VX_TRY(QueryText outcome, run_statement_text(session, watchdog, statement, row_limit));
  watchdog.stop();

  BiQueryResult out;
  out.duration_ms = elapsed_ms(start);
  out.columns = std::move(outcome.columns);
  out.rows = BiRowsText(std::move(outcome.rows));
  out.row_count = outcome.row_count;
  out.truncated = outcome.truncated;
  return out;
}

std::expected<BiSourceDescription, BiError> describe_source(const BiSource& source, const SourceFileContext& ctx) {
  const EngineLimits limits = bi_engine_defaults();
  VX_CHECK(validate_source_name(source.name));
  VX_TRY(AnalyticsSession session, AnalyticsSession::open(limits));
  VX_TRY(QueryWatchdog watchdog, QueryWatchdog::start(session.interrupt_handle(), limits.query_timeout));
  VX_CHECK(register_source(session, watchdog, source, ctx));
  VX_CHECK(lock_down_engine(session, watchdog));
  const std::string table = quote_identifier(source.name);
  VX_TRY(QueryOutcome preview,
         run_statement(session, watchdog, fmt::format("SELECT * FROM {} LIMIT {}", table, kPreviewRows), kPreviewRows));
  VX_TRY(QueryOutcome count, run_prepared(session, watchdog, fmt::format("SELECT count(*) FROM {}", table), 1));
  watchdog.stop();

  BiSourceDescription out;
  out.name = source.name;
  out.columns = std::move(preview.columns);
  out.preview_rows = std::move(preview.rows);
  if (!count.rows.empty() && !count.rows[0].empty() && count.rows[0][0].is_number_integer()) {
    const Json& n = count.rows[0][0];
    out.row_count = n.is_number_unsigned() ? n.get<std::uint64_t>() : 0;
  }
  return out;
}

}  // namespace vx::bi
