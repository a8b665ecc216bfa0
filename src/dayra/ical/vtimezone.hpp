#pragma once
// The VTIMEZONE a file needs for an IANA zone, from libical's zone data (the system's tz
// database): its observances from a year before `from_ms` on, under the plain IANA name.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vx::dayra::ical {

// The content lines (unfolded, without line ends), or none for a zone libical does not know.
std::optional<std::vector<std::string>> vtimezone_lines(std::string_view tzid, std::int64_t from_ms);

}  // namespace vx::dayra::ical
