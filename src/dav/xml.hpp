#pragma once
// A small XML reader for what DAV servers answer (multistatus bodies, error bodies): elements with
// their namespace URI resolved, their attributes and their character data. No document type is
// read: a DOCTYPE is refused, so no entity of the server's can expand; the five predefined
// entities and character references are decoded. Bounded in size, depth, node count and time: a
// body past a bound is refused with a text naming it, never read further.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"

namespace vx::dav::xml {

inline constexpr std::string_view kDav = "DAV:";
inline constexpr std::string_view kCalDav = "urn:ietf:params:xml:ns:caldav";
inline constexpr std::string_view kCardDav = "urn:ietf:params:xml:ns:carddav";
inline constexpr std::string_view kCalServer = "http://calendarserver.org/ns/";
inline constexpr std::string_view kApple = "http://apple.com/ns/ical/";

struct Element {
  std::string ns;    // the namespace URI ("" when none is in scope)
  std::string name;  // the local name
  std::vector<std::pair<std::string, std::string>> attributes;  // as written (prefix:name), decoded values
  std::string text;  // the character data directly inside, CDATA included, in order
  std::vector<Element> children;

  // The first child of that namespace and name, or null.
  const Element* child(std::string_view ns, std::string_view name) const;
  std::vector<const Element*> all(std::string_view ns, std::string_view name) const;
  // The text of the first such child, trimmed of white space at both ends; none when absent.
  std::optional<std::string> child_text(std::string_view ns, std::string_view name) const;
};

struct Limits {
  std::size_t max_bytes = 64u * 1024 * 1024;
  std::size_t max_depth = 32;
  std::size_t max_nodes = 2'000'000;  // elements, attributes and text runs together
  std::chrono::milliseconds max_time{20'000};
};

// The root element of `text`. The error says what is wrong and where ("ligne 3 : …").
Expected<Element, std::string> parse(std::string_view text, const Limits& limits = {});

// `text` escaped for an element's content or an attribute value (& < > " ').
std::string escape(std::string_view text);

}  // namespace vx::dav::xml
