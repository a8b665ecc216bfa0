#pragma once
// An event's occurrences in a window, computed from its stored start, rule and excluded starts:
// in its zone's wall-clock time when it has a zone (each occurrence then converted to UTC), in UTC
// otherwise. Pure: nothing is read or written.

#include <cstdint>
#include <string>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

// At most this many occurrences are asked of the expander per event and call.
inline constexpr std::size_t kExpandHardLimit = 1000;
// The first instant after the last expanded year (kLastExpandedYear), epoch ms: 2583-01-01 UTC.
inline constexpr std::int64_t kLastExpandedMs = 19'344'441'600'000;

// "{event id}@{start}".
std::string occurrence_id(const Event& e, std::int64_t start);

struct OccurrenceStarts {
  std::vector<std::int64_t> starts;  // ascending
  // The series has more than these in the window: the maximum, the budget, or the window reaches
  // past the last expanded year while the series goes on.
  bool cut_short = false;
};

// The starts of the occurrences below, without building their records; each step of the
// expansion is drawn from `budget` when one is given (one listing's or one scan's).
Result<OccurrenceStarts> occurrence_starts(const Event& e, std::int64_t from, std::int64_t to,
                                           StepBudget* budget = nullptr);

// The occurrences with start < to and end > from, ascending. A rule that cannot be expanded is
// InvalidInput ("RRULE parse error: …", the exception list's messages, a date out of range); a
// cut-short expansion is logged and answered truncated.
Result<std::vector<EventOccurrence>> expand_event(const Event& e, std::int64_t from, std::int64_t to);

}  // namespace vx::dayra
