/*
 * Keeps a record of fired reminders, keyed by event and occurrence start, which is looked up
 * before showing, written on firing and purged later. The event id is given as lowercase hex text,
 * the form kPurge compares with.
 */
#include "dayra/store/reminder_fires.hpp"

#include <optional>

#include "base/try.hpp"

namespace vx::dayra {

namespace {

constexpr std::string_view kLongestReminder =
    "SELECT MAX(reminder_minutes) FROM dayra_events WHERE tenant_id = :tenant AND deleted_at IS NULL "
    "AND reminder_minutes >= 0";
constexpr std::string_view kIsFired =
    "SELECT 1 FROM dayra_reminder_fires WHERE tenant_id = :thex AND event_id = :event AND occurrence_starts_at = :start "
    "LIMIT 1";
// When the row already exists the insert changes nothing, so the first fired_at stays and the
// purge counts age from it.
constexpr std::string_view kInsertFire =
    "INSERT OR IGNORE INTO dayra_reminder_fires (tenant_id, event_id, occurrence_starts_at, fired_at) "
    "VALUES (:thex, :event, :start, :now)";
// The fires keep the tenant as hex, the events as a BLOB: both forms are named.
constexpr std::string_view kPurge =
    "DELETE FROM dayra_reminder_fires WHERE tenant_id = :thex AND fired_at < :before AND NOT EXISTS ("
    "SELECT 1 FROM dayra_events e WHERE e.tenant_id = :tenant AND lower(hex(e.id)) = dayra_reminder_fires.event_id "
    "AND e.deleted_at IS NULL AND dayra_reminder_fires.occurrence_starts_at + (e.ends_at - e.starts_at) > :now)";

}  // namespace

Expected<std::int64_t, AppError> longest_reminder_minutes(TenantScopedConn& conn) {
  VX_TRY(auto longest, conn.query_one(kLongestReminder, {}, [](const db::Row& r) { return r.opt_int64(0); }));
  // MAX over no rows still answers one row, holding NULL: the inner value_or turns that NULL into
  // 0, the outer covers a missing row.
  return longest.value_or(std::nullopt).value_or(0);
}

Expected<bool, AppError> reminder_fired(TenantScopedConn& conn, std::string_view event_id, std::int64_t starts_at) {
  VX_TRY(auto fired, conn.query_one(kIsFired, {{":event", std::string(event_id)}, {":start", starts_at}},
                                    [](const db::Row& r) { return r.int64(0); }));
  return fired.has_value();
}

Expected<void, AppError> record_reminder_fire(TenantScopedConn& conn, std::string_view event_id, std::int64_t starts_at,
                                              std::int64_t now) {
  VX_CHECK(conn.execute(kInsertFire, {{":event", std::string(event_id)}, {":start", starts_at}, {":now", now}}));
  return {};
}

Expected<std::uint64_t, AppError> purge_reminder_fires(TenantScopedConn& conn, std::int64_t before, std::int64_t now) {
  // Being old is not enough: an occurrence from 1000 lasting 500 keeps its record at 1499 and can
  // lose it at 1500. Records of a deleted event need only be old.
  return conn.execute(kPurge, {{":before", before}, {":now", now}});
}

}  // namespace vx::dayra
