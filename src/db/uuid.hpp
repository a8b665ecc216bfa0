#pragma once
// UUID version 7 (time-ordered: 48-bit Unix epoch milliseconds, 12 bits of sub-millisecond time,
// then 62 random bits) and the text forms the system stores: 32 lower-case hex digits, or the
// 36-character hyphenated form.

#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx {

using Uuid = std::array<std::uint8_t, 16>;

// The ids one process makes increase, from every thread, also within one millisecond: stores
// order rows of one millisecond by id, and a parent made before its child sorts before it.
Uuid new_uuid_v7();
// 32 lower-case hex digits.
std::string new_uuid_v7_hex();
// With an explicit time (epoch ms) and random sub-millisecond bits, for tests: not ordered within
// the millisecond.
Uuid new_uuid_v7_at(std::int64_t epoch_ms);

// The time part of the ids of one process (RFC 9562, method 3): the clock in 1/4096 ms, 60 bits,
// strictly increasing. A reading that has not passed the last stamp (the same tick, a burst of
// more than 4096 ids in one millisecond, or a clock set back) gets the last stamp plus one, so
// the stamp can run ahead of the clock until the clock catches up. Lock-free: safe from any
// thread, and a forked child carries on from its parent's last stamp.
class UuidV7Clock {
 public:
  // The next stamp for a clock reading in nanoseconds since the epoch (before 1970 reads as 0).
  std::uint64_t next(std::int64_t epoch_ns);

 private:
  std::atomic<std::uint64_t> last_{0};
};

// A version 7 id of a stamp from UuidV7Clock: its 48 bits of milliseconds, its 12 bits of
// sub-millisecond time in place of rand_a, and 62 random bits.
Uuid uuid_v7_from_stamp(std::uint64_t stamp);

// Lower-case hex of any bytes, two digits per byte, high nibble first.
std::string hex_lower(std::span<const std::uint8_t> bytes);
// 8-4-4-4-12 lower-case hyphenated form of 16 bytes.
std::string uuid_hyphenated(const Uuid& id);

// Hex decoding (either case). The fault description names the offending character and its
// position ("Invalid character 'g' at position 3") or the odd length ("Odd number of digits").
struct HexError {
  std::string description;
};
Expected<std::vector<std::uint8_t>, HexError> decode_hex(std::string_view hex);

// The standard text forms of a UUID: 32 hex digits, the hyphenated 8-4-4-4-12 form, that form in
// braces, or after "urn:uuid:"; digits of either case, no version check. The error describes the
// first fault (length, separator or character).
Expected<Uuid, std::string> parse_uuid_text(std::string_view s);

// The 16 bytes of a 32-digit hex text (either case), or nothing.
std::optional<Uuid> uuid_from_hex(std::string_view hex);

}  // namespace vx
