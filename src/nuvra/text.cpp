/*
 * Classifies characters and finds or removes unwanted ones in UTF-8 text, decoding with ICU's
 * U8_NEXT, which gives a negative code point for invalid bytes. Both label functions run on
 * for_each_char, so they see the same characters.
 */
#include "nuvra/text.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vx::nuvra {

bool is_word_character(char32_t c) {
  auto cp = static_cast<UChar32>(c);
  // Letters first; the categories below add numbers such as 7 or ½, while an underscore is
  // neither.
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(cp)) {
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER: return true;
    default: return false;
  }
}

std::optional<std::size_t> first_invalid_utf8(std::string_view s) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    if (static_cast<unsigned char>(s[static_cast<std::size_t>(i)]) < 0x80) {
      ++i;
      continue;
    }
    // Kept because U8_NEXT moves the index past the bytes it reads: for "a", 0xFF, "b" the answer
    // is 1.
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    if (c < 0) return static_cast<std::size_t>(at);
  }
  return std::nullopt;
}

namespace {

// Needs a valid code point: a negative one would pass the first test, so callers check the sign
// before.
bool is_label_control(UChar32 c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

// Calls f(start, length, code point) for each character; an invalid byte comes as one of -1.
template <class F>
void for_each_char(std::string_view s, F&& f) {
  std::int32_t i = 0;
  const auto n = static_cast<std::int32_t>(s.size());
  while (i < n) {
    const std::int32_t at = i;
    UChar32 c = 0;
    U8_NEXT(s.data(), i, n, c);  // NOLINT(bugprone-inc-dec-in-conditions): ICU's macro steps the index as it reads
    f(static_cast<std::size_t>(at), static_cast<std::size_t>(i - at), c);
  }
}

}  // namespace

bool holds_label_controls(std::string_view s) {
  bool found = false;
  for_each_char(s, [&](std::size_t, std::size_t, UChar32 c) { found = found || (c >= 0 && is_label_control(c)); });
  return found;
}

std::string label_without_controls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for_each_char(s, [&](std::size_t at, std::size_t len, UChar32 c) {
    // Invalid bytes are copied, not judged.
    if (c < 0 || !is_label_control(c)) out.append(s.substr(at, len));
    else if (c == '\t' || c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || c == 0x85) out += ' ';
  });
  return out;
}

}  // namespace vx::nuvra
