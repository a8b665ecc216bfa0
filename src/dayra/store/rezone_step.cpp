// The migration that gave events their zone moved it from their metadata into their row, so that
// their series repeat in the zone's wall-clock time; the starts those series had excluded, in
// UTC, are moved here to the occurrences they removed (recurrence/rezone.hpp). It runs once, in
// the schema's own migration, over every tenant's events, deleted ones included (a restore
// brings them back). A row whose rule or exceptions cannot be read is left as it was: the
// upgrade never stops on one event. Floating events and the events of subscribed or CalDAV
// calendars came after the UTC series: their exceptions were never kept in UTC, and a server's
// copy is never changed behind its back.

#include <spdlog/spdlog.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/try.hpp"
#include "dayra/recurrence/rezone.hpp"
#include "dayra/store/events.hpp"
#include "db/migrations.hpp"
#include "db/uuid.hpp"

namespace vx::dayra {

namespace {

constexpr std::string_view kZonedSeries =
    "SELECT id, starts_at, ends_at, recurrence_rule, recurrence_exceptions, tzid FROM dayra_events "
    "WHERE tzid IS NOT NULL AND all_day = 0 AND recurrence_rule IS NOT NULL AND recurrence_exceptions IS NOT NULL "
    "AND floating = 0 AND calendar_id IS NULL";
constexpr std::string_view kSetExceptions = "UPDATE dayra_events SET recurrence_exceptions = :x WHERE id = :id";

struct Series {
  db::Blob id;
  Event event;
};

}  // namespace

VX_MIGRATION_STEP(52, dayra_rezone_exceptions) {
  VX_TRY(std::vector<Series> rows, conn.query_all(kZonedSeries, {}, [](const db::Row& r) {
    Series s{r.blob(0), {}};
    s.event.id = hex_lower(s.id);
    s.event.starts_at = r.int64(1);
    s.event.ends_at = r.int64(2);
    s.event.recurrence_rule = r.opt_text(3);
    s.event.recurrence_exceptions = r.opt_text(4);
    s.event.tzid = r.opt_text(5);
    return s;
  }));
  std::size_t moved = 0;
  for (const Series& s : rows) {
    auto rezoned = [&]() -> Result<Rezoned> {
      VX_TRY(std::vector<std::int64_t> excluded, parse_recurrence_exceptions(s.event.recurrence_exceptions));
      return rezone_exceptions(s.event, excluded);
    }();
    if (!rezoned) {
      spdlog::warn("calendrier : exceptions de la série {} laissées telles quelles ({})", s.event.id,
                   rezoned.error().message);
      continue;
    }
    if (!rezoned->changed) continue;
    Json list = Json::array();
    for (std::int64_t x : rezoned->exceptions) list.push_back(x);
    VX_CHECK(conn.execute(kSetExceptions, {{":x", write_json(list)}, {":id", s.id}}));
    ++moved;
  }
  if (moved > 0) spdlog::info("calendrier : exceptions de {} série(s) ramenées à leur heure locale", moved);
  return {};
}

}  // namespace vx::dayra
