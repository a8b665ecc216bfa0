#pragma once
// The reminders already shown: one row per occurrence whose reminder fired, so that a reminder
// shows once however often the loop scans, and rows purged once their occurrence is over. The
// errors are the store's own (AppError): the loop only logs them.

#include <cstdint>
#include <string_view>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"

namespace vx::dayra {

// The longest reminder (in minutes) of the tenant's events, 0 when none has one.
Expected<std::int64_t, AppError> longest_reminder_minutes(TenantScopedConn& conn);
// Whether the reminder of the occurrence of `event_id` starting at `starts_at` has fired.
Expected<bool, AppError> reminder_fired(TenantScopedConn& conn, std::string_view event_id, std::int64_t starts_at);
// Records that it fired at `now` (a second record of the same occurrence is ignored).
Expected<void, AppError> record_reminder_fire(TenantScopedConn& conn, std::string_view event_id, std::int64_t starts_at,
                                              std::int64_t now);
// Drops the records older than `before` whose occurrence is no longer running at `now` (a long
// event must not remind again while it runs). Answers how many went.
Expected<std::uint64_t, AppError> purge_reminder_fires(TenantScopedConn& conn, std::int64_t before, std::int64_t now);

}  // namespace vx::dayra
