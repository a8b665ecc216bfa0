#pragma once
// UUID version 7 (time-ordered: 48-bit Unix epoch milliseconds, then random bits) and the text
// forms the system stores: 32 lower-case hex digits, or the 36-character hyphenated form.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx {

using Uuid = std::array<std::uint8_t, 16>;

Uuid new_uuid_v7();
// With an explicit time (epoch ms), for tests.
Uuid new_uuid_v7_at(std::int64_t epoch_ms);
// 32 lower-case hex digits.
std::string new_uuid_v7_hex();

// Lower-case hex of any bytes, two digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// 8-4-4-4-12 lower-case hyphenated form of 16 bytes.
std::string uuid_hyphenated(const Uuid& id);

// Hex decoding (either case). The fault description names the offending character and its
// position ("Invalid character 'g' at position 3") or the odd length ("Odd number of digits").
struct HexError {
  std::string description;
};
std::expected<std::vector<std::uint8_t>, HexError> decode_hex(std::string_view hex);

// The standard text forms of a UUID: 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in
// braces, or after "urn:uuid:"; digits of either case, no version check. The error describes the
// first fault (length, separator or character).
std::expected<Uuid, std::string> parse_uuid_text(std::string_view s);

// The 16 bytes of a 32-digit hex text (either case), or nothing.
std::optional<Uuid> uuid_from_hex(std::string_view hex);

}  // namespace vx
