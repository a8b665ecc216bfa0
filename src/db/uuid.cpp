/*
 * Makes time-ordered version 7 UUIDs and converts ids to and from text. new_uuid_v7 passes the
 * current time through one process-wide UuidV7Clock, and uuid_v7_from_stamp lays the resulting
 * stamp out as bytes beside random ones. The clock's last stamp is shared between threads and
 * advanced by compare-and-swap. On the text side, decoding and parsing both rest on hex_value,
 * which answers -1 for a non-digit.
 */
#include "db/uuid.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "db/random.hpp"

namespace vx {

namespace {
constexpr char kDigits[] = "0123456789abcdef";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

namespace {
constexpr std::uint64_t kStampBits = 60;
constexpr std::uint64_t kStampMask = (std::uint64_t{1} << kStampBits) - 1;
// Sub-millisecond steps per millisecond: the 12 bits of rand_a.
constexpr std::int64_t kTicksPerMs = 4096;
}  // namespace

std::uint64_t UuidV7Clock::next(std::int64_t epoch_ns) {
  std::uint64_t reading = 0;
  if (epoch_ns > 0) {
    const std::int64_t ms = epoch_ns / 1'000'000;
    // Splitting off whole milliseconds first avoids multiplying the full epoch_ns by 4096, which
    // overflows 64 bits for present-day times. The fraction stays within 0 to 4095, so it cannot
    // carry. For epoch_ns 1,500,000, ms is 1, frac is 2048 and the reading is 4096 + 2048 = 6144.
    const std::int64_t frac = (epoch_ns % 1'000'000) * kTicksPerMs / 1'000'000;
    reading = (static_cast<std::uint64_t>(ms) * kTicksPerMs + static_cast<std::uint64_t>(frac)) & kStampMask;
  }
  std::uint64_t last = last_.load(std::memory_order_relaxed);
  while (true) {
    const std::uint64_t stamp = reading > last ? reading : last + 1;
    // A failed exchange reloads last, so the next turn computes its stamp from the value another
    // thread just stored. Relaxed order is enough, as last_ publishes no other data.
    if (last_.compare_exchange_weak(last, stamp, std::memory_order_relaxed)) return stamp;
  }
}

Uuid uuid_v7_from_stamp(std::uint64_t stamp) {
  Uuid u{};
  fill_random_for_ids(std::span<std::uint8_t>(u.data() + 8, 8));
  stamp &= kStampMask;
  const std::uint64_t ms = stamp >> 12;
  // The most significant byte goes first, so comparing ids byte by byte compares their times.
  // Stamp 6144 is 0x1800: ms is 1, byte 5 becomes 0x01, byte 6 becomes 0x70 | 8 = 0x78 and byte 7
  // becomes 0.
  for (int i = 0; i < 6; ++i) u[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(ms >> (8 * (5 - i)));
  u[6] = static_cast<std::uint8_t>(0x70 | ((stamp >> 8) & 0x0F));  // version 7, then rand_a
  u[7] = static_cast<std::uint8_t>(stamp & 0xFF);
  u[8] = static_cast<std::uint8_t>(0x80 | (u[8] & 0x3F));  // RFC 9562 variant
  return u;
}

Uuid new_uuid_v7_at(std::int64_t epoch_ms) {
  std::uint8_t frac[2];
  fill_random_for_ids(frac);
  // A time before 1970 counts as 0, and the 48-bit mask keeps the shifted value within the stamp's
  // 60 bits.
  const auto ms = static_cast<std::uint64_t>(epoch_ms < 0 ? 0 : epoch_ms) & 0xFFFF'FFFF'FFFFull;
  return uuid_v7_from_stamp(ms << 12 | ((frac[0] << 8 | frac[1]) & 0x0FFF));
}

Uuid new_uuid_v7() {
  // One clock for the whole process.
  static UuidV7Clock clock;
  return uuid_v7_from_stamp(clock.next(now_epoch_ns()));
}

std::string new_uuid_v7_hex() {
  auto u = new_uuid_v7();
  return hex_lower(u);
}

std::string hex_lower(std::span<const std::uint8_t> bytes) {
  std::string s;
  s.resize(bytes.size() * 2);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = kDigits[bytes[i] >> 4];
    s[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return s;
}

std::string uuid_hyphenated(const Uuid& id) {
  std::string h = hex_lower(id);
  return h.substr(0, 8) + "-" + h.substr(8, 4) + "-" + h.substr(12, 4) + "-" + h.substr(16, 4) + "-" + h.substr(20);
}

Expected<std::vector<std::uint8_t>, HexError> decode_hex(std::string_view hex) {
  // Characters are checked before the length, so a bad character is reported where it stands.
  for (std::size_t i = 0; i < hex.size(); ++i) {
    if (hex_value(hex[i]) < 0) {
      char c = hex[i];
      std::string shown = (static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F)
                              ? std::string(1, c)
                              : fmt::format("\\u{{{:x}}}", static_cast<unsigned char>(c));
      if (c == '\'' || c == '\\') shown = std::string("\\") + c;
      return std::unexpected(HexError{fmt::format("Invalid character '{}' at position {}", shown, i)});
    }
  }
  if (hex.size() % 2 != 0) return std::unexpected(HexError{"Odd number of digits"});
  std::vector<std::uint8_t> out(hex.size() / 2);
  // No digit can be -1 here, since the first loop has already returned on a bad one. Empty input
  // gives an empty vector.
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<std::uint8_t>(hex_value(hex[2 * i]) << 4 | hex_value(hex[2 * i + 1]));
  return out;
}

std::optional<Uuid> uuid_from_hex(std::string_view hex) {
  if (hex.size() != 32) return std::nullopt;
  auto b = decode_hex(hex);
  if (!b) return std::nullopt;
  Uuid u{};
  std::copy(b->begin(), b->end(), u.begin());
  return u;
}

// The standard text forms of a UUID: 32 digits, the hyphenated form, the hyphenated form in
// braces, or after "urn:uuid:". Digits of either case.
Expected<Uuid, std::string> parse_uuid_text(std::string_view s) {
  std::string_view body = s;
  if (body.starts_with("urn:uuid:")) body.remove_prefix(9);
  else if (body.size() == 38 && body.front() == '{' && body.back() == '}') body = body.substr(1, 36);
  std::string digits;
  if (body.size() == 36) {
    for (std::size_t i = 0; i < 36; ++i) {
      bool hyphen_here = i == 8 || i == 13 || i == 18 || i == 23;
      // Catches both a missing hyphen at a separator and a stray one among the digits. Other bad
      // characters are left to the last loop. Positions count within body, after any prefix or
      // brace.
      if (hyphen_here != (body[i] == '-')) {
        if (hyphen_here) return std::unexpected(fmt::format("invalid group separator at position {}, expected `-`", i));
        return std::unexpected(
            fmt::format("invalid character: expected a hexadecimal digit, found `{}` at {}", body[i], i));
      }
      if (!hyphen_here) digits.push_back(body[i]);
    }
  } else if (body.size() == 32 && body.data() == s.data()) {
    // Equal data pointers mean nothing was stripped, so 32 bare digits after urn:uuid: are refused
    // as a wrong length.
    digits = std::string(body);
  } else {
    return std::unexpected(fmt::format(
        "invalid length: expected 32 digits, or 36 characters with hyphens (optionally braced or after urn:uuid:), "
        "found {}",
        s.size()));
  }
  Uuid out{};
  for (std::size_t i = 0; i < 16; ++i) {
    int hi = hex_value(digits[2 * i]), lo = hex_value(digits[2 * i + 1]);
    if (hi < 0 || lo < 0) {
      return std::unexpected(fmt::format("invalid character: expected a hexadecimal digit, found `{}`",
                                         hi < 0 ? digits[2 * i] : digits[2 * i + 1]));
    }
    out[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return out;
}

}  // namespace vx
