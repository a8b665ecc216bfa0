#pragma once
// Syntax check of a JSON text, for documents the system stores as they were written.
//
// One forward pass with a stack of open brackets: no value is built and there is no nesting limit,
// so a text nested far deeper than parse_json accepts is still checked in constant stack space.
// The text must be exactly one JSON value with only white space (space, tab, line feed, carriage
// return) around it. A fault is reported as parse_json reports it: the same message at the same
// line and column ("... at line L column C").
//
// What parse_json refuses while building a value, and the syntax allows, is accepted here:
// repeated object members, any nesting depth, and numbers too large for a double. The rest is
// checked as parse_json checks it: a byte-order mark is refused, raw text must be valid UTF-8, and
// a \u escape of a surrogate must be a proper high-low pair.

#include <expected>
#include <string_view>

#include "base/expected.hpp"
#include "base/json.hpp"

namespace vx {

Expected<void, JsonError> json_check_syntax(std::string_view text);

}  // namespace vx
