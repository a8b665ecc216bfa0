/*
 * Checks reading, writing and wiping of JSON values. Text goes through parse_json in its strict or
 * its light reading, and the outcome is compared as an exact message, member by member, or as the
 * text write_json makes of the value. The strict reading takes 128 levels and refuses repeated
 * members; the light one takes 127 and keeps the last repeat. Because some reading and wiping
 * checks go through write_json, a change in the writer can fail them as well.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/json.hpp"

namespace vx {
namespace {

TEST(JsonRead, RefusesWhatAStrictReaderMust) {
  struct Case {
    std::string text;
    std::string message;
  };
  // A repeated member is reported at the closing quote of its second key, which is byte 10 in the
  // text below, before its value is read.
  std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"a\":1,\"a\":2}", "duplicate field `a` at line 1 column 10"},
      {"\xEF\xBB\xBF{}", "byte order mark is not allowed at line 1 column 1"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1,2", "EOF while parsing a list at line 1 column 4"},
      {"{}\n x", "trailing characters at line 2 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"\"a\x01\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    auto r = parse_json(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

// Both sides of the limit: 128 open arrays are read, one more is refused.
TEST(JsonRead, NestingLimitIs128) {
  std::string ok(128, '[');
  ok += std::string(128, ']');
  EXPECT_TRUE(parse_json(ok).has_value());
  std::string deep(129, '[');
  deep += std::string(129, ']');
  auto r = parse_json(deep);
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().message.find("recursion limit exceeded"), std::string::npos);
}

// Objects of every size keep their members in order and refuse a repeated one, whether it comes
// among the first few members or deep inside a large object.
TEST(JsonRead, LargeObjectsKeepOrderAndRefuseRepeatedMembers) {
  // Builds {"k0":0,"k1":1,...} with n members. At index repeat_at the key of index repeat_of is
  // written again, while the value stays the index, so the repeated member can still be told from
  // the first.
  auto object_of = [](std::size_t n, std::size_t repeat_of, std::size_t repeat_at) {
    std::string s = "{";
    for (std::size_t i = 0; i < n; ++i) {
      if (i) s += ',';
      std::size_t k = (i == repeat_at) ? repeat_of : i;
      s += "\"k" + std::to_string(k) + "\":" + std::to_string(i);
    }
    return s + "}";
  };
  // The largest size_t, which no index reaches, so nothing is repeated.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  for (std::size_t n : {1u, 15u, 16u, 17u, 64u, 100000u}) {
    auto r = parse_json(object_of(n, kNone, kNone));
    ASSERT_TRUE(r.has_value()) << n;
    ASSERT_EQ(r->size(), n);
    std::size_t i = 0;
    for (auto it = r->begin(); it != r->end(); ++it, ++i) {
      ASSERT_EQ(it.key(), "k" + std::to_string(i));
      ASSERT_EQ(it.value(), static_cast<std::int64_t>(i));
    }
  }
  struct Case {
    std::size_t n, repeat_of, repeat_at;
  };
  // Repeats with both places among the first sixteen members, across that mark (15 and 19), wholly
  // past it (17 and 19), and far apart in a large object.
  for (const Case c : {Case{3, 0, 2}, Case{20, 3, 10}, Case{20, 15, 19}, Case{20, 17, 19}, Case{100000, 0, 99999},
                       Case{100000, 77777, 88888}}) {
    std::string text = object_of(c.n, c.repeat_of, c.repeat_at);
    auto r = parse_json(text);
    ASSERT_FALSE(r.has_value()) << c.n << " " << c.repeat_at;
    std::string key = "k" + std::to_string(c.repeat_of);
    // Searching for key and value together finds the second occurrence. For {3, 0, 2} the text is
    // {"k0":0,"k1":1,"k0":2}: the match starts at index 15, and adding the key's 2 bytes and 2
    // more gives 19, the closing quote counted from 1.
    std::size_t column = text.find("\"" + key + "\":" + std::to_string(c.repeat_at)) + key.size() + 2;
    EXPECT_EQ(r.error().message, fmt::format("duplicate field `{}` at line 1 column {}", key, column));
  }
}

TEST(JsonRead, NumbersKeepTheirKind) {
  // 1e3 is a whole number but stays floating point because of how it is written.
  // 18446744073709551615 is 2^64 - 1 and must not pass through a double, which would round it. The
  // surrogate pair joins into one four-byte character.
  auto r = parse_json(R"([5,-3,1.5,1e3,18446744073709551615,"\u00e9\ud83d\ude00"])");
  ASSERT_TRUE(r.has_value());
  const Json& a = *r;
  EXPECT_TRUE(a[0].is_number_unsigned());
  EXPECT_TRUE(a[1].is_number_integer());
  EXPECT_TRUE(a[2].is_number_float());
  EXPECT_TRUE(a[3].is_number_float());
  EXPECT_EQ(a[4].get<std::uint64_t>(), 18446744073709551615ull);
  EXPECT_EQ(a[5].get<std::string>(), "\xC3\xA9\xF0\x9F\x98\x80");
}

TEST(JsonWrite, CompactOrderedAndEscapedAsSpecified) {
  Json j = Json::object();
  j["z"] = 1;
  j["a"] = std::string("q\"\\/\b\t\n\f\r\x01\x1f\x7f\xC3\xA9");
  j["n"] = nullptr;
  j["f"] = 1.0;
  j["g"] = 0.1;
  // JSON has no infinity, so it is written as null.
  j["inf"] = std::numeric_limits<double>::infinity();
  j["neg"] = -5;
  EXPECT_EQ(write_json(j),
            "{\"z\":1,\"a\":\"q\\\"\\\\/\\b\\t\\n\\f\\r\\u0001\\u001f\x7f\xC3\xA9\",\"n\":null,\"f\":1.0,"
            "\"g\":0.1,\"inf\":null,\"neg\":-5}");
}

TEST(JsonWipe, EveryStringIsEmptiedAndOtherValuesStay) {
  auto j = parse_json(R"({"password":"hunter2","nested":[{"phrase":"abandon art"},5,true,null]})");
  ASSERT_TRUE(j.has_value());
  wipe_json_strings(*j);
  EXPECT_EQ(write_json(*j), R"({"password":"","nested":[{"phrase":""},5,true,null]})");
  std::string s = "secret";
  // Kept so the bytes can be looked at after the wipe. This works only because s is still alive
  // and wiping leaves it with the same buffer.
  const char* data = s.data();
  wipe_string(s);
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(std::string(data, 6), std::string(6, '\0'));  // the buffer itself was overwritten
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

TEST(JsonLightRead, StopsAtThe128thLevelAndKeepsTheLastRepeatedMember) {
  // One level less than the strict reading: the 128th opening bracket itself is refused, hence
  // column 128.
  auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
  EXPECT_TRUE(parse_json(nested(127), kJsonLightRead).has_value());
  auto deep = parse_json(nested(128), kJsonLightRead);
  ASSERT_FALSE(deep.has_value());
  EXPECT_EQ(deep.error().message, "recursion limit exceeded at line 1 column 128");
  EXPECT_TRUE(parse_json(nested(128)).has_value());  // the strict reading still takes 128

  auto repeated = parse_json(R"({"a":1,"b":{"c":2,"c":[3]},"a":4})", kJsonLightRead);
  ASSERT_TRUE(repeated.has_value());
  // The last value wins but keeps the place of the first: `a` is 4 and still stands before `b`.
  // The rule holds in the inner object too.
  EXPECT_EQ(write_json(*repeated), R"({"a":4,"b":{"c":[3]}})");
  EXPECT_FALSE(parse_json(R"({"a":1,"a":4})").has_value());

  // Every other fault reads as in the strict reading.
  for (const char* bad : {"", "{", "{}a", "[1,]", "\"\\ud800\""}) {
    auto light = parse_json(bad, kJsonLightRead);
    ASSERT_FALSE(light.has_value()) << bad;
    EXPECT_EQ(light.error().message, parse_json(bad).error().message) << bad;
  }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// The writer skips plain text eight bytes at a time; every byte that needs an escape must still be
// found wherever it sits in a word, in short and long texts alike.
TEST(JsonWrite, EscapesAnywhereInLongTexts) {
  auto reference = [](std::string_view s) {
    std::string out = "\"";
    // Read as unsigned char, since bytes from 0x80 up would be negative in a signed char and pass
    // the test for control characters.
    for (unsigned char c : s) {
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
            out += fmt::format("\\u{:04x}", c);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
    }
    return out + "\"";
  };
  // The length 9 counts the bytes of the literal; NUL is added separately.
  const std::string specials = std::string("\"\\\b\t\n\f\r\x01\x1f", 9) + std::string(1, '\0');
  for (std::size_t length : {1u, 7u, 8u, 9u, 17u, 5000u}) {
    // Short texts try every position. At length 5000 the step of 997 gives 0, 997, 1994, 2991,
    // 3988 and 4985, which fall on six different places of an eight-byte word (0, 5, 2, 7, 4, 1).
    for (std::size_t at = 0; at < length; at += (length > 64 ? 997 : 1)) {
      for (char special : specials) {
        std::string s(length, 'a');
        s[at] = special;
        if (at + 1 < length) s[at + 1] = '\x7f';  // neither escaped nor mistaken for one
        std::string out;
        append_json_string(out, s);
        ASSERT_EQ(out, reference(s)) << length << " " << at << " " << int(special);
      }
    }
  }
  // The only byte to escape comes last, after 5006 bytes that must be copied as they are.
  const std::string utf8 = std::string(5000, 'x') + "é\xF0\x9F\x98\x80" + "\x1f";
  std::string out;
  append_json_string(out, utf8);
  EXPECT_EQ(out, reference(utf8));
}

}  // namespace
}  // namespace vx
