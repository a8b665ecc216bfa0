#pragma once
// The one JSON layer of the system.
//
// Reading is strict: duplicate object members, a byte-order mark and nesting deeper than 128 are
// refused, and every syntax error names its line and column. Writing is compact, keeps the order in
// which members were inserted, and escapes exactly what JSON requires (see write_json).

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/expected.hpp"

namespace vx {

// Objects keep insertion order: the writer emits members in the order records declare them.
using Json = nlohmann::ordered_json;

struct JsonError {
  std::string message;  // full text, e.g. "expected value at line 1 column 1"
  std::size_t line = 0;
  std::size_t column = 0;
};

constexpr std::size_t kJsonMaxDepth = 128;

// How a text is read. The default is the strict reading above.
struct JsonReadOptions {
  std::size_t max_depth = kJsonMaxDepth;  // arrays and objects nested deeper are refused
  bool last_member_wins = false;          // a repeated member replaces the earlier value instead of failing
};

// The light reading of stored documents: 127 levels at most, a repeated member keeps its last value.
inline constexpr JsonReadOptions kJsonLightRead{127, true};

// Parses one JSON text (surrounding white space allowed, nothing else after the value).
Expected<Json, JsonError> parse_json(std::string_view text);
Expected<Json, JsonError> parse_json(std::string_view text, const JsonReadOptions& options);

// The text of member `key` of the top-level object in `text`, exactly as it is written there (a
// number keeps its digits, which a double would not), without reading the rest into values. For a
// text parse_json accepts: the member of that name, or nothing when there is none.
std::optional<std::string_view> json_member_text(std::string_view text, std::string_view key);
// The same for a text parse_json refused: found when the members before it are well formed (a
// fault inside a string, such as a lone surrogate escape, does not hide what follows), the key
// comes once among the members read, and its value is valid JSON on its own; otherwise nothing.
std::optional<std::string_view> json_readable_member_text(std::string_view text, std::string_view key);

// Compact writer: no white space between tokens; members in insertion order; strings escape the
// double quote, the backslash, \b \t \n \f \r, and every other control character below U+0020 as
// \u00xx (lower-case hex); everything else, U+007F and '/' included, is written as its UTF-8 bytes.
// Non-finite doubles are written as null; finite ones in their shortest round-trip form.
std::string write_json(const Json& value);
void write_json_to(std::string& out, const Json& value);

// The shortest text that reads back as `d`, with a decimal point on integral values ("1.0") and
// exponents without '+' ("1e20").
std::string shortest_double_text(double d);

// At least the length of write_json(value): reserving it lets a text that holds a secret be
// written without the string ever growing (and leaving copies behind in what it released).
std::size_t json_text_bound(const Json& value);

// Indented writer (two spaces, as the key files use), same escaping rules.
std::string write_json_pretty(const Json& value);

// Overwrites every string inside `value` (keys excluded) with zeros, over each string's whole
// capacity. Payloads carry passwords and recovery phrases; they are wiped once answered.
void wipe_json_strings(Json& value);
void wipe_string(std::string& s);

// Appends `s` as a JSON string literal (with quotes) using the escaping rules above.
void append_json_string(std::string& out, std::string_view s);
// Writes the same literal at `out` and answers its end; it takes at most 6 * s.size() + 2 bytes.
char* write_json_string(char* out, std::string_view s);

}  // namespace vx
