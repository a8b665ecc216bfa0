#pragma once
// A reader of iCalendar text (RFC 5545) that keeps what the import needs and nothing more:
// components with their sub-components, properties with their parameters, and every value's raw
// text. Names of components, properties and parameters are upper-cased; values are kept as
// written. The text must already be unfolded; lines end with LF or CR LF.

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::dayra::ical {

struct Parameter {
  std::string name;
  std::vector<std::string> values;  // quotes removed
};

struct Property {
  std::string name;
  std::vector<Parameter> parameters;
  std::string value;  // the raw value text
  std::size_t line = 0;

  // The first value of the parameter, or none.
  std::optional<std::string> parameter(std::string_view name) const;
};

struct Component {
  std::string name;
  std::vector<Property> properties;
  std::vector<Component> components;
  std::size_t line = 0;

  Component() = default;
  Component(Component&&) = default;
  Component& operator=(Component&&) = default;
  Component(const Component&) = default;
  Component& operator=(const Component&) = default;
  // Frees the sub-components level by level with a list of its own, never by recursion.
  ~Component();

  // The first property of that name, or null.
  const Property* property(std::string_view name) const;
  std::vector<const Property*> all(std::string_view name) const;
};

// Components nest at most this deep (VCALENDAR > VEVENT > PARTICIPANT > VLOCATION); a deeper
// BEGIN is refused ("line 9: components nested deeper than 4").
inline constexpr std::size_t kMaxComponentDepth = 4;
// The properties, parameters, parameter values and kept sub-components the components being read
// hold together, at most (a VEVENT of thousands of attendees holds some tens of thousands);
// beyond, the line is refused ("line 9: VEVENT holds more than 1000000 properties, parameters and
// components").
inline constexpr std::size_t kMaxHeldItems = 1'000'000;
// Names of components, properties and parameters are at most this long.
inline constexpr std::size_t kMaxNameBytes = 256;

// Reads the text once. Each component is handed to `closed` when its END is read, with the
// components still open around it (outermost first) and how many top-level components closed
// before its own; it stays attached to its parent only if `closed` answers true, and is freed
// at once otherwise, so a caller that takes components as they close holds one at a time. The
// error describes the first fault and names its line ("line 4: END:VEVENT closes VALARM"); what
// `closed` saw before it is not undone.
using ClosedComponent = std::function<bool(Component& done, const std::vector<Component>& open, std::size_t top_index)>;
Expected<void, std::string> walk_ical(std::string_view unfolded, const ClosedComponent& closed);

// The top-level components in file order, whole.
Expected<std::vector<Component>, std::string> read_ical(std::string_view unfolded);

// A TEXT value with its escapes undone: \\ \; \, and \n or \N.
std::string unescape_text(std::string_view raw);

// The unfolding of RFC 5545 on the bytes, before any UTF-8 decoding (a producer may fold inside a
// character): CR LF + space, LF + space, CR LF + tab, LF + tab removed, in that order of passes.
// Each pass works in place and remembers where it removed bytes, so an offset in the unfolded
// text can be traced back to the file's.
class Unfolded {
 public:
  explicit Unfolded(std::string bytes);
  const std::string& text() const { return text_; }
  std::string& text() { return text_; }
  // The offset in the original bytes of the unfolded text's byte `offset`.
  std::size_t original_offset(std::size_t offset) const;

 private:
  struct Pass {
    std::size_t removed;              // bytes removed by each fold of this pass
    std::vector<std::size_t> at;      // where each fold was, in the pass's output, ascending
  };
  std::string text_;
  std::vector<Pass> passes_;  // in the order they ran
};

std::string unfold(std::string_view text);

}  // namespace vx::dayra::ical
