/*
 * Holds json_check_syntax to parse_json: the same texts go through both, and where both refuse,
 * the message, line and column must agree. The two part ways on repeated members and on numbers
 * too large for a double, which the checker lets through, and on depth, where the checker takes a
 * million open brackets. A change to a syntax error's text or position in one of them therefore
 * has to be made in the other as well.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/json_syntax.hpp"

namespace vx {
namespace {

// Every text parse_json refuses for its syntax is refused here with the very same message, line
// and column.
TEST(JsonSyntax, FaultsReadAsTheReaderReportsThem) {
  // Grouped roughly by cause: input that ends early, commas and keys, broken literals and numbers,
  // escapes and surrogates, malformed UTF-8, then text after the value. The last three put the
  // fault behind line breaks or a two-byte character, where two separate column counts could drift
  // apart.
  const std::vector<std::string> texts = {
      "",
      "   ",
      "\xEF\xBB\xBF{}",
      "{",
      "[",
      "[1,2",
      "[1,]",
      "[1 2]",
      "[,1]",
      "{\"a\":1,}",
      "{\"a\" 1}",
      "{\"a\":1 \"b\":2}",
      "{1:2}",
      "{\"a\":}",
      "{\"a\":1",
      "{\"a\"",
      "{\"a\":[1,{\"b\":tru}]}",
      "nul",
      "nulx",
      "01",
      "-",
      "-a",
      "1.",
      "1.e3",
      "1e",
      "1e+",
      ".5",
      "+1",
      "\"abc",
      "\"a\x01\"",
      "\"\\x\"",
      "\"\\u12g4\"",
      "\"\\u12",
      "\"\\udc00\"",
      "\"\\ud800\"",
      "\"\\ud800\\u0041\"",
      "\"\xC3\"",
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xFF\"",
      "{}a",
      "{}\n x",
      "[1]\r\n\t]",
      "[\n  1,\n  2\n  3\n]",
      "{\n\"a\": [true,\n false,\n nope]}",
      "[\"\xC3\xA9\", x]",
  };
  for (const auto& text : texts) {
    auto read = parse_json(text);
    // Both results are asserted to be failures before error() is read, since a success holds no
    // error.
    ASSERT_FALSE(read.has_value()) << text;
    auto checked = json_check_syntax(text);
    ASSERT_FALSE(checked.has_value()) << text;
    EXPECT_EQ(checked.error().message, read.error().message) << text;
    EXPECT_EQ(checked.error().line, read.error().line) << text;
    EXPECT_EQ(checked.error().column, read.error().column) << text;
  }
}

// Agreement between the two readers would not show both changing together, so a few messages are
// fixed here as literal text. The column at the end of input is that of the last byte read: 0 for
// empty text, 1 for a lone brace.
TEST(JsonSyntax, MessagesEndWithLineAndColumn) {
  struct Case {
    std::string text;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"", "EOF while parsing a value at line 1 column 0"}, {"{", "EOF while parsing an object at line 1 column 1"},
      {"{}a", "trailing characters at line 1 column 3"},    {"[1,\n2,\n]", "trailing comma at line 3 column 1"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
  };
  for (const auto& c : cases) {
    auto r = json_check_syntax(c.text);
    ASSERT_FALSE(r.has_value()) << c.text;
    EXPECT_EQ(r.error().message, c.message) << c.text;
  }
}

TEST(JsonSyntax, AcceptsOneValueWithWhiteSpaceAround) {
  const std::vector<std::string> texts = {
      "null",
      "42",
      "-0",
      "-1.5e-3",
      "1E+2",
      "[]",
      "{}",
      "\"\"",
      " \t\r\n[1, \"é\", {\"a\": [true, false, null]}] \n",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\ud83d\\ude00\"",
      "\"\xF0\x9F\x98\x80\"",
  };
  for (const auto& text : texts) {
    EXPECT_TRUE(json_check_syntax(text).has_value()) << text;
    EXPECT_TRUE(parse_json(text).has_value()) << text;
  }
}

// What only building a value refuses is still valid syntax.
TEST(JsonSyntax, AcceptsWhatOnlyTheReaderRefuses) {
  // A repeated member and numbers beyond the range of a double (about 1.8e308) follow the grammar;
  // the reader fails only when it has to store them.
  const std::vector<std::string> texts = {"{\"a\":1,\"a\":2}", "1e400", "[-1e999]"};
  for (const auto& text : texts) {
    EXPECT_FALSE(parse_json(text).has_value()) << text;
    EXPECT_TRUE(json_check_syntax(text).has_value()) << text;
  }
}

TEST(JsonSyntax, NestsWithoutLimit) {
  // Deep enough that one call per level would be likely to exhaust the stack, so the checker has
  // to keep its open brackets elsewhere.
  constexpr std::size_t kDepth = 1'000'000;
  std::string arrays(kDepth, '[');
  arrays += std::string(kDepth, ']');
  EXPECT_TRUE(json_check_syntax(arrays).has_value());

  // Objects get their own run because each level has a key and a colon to pass before the next one
  // opens.
  std::string objects;
  for (std::size_t i = 0; i < 200'000; ++i) objects += "{\"k\":";
  objects += "0";
  objects += std::string(200'000, '}');
  EXPECT_TRUE(json_check_syntax(objects).has_value());

  // One bracket short: the fault is found at the end, still without recursion.
  std::string unclosed(kDepth, '[');
  // The text is 2 * 1,000,000 - 1 = 1,999,999 bytes long, and the fault is reported at the column
  // of its last byte.
  unclosed += std::string(kDepth - 1, ']');
  auto r = json_check_syntax(unclosed);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message, fmt::format("EOF while parsing a list at line 1 column {}", 2 * kDepth - 1));

  // A closing bracket of the wrong kind deep inside.
  std::string mixed(1000, '[');
  // The pair `{}` closes properly as bytes 1001 and 1002; the second `}`, byte 1003, then meets an
  // open array and is told what an array expects.
  mixed += "{}}";
  auto m = json_check_syntax(mixed);
  ASSERT_FALSE(m.has_value());
  EXPECT_EQ(m.error().message, "expected `,` or `]` at line 1 column 1003");
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Long strings are skipped a word at a time; a fault anywhere in one is still found where the
// reader finds it.
TEST(JsonSyntax, FaultsInsideLongStrings) {
  // The zero byte is built with a count, because a plain literal holding only NUL would make an
  // empty string and so no fault.
  const std::vector<std::string> faults = {
      std::string(1, '\x01'), std::string(1, '\0'), "\xC3", "\xFF", "\\x", "\xED\xA0\x80", "\n"};
  // Offsets on both sides of 8 and 16, and one far in. The opening quote shifts each fault by one,
  // so offset 7 lands at index 8 of the text.
  for (std::size_t at : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 4097u}) {
    for (const auto& fault : faults) {
      std::string text = "\"" + std::string(at, 'a') + fault + std::string(20, 'b') + "\"";
      auto read = parse_json(text);
      auto checked = json_check_syntax(text);
      ASSERT_FALSE(read.has_value());
      ASSERT_FALSE(checked.has_value()) << at;
      // The message ends with line and column, so this compares the position too.
      EXPECT_EQ(checked.error().message, read.error().message) << at;
    }
    std::string fine = "[\"" + std::string(at, 'a') + "\\\"\xC3\xA9\\\\\\u00e9" + std::string(20, 'b') + "\"]";
    EXPECT_TRUE(json_check_syntax(fine).has_value()) << at;
    // With no closing quote the scan has to stop at the end of the input; at offset 0 the text is
    // a single quote.
    std::string open = "\"" + std::string(at, 'a');
    EXPECT_EQ(json_check_syntax(open).error().message, parse_json(open).error().message) << at;
  }
}

}  // namespace
}  // namespace vx
