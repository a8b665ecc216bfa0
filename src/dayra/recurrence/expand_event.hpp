#pragma once
// An event's occurrences in a window, computed in UTC from its stored start, rule and excluded
// starts. Pure: nothing is read or written.

#include <cstdint>
#include <string>
#include <vector>

#include "dayra/operations/common.hpp"
#include "dayra/records.hpp"

namespace vx::dayra {

// At most this many occurrences are asked of the expander per event and call.
inline constexpr std::size_t kExpandHardLimit = 1000;

// "{event id}@{start}".
std::string occurrence_id(const Event& e, std::int64_t start);

// The starts of the occurrences below, ascending, without building their records.
Result<std::vector<std::int64_t>> occurrence_starts(const Event& e, std::int64_t from, std::int64_t to);

// The occurrences with start < to and end > from, ascending. A rule that cannot be expanded is
// InvalidInput ("RRULE parse error: …", the exception list's messages, a date out of range); a
// cut-short expansion is logged and answered truncated.
Result<std::vector<EventOccurrence>> expand_event(const Event& e, std::int64_t from, std::int64_t to);

}  // namespace vx::dayra
