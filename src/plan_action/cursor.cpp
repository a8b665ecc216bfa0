/*
 * Turns a position in a listing into a hex string and back, so that the next page can start where
 * the last one ended. encode_cursor writes the record as JSON and then as hex; decode_cursor
 * undoes this layer by layer, checking hex, UTF-8, JSON and record in that order. Each refusal is
 * an invalid_cursor error whose text opens with the layer that failed. One schema serves both
 * directions.
 */
#include "plan_action/cursor.hpp"

#include <fmt/format.h>

#include <span>

#include "base/assert.hpp"
#include "base/json.hpp"
#include "db/uuid.hpp"
#include "plan_action/errors.hpp"

namespace vx {

namespace plan_action::cursor_detail {
// A sort value read leniently: anything but an integer within the signed 64-bit range is 0.
struct LenientInt64 {
  static Json encode(std::int64_t v) { return v; }
  // Unsigned numbers are kept out of the first branch so that their range is tested before the
  // cast: 9223372036854775808 gives 0, not a negative value. So do 1.5, null and "12".
  static Decoded<std::int64_t> decode(const Json& v) {
    if (v.is_number_integer() && !v.is_number_unsigned()) return v.get<std::int64_t>();
    if (v.is_number_unsigned() && v.get<std::uint64_t>() <= static_cast<std::uint64_t>(INT64_MAX)) {
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    return std::int64_t{0};
  }
};
}  // namespace plan_action::cursor_detail

// The keys are part of the encoded text, so renaming one affects cursors already handed out. Only
// the sort value is read leniently.
template <>
struct RecordSchema<plan_action::Cursor> {
  static constexpr std::string_view name = "Cursor";
  static constexpr auto fields = std::make_tuple(
      field("sort", &plan_action::Cursor::sort),
      field_as<plan_action::cursor_detail::LenientInt64>("last_sort_value", &plan_action::Cursor::last_sort_value),
      field("last_id", &plan_action::Cursor::last_id));
};

namespace plan_action {

std::string encode_cursor(const Cursor& c) {
  const std::string text = write_json(encode_record(c));
  std::string out = hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  // The next page starts where this one ended only if the cursor reads back as written.
  VX_ASSERT(decode_cursor(out) == c);
  return out;
}

// Gives an empty string for valid text, otherwise a message with the byte index of the first bad
// sequence.
std::string utf8_fault(std::string_view s) {
  const auto* b = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = b[i];
    std::size_t len = 0;
    // These bounds apply to the second byte only. They narrow after E0 and F0 to refuse overlong
    // forms, after ED to refuse surrogates, and after F4 to stay within U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    }
    // The valid prefix of the sequence, to say how far it got.
    std::size_t good = 1;
    for (; good < len && i + good < n; ++good) {
      const unsigned char cc = b[i + good];
      const unsigned char l = good == 1 ? lo : 0x80, h = good == 1 ? hi : 0xBF;
      if (cc < l || cc > h) break;
    }
    if (good < len) {
      // Running out of input is told apart from a wrong byte: E2 82 at the end is incomplete,
      // while E2 82 41 is an invalid sequence of 2 bytes.
      if (i + good >= n) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
    }
    i += len;
  }
  return {};
}

Expected<Cursor, ActionError> decode_cursor(std::string_view text) {
  auto bytes = decode_hex(text);
  if (!bytes) return std::unexpected(ActionError::invalid_cursor("hex decode: " + bytes.error().description));
  const std::string raw(bytes->begin(), bytes->end());
  // Tested before parsing, so that bad bytes are reported as a UTF-8 fault with their index and
  // not as a JSON error.
  if (auto fault = utf8_fault(raw); !fault.empty()) {
    return std::unexpected(ActionError::invalid_cursor("utf8 decode: " + fault));
  }
  auto json = parse_json(raw);
  if (!json) return std::unexpected(ActionError::invalid_cursor("json decode: " + json.error().message));
  auto cursor = decode_record<Cursor>(*json);
  if (!cursor) return std::unexpected(ActionError::invalid_cursor("json decode: " + cursor.error()));
  return std::move(*cursor);
}

// The rank follows the enum's numeric values, so renumbering or reordering the priorities changes
// it.
std::int64_t priority_rank(ActionPriority p) { return static_cast<std::int64_t>(p) + 1; }

}  // namespace plan_action
}  // namespace vx
