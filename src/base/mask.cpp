/*
 * Copies a text from left to right, writing a mask wherever a secret stands. Each position is
 * first tried for the secret's exact bytes, then for a reshaped copy: the text is read one
 * unescaped character at a time and matched against the secret with its white space removed. A hit
 * skips the whole copy; a miss passes one byte through.
 */
#include "base/mask.hpp"

#include <string.h>

#include <cstdint>
#include <optional>

namespace vx {
namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::uint32_t> hex4(std::string_view s, std::size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  std::uint32_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int d = hex(s[i + k]);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint32_t>(d);
  }
  return v;
}

// One character of `text` at `i` with its escapes undone: its bytes and the position after it.
struct Unit {
  char bytes[4];
  int size = 0;
  std::size_t next = 0;
};

// Needs `i` inside `t`. An escape that is unknown, cut short or malformed yields the backslash
// alone and moves on by one byte. Unescaped UTF-8 also comes out bytewise, which still matches
// since keys are compared by bytes.
Unit unit_at(std::string_view t, std::size_t i) {
  Unit u;
  u.next = i + 1;
  u.size = 1;
  u.bytes[0] = t[i];
  if (t[i] != '\\' || i + 1 >= t.size()) return u;
  const char e = t[i + 1];
  const char simple = e == '"'    ? '"'
                      : e == '\\' ? '\\'
                      : e == '/'  ? '/'
                      : e == 'b'  ? '\b'
                      : e == 'f'  ? '\f'
                      : e == 'n'  ? '\n'
                      : e == 'r'  ? '\r'
                      : e == 't'  ? '\t'
                                  : '\0';
  if (simple != '\0') {
    u.bytes[0] = simple;
    u.next = i + 2;
    return u;
  }
  if (e != 'u') return u;
  auto v = hex4(t, i + 2);
  if (!v) return u;
  std::uint32_t cp = *v;
  std::size_t next = i + 6;
  if (cp >= 0xD800 && cp <= 0xDBFF && next + 6 <= t.size() && t[next] == '\\' && t[next + 1] == 'u') {
    if (auto lo = hex4(t, next + 2); lo && *lo >= 0xDC00 && *lo <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (*lo - 0xDC00);
      next += 6;
    }
  }
  if (cp < 0x80) {
    u.bytes[0] = static_cast<char>(cp);
    u.size = 1;
  } else if (cp < 0x800) {
    u.bytes[0] = static_cast<char>(0xC0 | (cp >> 6));
    u.bytes[1] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 2;
  } else if (cp < 0x10000) {
    u.bytes[0] = static_cast<char>(0xE0 | (cp >> 12));
    u.bytes[1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 3;
  } else {
    u.bytes[0] = static_cast<char>(0xF0 | (cp >> 18));
    u.bytes[1] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    u.bytes[2] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    u.bytes[3] = static_cast<char>(0x80 | (cp & 0x3F));
    u.size = 4;
  }
  u.next = next;
  return u;
}

// Where a reshaped copy of `key` (white space already taken out) that starts at `i` ends.
std::optional<std::size_t> reshaped_copy_at(std::string_view text, std::size_t i, std::string_view key) {
  std::size_t k = 0;
  std::size_t p = i;
  while (k < key.size()) {
    if (p >= text.size()) return std::nullopt;
    const Unit u = unit_at(text, p);
    if (u.size == 1 && is_space(static_cast<unsigned char>(u.bytes[0]))) {
      if (k == 0) return std::nullopt;  // a copy starts with the secret's first character
      p = u.next;
      continue;
    }
    // Keeps the loop below from reading past the end of `key`.
    if (key.size() - k < static_cast<std::size_t>(u.size)) return std::nullopt;
    for (int b = 0; b < u.size; ++b) {
      if (key[k + static_cast<std::size_t>(b)] != u.bytes[b]) return std::nullopt;
    }
    k += static_cast<std::size_t>(u.size);
    p = u.next;
  }
  return p;
}

}  // namespace

std::string mask_secret(std::string_view text, std::string_view secret, std::string_view mask) {
  std::string key;
  for (char c : secret) {
    if (!is_space(static_cast<unsigned char>(c))) key.push_back(c);
  }
  // Every position starts with an empty secret, and advancing by its size of 0 would never end the
  // loop.
  if (secret.empty()) return std::string(text);
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // Tried first because the exact bytes may hold a backslash that unescaping would change, or
    // outer white space that `key` lacks.
    if (text.substr(i).starts_with(secret)) {
      out += mask;
      i += secret.size();
      continue;
    }
    // A secret of white space alone leaves `key` empty; it would match at once without advancing,
    // so such a secret is masked by exact bytes only.
    if (!key.empty()) {
      if (auto end = reshaped_copy_at(text, i, key)) {
        out += mask;
        i = *end;
        continue;
      }
    }
    out.push_back(text[i]);
    ++i;
  }
  explicit_bzero(key.data(), key.size());  // a copy of the secret
  return out;
}

}  // namespace vx
