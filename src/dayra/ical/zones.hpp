#pragma once
// The time zones an iCalendar file names: a TZID is an IANA name ("Europe/Paris"), a Windows name
// ("Romance Standard Time"), a producer's path ending in an IANA name
// ("/mozilla.org/20050126_1/Europe/Paris"), or any text the file defines in a VTIMEZONE of its
// own. Each is taken to an IANA zone when one fits: a definition of the file is matched to the
// IANA zone whose offsets agree with it over the years around today, one its TZID names first.
// A definition no IANA zone fits still converts the file's wall times (by libical), so the
// instants are right even though the series then repeats in UTC.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "dayra/ical/reader.hpp"

namespace vx::dayra::ical {

// A definition's observances (STANDARD, DAYLIGHT) may repeat at most monthly, and change the
// clock at most this many times from their starts to the last year libical expands a zone to
// (RDATEs and RRULE instants together); a definition beyond is left aside, its TZID then read as
// one no definition gives. Real zones change twice a year.
inline constexpr std::size_t kMaxZoneTransitions = 4000;
// The steps (a week of a definition compared with an IANA zone, a zone's name looked for in a
// TZID's text, a change of the clock counted) that reading the zones of one file may spend in all;
// once spent, the definitions not yet matched convert their own times, and those not yet counted
// are left aside.
inline constexpr std::size_t kZoneMatchSteps = 300'000;

class FileZones {
 public:
  FileZones();
  ~FileZones();
  FileZones(const FileZones&) = delete;
  FileZones& operator=(const FileZones&) = delete;

  // A VTIMEZONE of the file (a later one of the same TZID replaces it); false, and the
  // definition left aside, when its observances change the clock too often.
  bool add(const Component& vtimezone);

  // The IANA zone a TZID stands for, or none.
  std::optional<std::string> iana(std::string_view tzid);
  // The UTC epoch ms of a wall time under the TZID: by its IANA zone, else by the file's own
  // definition; none when the TZID is neither.
  std::optional<std::int64_t> to_utc_ms(std::string_view tzid, std::int64_t wall_ms);

 private:
  struct Own;
  struct Resolved {
    std::optional<std::string> iana;
    Own* own = nullptr;
  };
  Resolved& resolve(std::string_view tzid);
  // One step of the file's matching, or `steps`; false once they are spent.
  bool step();
  bool charge(std::size_t steps);
  std::size_t steps_left_ = kZoneMatchSteps;
  std::map<std::string, std::unique_ptr<Own>, std::less<>> defined_;
  std::map<std::string, Resolved, std::less<>> resolved_;
};

// The text of a component as iCalendar lines (CR LF, unfolded), for libical to read.
std::string component_text(const Component& c);

}  // namespace vx::dayra::ical
