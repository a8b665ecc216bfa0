/*
 * Counts a tenant's live tasks by status, priority, due date and missing parent in a single pass
 * over the table. The statement's columns are read by position into an array, turned into unsigned
 * counts and then spread over the record. The caller supplies the current time, in milliseconds,
 * which splits overdue from due this week.
 */
#include "plan_action/store/stats.hpp"
#include "base/expected.hpp"
#include "plan_action/errors.hpp"

#include <algorithm>

namespace vx::plan_action {

namespace {

// With now = 1000, an open task due at 999 is overdue, those due from 1000 to 604801000 count for
// this week, and 604801001 falls in neither.
constexpr std::string_view kStats =
    "SELECT COUNT(*), "
    "SUM(CASE WHEN status = 'todo' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN status = 'in_progress' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN status = 'waiting' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN status = 'done' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN status = 'cancelled' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN priority = 'critical' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN priority = 'high' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN priority = 'medium' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN priority = 'low' THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN due_date IS NOT NULL AND due_date < :now AND status NOT IN ('done', 'cancelled') "
    "THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN due_date IS NOT NULL AND due_date >= :now AND due_date <= :week_end "
    "AND status NOT IN ('done', 'cancelled') THEN 1 ELSE 0 END), "
    "SUM(CASE WHEN parent_id IS NULL THEN 1 ELSE 0 END) "
    "FROM actions WHERE tenant_id = :thex AND deleted_at IS NULL";

// SUM over no rows is NULL, which becomes 0 here; 4294967296 would be held at 4294967295 instead
// of wrapping to 0.
std::uint32_t count_of(std::optional<std::int64_t> v) {
  return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v.value_or(0), 0, UINT32_MAX));
}

}  // namespace

Result<ActionStats> action_stats(TenantScopedConn& conn, std::int64_t now) {
  auto row = conn.query_one(
      kStats, {{":now", now}, {":week_end", now + kWeekMs}}, [](const db::Row& r) -> Expected<ActionStats, AppError> {
        // Indexes follow the order of kStats: a column added there changes the 13 and shifts those
        // after it.
        std::array<std::optional<std::int64_t>, 13> v;
        for (int i = 0; i < 13; ++i) {
          VX_TRY(v[static_cast<std::size_t>(i)], r.try_opt_int64(i));
        }
        ActionStats s;
        s.total = count_of(v[0]);
        s.by_status = {count_of(v[1]), count_of(v[2]), count_of(v[3]), count_of(v[4]), count_of(v[5])};
        s.by_priority = {count_of(v[6]), count_of(v[7]), count_of(v[8]), count_of(v[9])};
        s.overdue = count_of(v[10]);
        s.due_this_week = count_of(v[11]);
        s.orphan_count = count_of(v[12]);
        return s;
      });
  VX_TRY(std::optional<ActionStats> stats, from_app<ActionError>(std::move(row)));
  if (!stats) return std::unexpected(ActionError::database("Query returned no rows"));
  return *stats;
}

}  // namespace vx::plan_action
