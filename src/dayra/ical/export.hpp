#pragma once
// The iCalendar export: the tenant's events (all, or those a window selects) as one VCALENDAR,
// a recurring event once with its rule, and the tasks when asked.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/store/common.hpp"
#include "plan_action/plan_action.hpp"

namespace vx::dayra {

inline constexpr std::string_view kProductId = "-//VALTRIX//DAYRA V1 (Desktop)//FR";

struct ExportText {
  std::string text;
  std::uint64_t events = 0;  // events and tasks written; a moved occurrence counts with its series
};

// The file's text for `events` (and `todos` as VTODOs), stamped `now_ms`. An event with a zone is
// written in its wall-clock time with TZID, and the VTIMEZONE of each such zone comes first; a
// moved occurrence is written with its series' UID and RECURRENCE-ID; an event keeps the UID it
// came with. A time outside the supported range fails the whole export with InvalidInput; an
// event whose exception list cannot be read is left out with a warning.
Result<ExportText> build_ical_export(const std::vector<Event>& events, std::int64_t now_ms,
                                     const std::vector<plan_action::TodoForExport>& todos = {});

}  // namespace vx::dayra
