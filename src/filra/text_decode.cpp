/*
 * Turns the raw bytes of a text into UTF-8 and reports the encoding chosen, trying the surest sign
 * first: a UTF-16 mark, then a NUL byte, which refuses the text, then valid UTF-8, and
 * Windows-1252 for what is left. The order matters, because UTF-16 text commonly holds zero bytes
 * and must be recognised before the NUL search.
 */
#include "filra/text_decode.hpp"

#include <glib.h>

#include <array>
#include <cstdint>

namespace vx::filra {
namespace {

// Windows-1252's 0x80 to 0x9F; the five bytes it leaves undefined read as U+FFFD.
constexpr std::array<char32_t, 32> kHigh = {0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD,
                                            0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

void put(std::string& out, char32_t c) {
  char buf[6];
  // GLib writes up to six bytes and no terminator, so the returned length bounds the append.
  const gint n = g_unichar_to_utf8(static_cast<gunichar>(c), buf);
  out.append(buf, static_cast<std::size_t>(n));
}

std::string from_1252(std::string_view b) {
  std::string out;
  out.reserve(b.size() + b.size() / 8);
  for (char ch : b) {
    const auto c = static_cast<unsigned char>(ch);
    // From 0xA0 up the byte equals its code point (0xE9 is U+00E9); only 0x80 to 0x9F need the
    // table.
    if (c < 0x80) out.push_back(ch);
    else put(out, c < 0xA0 ? kHigh[c - 0x80] : static_cast<char32_t>(c));
  }
  return out;
}

std::optional<std::string> from_utf16(std::string_view b, bool little) {
  std::string out;
  out.reserve(b.size());
  auto unit = [&](std::size_t i) -> std::uint16_t {
    const auto lo = static_cast<unsigned char>(b[i + (little ? 0 : 1)]);
    const auto hi = static_cast<unsigned char>(b[i + (little ? 1 : 0)]);
    return static_cast<std::uint16_t>(lo | (hi << 8));
  };
  // An odd last byte is dropped: `unit` reads two bytes and needs i + 1 inside `b`.
  for (std::size_t i = 0; i + 1 < b.size(); i += 2) {
    const std::uint16_t u = unit(i);
    if (u == 0) return std::nullopt;
    if (u >= 0xD800 && u <= 0xDBFF && i + 3 < b.size()) {
      const std::uint16_t v = unit(i + 2);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600.
        put(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (v - 0xDC00));
        i += 2;
        continue;
      }
    }
    put(out, (u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
  }
  return out;
}

// The length of `b` without a last sequence that the end cut short; `b` whole when it ends well.
std::size_t without_cut_sequence(std::string_view b) {
  std::size_t i = b.size();
  for (std::size_t back = 0; back < 4 && i > 0; ++back) {
    const auto c = static_cast<unsigned char>(b[i - 1]);
    if ((c & 0xC0) != 0x80) {
      // For 61 E2 82 the walk stops at E2 with back = 1: it needs 3 bytes, has 2, so the length
      // returned is 1.
      const std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
      return need > back + 1 ? i - 1 : b.size();
    }
    --i;
  }
  return b.size();
}

}  // namespace

std::optional<DecodedText> decode_plain_text(std::string_view bytes, bool cut) {
  if (bytes.starts_with("\xFF\xFE") || bytes.starts_with("\xFE\xFF")) {
    const bool little = bytes[0] == '\xFF';
    auto text = from_utf16(bytes.substr(2), little);
    if (!text) return std::nullopt;
    return DecodedText{std::move(*text), little ? TextEncoding::Utf16Le : TextEncoding::Utf16Be};
  }
  // Without this, such bytes would fail as UTF-8 and pass as Windows-1252.
  if (bytes.find('\0') != std::string_view::npos) return std::nullopt;
  const bool bom = bytes.starts_with("\xEF\xBB\xBF");
  std::string_view body = bom ? bytes.substr(3) : bytes;
  const std::string_view whole = cut ? body.substr(0, without_cut_sequence(body)) : body;
  if (g_utf8_validate(whole.data(), static_cast<gssize>(whole.size()), nullptr)) {
    return DecodedText{std::string(whole), bom ? TextEncoding::Utf8Bom : TextEncoding::Utf8};
  }
  // A byte-order mark says UTF-8 even when a few bytes are wrong: those read as U+FFFD.
  if (bom) {
    gchar* fixed = g_utf8_make_valid(whole.data(), static_cast<gssize>(whole.size()));
    // Reading up to the terminator loses nothing, as NUL bytes were refused above.
    std::string out(fixed);
    g_free(fixed);
    return DecodedText{std::move(out), TextEncoding::Utf8Bom};
  }
  // Takes `body`, not `whole`: the trimmed bytes are characters of their own here.
  return DecodedText{from_1252(body), TextEncoding::Windows1252};
}

}  // namespace vx::filra
