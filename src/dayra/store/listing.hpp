#pragma once
// The read-only views of the calendar: the candidates of a window and their occurrences, the
// colour palette, and the full-text search.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

inline constexpr std::int64_t kSearchLimit = 50;

// InvalidInput "EventRange.to must be > from" for an empty or reversed range.
Result<void> check_range(const EventRange& range);

// Live events of the tenant in ascending starts_at: with a range, the single events overlapping
// it and the series starting before its end; without, every live event.
Result<std::vector<Event>> list_events_raw(TenantScopedConn& conn, const std::optional<EventRange>& range);

// A listing answers at most this many occurrences; the rest are counted and flagged.
inline constexpr std::size_t kMaxListedOccurrences = 5000;

// The occurrences in the window by start (stable), the first `max` of them. The expansions share
// a step budget of `budget_steps`, each series with a floor of it to itself (SeriesBudgets); a
// window past the last expanded year is expanded up to its end. An event that cannot be expanded
// is skipped with a warning.
Result<EventListing> list_events_within(TenantScopedConn& conn, const EventRange& range, std::size_t max,
                                        std::size_t budget_steps);
// The same with the listing's maximum and budget.
Result<EventListing> list_events(TenantScopedConn& conn, const EventRange& range);

Result<std::vector<EventColor>> list_colors(TenantScopedConn& conn);

// "w1"* "w2"* ...: every word a quoted prefix, all of them required; none when the text holds
// no word.
std::optional<std::string> build_fts_match_query(std::string_view typed);

// At most 50 live events of the tenant, best rank first.
Result<std::vector<EventSearchHit>> search_events(TenantScopedConn& conn, std::string_view typed);
// The same, at most `limit` (1..kSearchLimit) of them: only those rows are read.
Result<std::vector<EventSearchHit>> search_events_up_to(TenantScopedConn& conn, std::string_view typed,
                                                        std::int64_t limit);

}  // namespace vx::dayra
