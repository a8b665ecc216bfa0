#include "bi/engine/cell_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include <fmt/format.h>

namespace vx::bi {

namespace {

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The decimal digits of v written backwards from `end`; answers where they start.
char* write_digits_back(char* end, std::uint64_t v) {
  while (v >= 100) {
    const auto pair = static_cast<std::size_t>(v % 100) * 2;
    v /= 100;
    end -= 2;
    std::memcpy(end, kDigitPairs + pair, 2);
  }
  if (v >= 10) {
    end -= 2;
    std::memcpy(end, kDigitPairs + v * 2, 2);
  } else {
    *--end = static_cast<char>('0' + v);
  }
  return end;
}

}  // namespace

char* write_shortest_double(char* out, double d) {
  if (std::signbit(d)) {
    *out++ = '-';
    d = -d;
  }
  // fmt's shortest round-trip digits (the ones the JSON writer prints), laid out as it lays them.
  // The copies are of a fixed 24 bytes, past the end of the digits: the room allows it.
  const auto dec = fmt::detail::dragonbox::to_decimal(d);
  char buf[56];
  std::memset(buf + 24, '0', 32);
  const char* digits = write_digits_back(buf + 24, dec.significand);
  const int n = static_cast<int>(buf + 24 - digits);
  const int e = dec.exponent;
  const int point = e + n;  // digits before the decimal point
  if (point - 1 < -4 || point - 1 >= 16) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, 24);
      out += n - 1;
    }
    *out++ = 'e';
    int x = point - 1;
    if (x < 0) {
      *out++ = '-';
      x = -x;
    }
    if (x >= 100) {
      *out++ = static_cast<char>('0' + x / 100);
      x %= 100;
    }
    std::memcpy(out, kDigitPairs + x * 2, 2);
    return out + 2;
  }
  if (e >= 0) {
    // The digits, then the zeros up to the point (the buffer holds '0's after the digits).
    std::memcpy(out, digits, 32);
    out += point;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (point > 0) {
    std::memcpy(out, digits, 24);
    out += point;
    *out++ = '.';
    std::memcpy(out, digits + point, 24);
    return out + (n - point);
  }
  std::memcpy(out, "0.000000", 8);  // NOLINT(bugprone-not-null-terminated-result): text, not a C string
  out += 2 - point;
  std::memcpy(out, digits, 24);
  return out + n;
}

void TextCursor::expect(std::size_t total) {
  if (s_.size() < total) s_.resize(total);
}

void TextCursor::grow(std::size_t n) {
  // The room is part of the string (zeros until written over), so every byte of it is defined.
  s_.resize(std::max({length_ + n, 2 * s_.size(), std::size_t{4096}}));
}

}  // namespace vx::bi
