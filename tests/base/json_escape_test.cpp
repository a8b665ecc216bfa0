// The string writer's word-at-a-time scan gives exactly what a plain byte-by-byte escaper gives.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "base/json.hpp"

namespace vx {
namespace {

// The reference: one byte at a time, the escapes JSON requires and nothing else.
std::string escape_bytewise(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "\"";
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out.push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0xF]);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

std::string escaped(std::string_view s) {
  std::string out;
  append_json_string(out, s);
  return out;
}

// The cursor form writes the same literal within the room it promises.
std::string written_at(std::string_view s) {
  std::string buf(6 * s.size() + 2, '\0');
  char* end = write_json_string(buf.data(), s);
  buf.resize(static_cast<std::size_t>(end - buf.data()));
  return buf;
}

TEST(JsonEscape, EdgeStringsMatchTheBytewiseEscaper) {
  std::vector<std::string> cases = {
      "",
      "a",
      "\"",
      "\\",
      std::string(1, '\0'),
      "\x1f",
      " ",
      "\x7f",
      "\x80",
      "\xff",
      "é",
      "€",
      "😀",
      "\x1f\x20\x21",
      "\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"\"",
      "\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\\",
      std::string("abc\0def", 7),
      "tab\there",
      "line\r\nend",
      "\b\f",
      "\xc3\xa9\"\xe2\x82\xac\\",
      "0123456789abcdef",
      "0123456789abcdef0",
      "0123456789abcde\"",
      "0123456789abcdef\"",
      "\xff\xfe\xfd\xfc\xfb\xfa\xf9\xf8\xf7\xf6\xf5\xf4\xf3\xf2\xf1\xf0\x1f",
  };
  // Every byte that needs an escape, and its neighbours, at every place of a 16-byte and of an
  // 8-byte word, in texts of every length up to 40.
  for (unsigned char special :
       {0x00, 0x01, 0x08, 0x0a, 0x1f, 0x20, 0x21, 0x22, 0x5c, 0x5b, 0x5d, 0x7f, 0x80, 0xa2, 0xdc, 0xff}) {
    for (std::size_t len = 1; len <= 40; ++len) {
      for (std::size_t pos = 0; pos < len; ++pos) {
        std::string s(len, 'x');
        s[pos] = static_cast<char>(special);
        cases.push_back(s);
      }
    }
  }
  for (int c = 0; c < 256; ++c) cases.push_back(std::string(33, static_cast<char>(c)));
  for (const auto& s : cases) {
    ASSERT_EQ(escaped(s), escape_bytewise(s)) << write_json(Json::array({s.size()}));
    ASSERT_EQ(written_at(s), escape_bytewise(s)) << write_json(Json::array({s.size()}));
  }
  // Appended to text already there, the writer leaves that text alone.
  std::string out = "prefix:";
  append_json_string(out, "a\"b");
  EXPECT_EQ(out, "prefix:\"a\\\"b\"");
}

TEST(JsonEscape, EightMebibyteDocumentMatchesTheBytewiseEscaper) {
  std::mt19937 rng(23);
  std::string doc;
  doc.reserve(8u << 20);
  const std::string words[] = {"le ", "document ", "é", "€uro ", "\"cité\" ", "C:\\chemin\\", "\n", "\t", "😀"};
  while (doc.size() < (8u << 20)) {
    auto r = rng() % 100;
    if (r < 90) {
      doc += words[rng() % std::size(words)];
    } else if (r < 95) {
      doc.push_back(static_cast<char>(rng() % 0x20));
    } else {
      doc.push_back(static_cast<char>(rng() % 256));
    }
  }
  EXPECT_EQ(escaped(doc), escape_bytewise(doc));
  EXPECT_EQ(written_at(doc), escape_bytewise(doc));
  // And as a member of a document written whole.
  Json j = {{"content_md", doc}, {"title", "t"}};
  EXPECT_EQ(write_json(j), "{\"content_md\":" + escape_bytewise(doc) + ",\"title\":\"t\"}");
}

}  // namespace
}  // namespace vx
