/*
 * Turns libical's built-in definition of a zone into content lines: the component is looked up,
 * cloned, cut to the period wanted and printed, then the text is unfolded and its naming lines
 * adjusted. One mutex is held for the whole call.
 */
#include "dayra/ical/vtimezone.hpp"

#include <mutex>

#include <libical/ical.h>

#include "dayra/recurrence/utc_time.hpp"

namespace vx::dayra::ical {

std::optional<std::vector<std::string>> vtimezone_lines(std::string_view tzid, std::int64_t from_ms) {
  // libical's table of built-in zones is shared by the whole process.
  static std::mutex mu;
  std::lock_guard lock(mu);
  const std::string name(tzid);
  icaltimezone* zone = icaltimezone_get_builtin_timezone(name.c_str());
  if (!zone) {
    icalerror_clear_errno();
    return std::nullopt;
  }
  icalcomponent* source = icaltimezone_get_component(zone);
  if (!source) return std::nullopt;
  // Truncation edits the component in place, so it works on a clone and the shared zone keeps its
  // full history for later calls.
  icalcomponent* copy = icalcomponent_new_clone(source);
  // From a year before the first instant written: every observance in force since then, each
  // RRULE kept open towards the future.
  const std::int64_t seconds = floor_div(from_ms, 1000) - 366 * 86'400;
  // A from_ms of 0 gives -31,622,400 seconds, which is 1968-12-31 UTC.
  icaltimetype start = icaltime_from_timet_with_zone(static_cast<time_t>(seconds), 0, icaltimezone_get_utc_timezone());
  icaltimezone_truncate_vtimezone(copy, start, icaltime_null_time(), 1);
  char* text = icalcomponent_as_ical_string_r(copy);
  icalcomponent_free(copy);
  if (!text) return std::nullopt;
  const std::string all(text);
  free(text);

  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < all.size()) {
    std::size_t end = all.find("\r\n", pos);
    if (end == std::string::npos) end = all.size();
    std::string line = all.substr(pos, end - pos);
    // After a last line without CR LF this passes the end of the text, which stops the loop.
    pos = end + 2;
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t') && !lines.empty()) {
      lines.back() += line.substr(1);
      continue;
    }
    if (line.empty()) continue;
    lines.push_back(std::move(line));
  }
  for (auto it = lines.begin(); it != lines.end();) {
    if (it->starts_with("TZID:")) {
      *it = "TZID:" + name;
    } else if (it->starts_with("X-LIC-LOCATION")) {
      // erase already returns the following line, so the increment below must be skipped.
      it = lines.erase(it);
      continue;
    }
    ++it;
  }
  return lines;
}

}  // namespace vx::dayra::ical
