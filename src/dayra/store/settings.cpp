/*
 * Stores the tenant's chosen zone and moves floating events so that their wall-clock times survive
 * a change of zone. Choosing a zone writes the setting, then resolves the effective zone again
 * through user_time_zone and hands it to follow_zone, which rewrites the events still held in
 * another one. Running it again with the same known zone finds nothing left to move.
 */
#include "dayra/store/settings.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/store/events.hpp"
#include "db/errors.hpp"
#include "db/write_scope.hpp"

namespace vx::dayra {

namespace {

constexpr std::string_view kChosen = "SELECT time_zone FROM dayra_settings WHERE tenant_id = :tenant";
constexpr std::string_view kChoose =
    "INSERT INTO dayra_settings (tenant_id, time_zone) VALUES (:tenant, :zone) "
    "ON CONFLICT (tenant_id) DO UPDATE SET time_zone = excluded.time_zone";
// Only the floating events kept in another zone: with the user's zone unchanged this reads the
// partial index and finds nothing.
constexpr std::string_view kAway =
    "SELECT id, starts_at, ends_at, tzid, recurrence_exceptions, original_starts_at FROM dayra_events "
    "WHERE tenant_id = :tenant AND floating = 1 AND deleted_at IS NULL AND COALESCE(tzid, 'UTC') <> :zone";
constexpr std::string_view kMove =
    "UPDATE dayra_events SET starts_at = :starts_at, ends_at = :ends_at, tzid = :tzid, "
    "recurrence_exceptions = :exdates, original_starts_at = :original WHERE id = :id AND tenant_id = :tenant";

// One row of kAway, read in full before any update, so that the query is not still being walked
// while its rows change.
struct Away {
  db::Blob id;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  std::optional<std::string> tzid;
  std::optional<std::string> exceptions;
  std::optional<std::int64_t> original;
};

}  // namespace

Result<std::optional<std::string>> chosen_time_zone(TenantScopedConn& conn) {
  VX_TRY(auto row, from_app<StoreError>(conn.query_one(kChosen, {}, [](const db::Row& r) { return r.opt_text(0); })));
  // Two cases mean no choice: no settings row, or a row whose zone was set back to NULL.
  if (!row || !*row) return std::optional<std::string>{};
  return *row;
}

Result<std::string> user_time_zone(TenantScopedConn& conn) {
  VX_TRY(std::optional<std::string> chosen, chosen_time_zone(conn));
  // A stored name that Zone::find no longer knows falls back to the system's zone instead of
  // failing. UTC is accepted by name, without a lookup.
  if (chosen && (*chosen == "UTC" || Zone::find(*chosen))) return *chosen;
  return system_zone_name();
}

Result<void> choose_time_zone(TenantScopedConn& conn, const std::optional<std::string>& zone) {
  if (zone && *zone != "UTC" && !Zone::find(*zone)) {
    return std::unexpected(StoreError::invalid_input(fmt::format("fuseau horaire inconnu : {}", *zone)));
  }
  // The setting has to be written first, since follow_user_zone reads it back to learn where to
  // move the events.
  VX_CHECK(from_app<StoreError>(conn.execute(kChoose, {{":zone", zone}})));
  VX_TRY(std::size_t moved, follow_user_zone(conn));
  (void)moved;
  return {};
}

Result<std::size_t> follow_zone(TenantScopedConn& conn, const std::string& zone) {
  VX_TRY(std::vector<Away> away, from_app<StoreError>(conn.query_all(kAway, {{":zone", zone}}, [](const db::Row& r) {
           return Away{r.blob(0), r.int64(1), r.int64(2), r.opt_text(3), r.opt_text(4), r.opt_int64(5)};
         })));
  // The usual case, answered before a write scope is opened.
  if (away.empty()) return std::size_t{0};
  const std::optional<Zone> to = Zone::find(zone);
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  for (const Away& a : away) {
    const std::optional<Zone> from = a.tzid ? Zone::find(*a.tzid) : std::nullopt;
    // Goes through the wall clock: 09:00 in a zone one hour ahead of UTC is 08:00 UTC, and in a
    // zone five hours ahead it becomes 04:00 UTC. Without a zone on either side, wall time and UTC
    // are taken as equal.
    auto move = [&](std::int64_t utc) {
      const std::int64_t wall = from ? from->to_wall_ms(utc) : utc;
      return to ? to->to_utc_ms(wall) : wall;
    };
    std::optional<std::string> exdates = a.exceptions;
    // A list that is empty or cannot be parsed is written back unchanged, and the event's other
    // times still move.
    if (auto list = parse_recurrence_exceptions(a.exceptions); list && !list->empty()) {
      std::string text = "[";
      for (std::size_t i = 0; i < list->size(); ++i) text += (i ? "," : "") + std::to_string(move((*list)[i]));
      exdates = text + "]";
    }
    VX_CHECK(from_app<StoreError>(
        conn.execute(kMove, {{":starts_at", move(a.starts_at)},
                             {":ends_at", move(a.ends_at)},
                             {":tzid", to ? std::optional<std::string>(zone) : std::nullopt},
                             {":exdates", exdates},
                             {":original", a.original ? std::optional<std::int64_t>(move(*a.original)) : std::nullopt},
                             {":id", a.id}})));
  }
  // One commit for the whole set, so that events do not end up split between two zones.
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return away.size();
}

Result<std::size_t> follow_user_zone(TenantScopedConn& conn) {
  VX_TRY(std::string zone, user_time_zone(conn));
  return follow_zone(conn, zone);
}

}  // namespace vx::dayra
