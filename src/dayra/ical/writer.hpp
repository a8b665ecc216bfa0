#pragma once
// The iCalendar text the export writes, byte for byte: CR LF line ends, lines folded at 75
// octets (never inside a UTF-8 character), TEXT values escaped.

#include <string>
#include <string_view>

namespace vx::dayra::ical {

// \ , ; and line feed escaped as RFC 5545 requires; CR LF and a lone CR are written \n too, and
// every other control character below U+0020 but tab is dropped, so no value can end its line
// early or start a property of its own.
std::string escape_text(std::string_view value);

class Writer {
 public:
  // One content line, folded, then CR LF.
  void line(std::string_view content);
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

}  // namespace vx::dayra::ical
