#include "bi/engine/cell_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

namespace vx::bi {

char* write_shortest_double(char* out, double d) {
  if (std::signbit(d)) {
    *out++ = '-';
    d = -d;
  }
  // fmt's shortest round-trip digits (the ones the JSON writer prints), laid out as it lays them.
  const auto dec = fmt::detail::dragonbox::to_decimal(d);
  char digits[24];
  const int n = static_cast<int>(std::to_chars(digits, digits + sizeof digits, dec.significand).ptr - digits);
  const int e = dec.exponent;
  const int point = e + n;  // digits before the decimal point
  if (point - 1 < -4 || point - 1 >= 16) {
    *out++ = digits[0];
    if (n > 1) {
      *out++ = '.';
      std::memcpy(out, digits + 1, static_cast<std::size_t>(n - 1));
      out += n - 1;
    }
    *out++ = 'e';
    int x = point - 1;
    if (x < 0) {
      *out++ = '-';
      x = -x;
    }
    if (x < 10) *out++ = '0';
    return std::to_chars(out, out + 4, x).ptr;
  }
  if (e >= 0) {
    std::memcpy(out, digits, static_cast<std::size_t>(n));
    out += n;
    std::memset(out, '0', static_cast<std::size_t>(e));
    out += e;
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  if (point > 0) {
    std::memcpy(out, digits, static_cast<std::size_t>(point));
    out += point;
    *out++ = '.';
    std::memcpy(out, digits + point, static_cast<std::size_t>(n - point));
    return out + (n - point);
  }
  *out++ = '0';
  *out++ = '.';
  std::memset(out, '0', static_cast<std::size_t>(-point));
  out += -point;
  std::memcpy(out, digits, static_cast<std::size_t>(n));
  return out + n;
}

void TextCursor::expect(std::size_t total) {
  if (s_.size() < total) s_.resize_and_overwrite(total, [](char*, std::size_t n) { return n; });
}

void TextCursor::grow(std::size_t n) {
  // The bytes past the written length are room, overwritten before they are part of the text.
  const std::size_t want = std::max({length_ + n, 2 * s_.size(), std::size_t{4096}});
  s_.resize_and_overwrite(want, [](char*, std::size_t m) { return m; });
}

}  // namespace vx::bi
