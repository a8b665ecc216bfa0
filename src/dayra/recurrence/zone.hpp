#pragma once
// A time zone of the tz database (date/tz) by its IANA name: an event's occurrences are computed
// in its zone's wall-clock time and converted to UTC one by one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace date {
class time_zone;
}

namespace vx::dayra {

class Zone {
 public:
  // The zone of that IANA name, or none (an unknown name, or "UTC" itself, which needs none).
  static std::optional<Zone> find(std::string_view name);

  std::string_view name() const;
  // UTC seconds of a wall-clock time (seconds since 1970-01-01 00:00 of the wall clock). As
  // RFC 5545 says: a time the zone skips (a gap) reads with the offset before the gap, so
  // 02:30 on the night clocks go forward from 02:00 to 03:00 is 03:30 of the new time; a time it
  // passes twice (an overlap) is the first of the two.
  std::int64_t to_utc(std::int64_t wall_seconds) const;
  // The wall-clock time of a UTC instant.
  std::int64_t to_wall(std::int64_t utc_seconds) const;
  // Milliseconds alike (the fraction of a second kept).
  std::int64_t to_utc_ms(std::int64_t wall_ms) const;
  std::int64_t to_wall_ms(std::int64_t utc_ms) const;
  // The offset from UTC at a UTC instant, in seconds.
  std::int64_t offset_at(std::int64_t utc_seconds) const;

 private:
  explicit Zone(const date::time_zone* z) : zone_(z) {}
  const date::time_zone* zone_;
};

// The zone of the machine, by its IANA name: TZ when it names one ("Europe/Paris", ":Europe/Paris"),
// otherwise /etc/timezone, otherwise the zone /etc/localtime links to; "UTC" when none does.
std::string system_zone_name();

// The IANA name of a Windows zone name ("Romance Standard Time" is "Europe/Paris"), by ICU's
// table; none when ICU does not know it.
std::optional<std::string> iana_from_windows(std::string_view windows_name);

}  // namespace vx::dayra
