/*
 * Holds the parts of record decoding that need no template: error texts, the lookup of an
 * enumeration's text, and 16-byte ids to and from hexadecimal. Enumeration decoders pass their
 * text table as a span and get back an index or an error text. parse_uuid16 reports failure as
 * nullopt, which the codec's decode turns into an error text.
 */
#include "base/records.hpp"

#include <fmt/format.h>

namespace vx {

std::string expected_variants_text(std::span<const std::string_view> texts) {
  switch (texts.size()) {
    case 0: return "there are no variants";
    case 1: return fmt::format("`{}`", texts[0]);
    case 2: return fmt::format("`{}` or `{}`", texts[0], texts[1]);
    default: {
      std::string out = "one of ";
      for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ", ";
        out += '`';
        out += texts[i];
        out += '`';
      }
      return out;
    }
  }
}

std::string unknown_variant_text(std::string_view given, std::span<const std::string_view> texts) {
  return fmt::format("unknown variant `{}`, expected {}", given, expected_variants_text(texts));
}

std::string invalid_length_text(std::size_t len, std::string_view expectation) {
  return fmt::format("invalid length {}, expected {}", len, expectation);
}

std::string missing_field_text(std::string_view key) { return fmt::format("missing field `{}`", key); }

namespace records_detail {

namespace {
// The index is cast straight to the enumerator by the caller, so the order of `texts` decides the
// meaning. Matching is exact, including case.
Decoded<std::size_t> index_of(std::string_view s, std::span<const std::string_view> texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (texts[i] == s) return i;
  }
  return std::unexpected(unknown_variant_text(s, texts));
}
}  // namespace

Decoded<std::size_t> decode_variant_index(const Json& v, std::span<const std::string_view> texts) {
  if (v.is_string()) return index_of(v.get_ref<const std::string&>(), texts);
  if (v.is_object()) {
    const auto& obj = v.get_ref<const Json::object_t&>();
    // Checked before the key is read, so {} and an object with two keys fail alike, even if a key
    // is a known text.
    if (obj.size() != 1) return std::unexpected(invalid_value(v, "map with a single key"));
    const auto& [key, content] = obj.front();
    auto i = index_of(key, texts);
    // The key is judged before its content: an unknown key with a non-null value reports the
    // unknown variant.
    if (!i) return i;
    if (!content.is_null()) return std::unexpected(invalid_type(content, "unit"));
    return i;
  }
  return std::unexpected(invalid_type(v, "string or map"));
}

}  // namespace records_detail

std::string uuid16_hyphenated(const Uuid16& id) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < id.size(); ++i) {
    // Dashes go before bytes 4, 6, 8 and 10; 32 digits and 4 dashes fill the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[id[i] >> 4]);
    out.push_back(kHex[id[i] & 0x0f]);
  }
  return out;
}

namespace {
int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

std::optional<Uuid16> parse_uuid16(std::string_view text) {
  std::string digits;
  if (text.size() == 36) {
    for (std::size_t i = 0; i < text.size(); ++i) {
      // These are the same dashes counted in characters: byte 6 starts after 12 digits and one
      // earlier dash, at 13.
      bool dash_here = i == 8 || i == 13 || i == 18 || i == 23;
      // Refuses both a missing dash at these places and a stray one elsewhere.
      if (dash_here != (text[i] == '-')) return std::nullopt;
      if (!dash_here) digits.push_back(text[i]);
    }
  } else if (text.size() == 32) {
    // Taken unchecked; a dash in this form fails as a non-digit in the loop below.
    digits.assign(text);
  } else {
    return std::nullopt;
  }
  Uuid16 id{};
  for (std::size_t i = 0; i < id.size(); ++i) {
    int hi = hex_digit(digits[2 * i]);
    int lo = hex_digit(digits[2 * i + 1]);
    // Tested before the digits are joined, as -1 would spoil the byte; "7f" gives 7 << 4 | 15 =
    // 127.
    if (hi < 0 || lo < 0) return std::nullopt;
    id[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return id;
}

// A value that is not a string fails as a wrong type, a string that does not parse as a wrong
// value.
Decoded<Uuid16> HyphenatedUuidCodec::decode(const Json& v) {
  if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
  auto id = parse_uuid16(v.get_ref<const std::string&>());
  if (!id) return std::unexpected(invalid_value(v, "a 16-byte id in hexadecimal"));
  return *id;
}

}  // namespace vx
