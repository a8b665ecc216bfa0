#pragma once
// A reader of iCalendar text (RFC 5545) that keeps what the import needs and nothing more:
// components with their sub-components, properties with their parameters, and every value's raw
// text. Names of components, properties and parameters are upper-cased; values are kept as
// written. The text must already be unfolded; lines end with LF or CR LF.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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

  // The first property of that name, or null.
  const Property* property(std::string_view name) const;
  std::vector<const Property*> all(std::string_view name) const;
};

// The top-level components in file order. The error describes the fault and names its line
// ("line 4: END:VEVENT closes VALARM").
std::expected<std::vector<Component>, std::string> read_ical(std::string_view unfolded);

// A TEXT value with its escapes undone: \\ \; \, and \n or \N.
std::string unescape_text(std::string_view raw);

// The unfolding of RFC 5545: CR LF + space, LF + space, CR LF + tab, LF + tab removed, in that order.
std::string unfold(std::string_view text);

}  // namespace vx::dayra::ical
