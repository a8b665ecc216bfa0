#pragma once
// The user's zone: the one floating times are read in (an iCalendar time without zone is the wall
// clock of whoever reads it). Chosen in the settings, or the system's when none is chosen. When it
// changes, the floating events follow it: their instants move so that their wall-clock times stay.

#include <optional>
#include <string>

#include "dayra/store/common.hpp"

namespace vx::dayra {

// The zone chosen, or none.
Result<std::optional<std::string>> chosen_time_zone(TenantScopedConn& conn);
// The zone chosen, else the system's (system_zone_name); "UTC" when neither names one.
Result<std::string> user_time_zone(TenantScopedConn& conn);
// A zone to choose (an IANA name; InvalidInput otherwise), or none for the system's. The floating
// events follow at once.
Result<void> choose_time_zone(TenantScopedConn& conn, const std::optional<std::string>& zone);

// Moves every floating event kept in another zone than `zone` so that it keeps its wall-clock
// times in `zone`: its start, end, excluded starts and the start a moved occurrence stands in
// for. Answers how many events moved.
Result<std::size_t> follow_zone(TenantScopedConn& conn, const std::string& zone);
// follow_zone with the user's zone.
Result<std::size_t> follow_user_zone(TenantScopedConn& conn);

}  // namespace vx::dayra
