// The ASCII-only case folds: capitals A-Z become small letters and every other byte stays, so a
// UTF-8 text keeps its accented letters and never changes length.

#include "base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace vx {
namespace {

TEST(AsciiCase, LowerFoldsAToZOnly) {
  struct Case {
    std::string_view in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"SELECT Read_CSV", "select read_csv"},
      {"@[\\]^`{", "@[\\]^`{"},  // the bytes on either side of the two letter ranges
      {"ÉTÉ Été", "ÉtÉ Été"},     // UTF-8 capitals are not ASCII: left as they are
      {std::string_view("A\0B", 3), std::string_view("a\0b", 3)},
      {"\xff\x80Z", "\xff\x80z"},
  };
  for (const auto& c : cases) EXPECT_EQ(ascii_lower(c.in), std::string(c.out)) << c.in;
}

TEST(AsciiCase, EqualIgnoringCaseComparesAsLowerDoes) {
  EXPECT_TRUE(equal_ignoring_ascii_case("Content-Length", "content-length"));
  EXPECT_TRUE(equal_ignoring_ascii_case("", ""));
  EXPECT_FALSE(equal_ignoring_ascii_case("host", "hosts"));
  EXPECT_FALSE(equal_ignoring_ascii_case("É", "é"));
  EXPECT_FALSE(equal_ignoring_ascii_case("@", "`"));  // 0x40 and 0x60 differ by the case bit, not letters
}

// Well-formed UTF-8 only: the shortest form of each scalar, nothing past U+10FFFF, no surrogate
// halves, no sequence cut short.
TEST(Utf8, ValidIsTheShortestFormOfAScalar) {
  struct Case {
    std::string_view bytes;
    bool valid;
  };
  const Case cases[] = {
      {"", true},
      {"/home/léa/Été 2026/note.md", true},
      {"\x7f", true},
      {"\xc2\x80", true},          // U+0080, the first two-byte scalar
      {"\xef\xbf\xbf", true},      // U+FFFF
      {"\xf0\x9f\x98\x80", true},  // U+1F600
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF, the last scalar
      {"\xc0\x80", false},          // U+0000 in two bytes
      {"\xe0\x80\xaf", false},      // '/' in three bytes
      {"\xf0\x8f\xbf\xbf", false},  // U+FFFF in four bytes
      {"\xed\xa0\x80", false},      // a surrogate half
      {"\xf4\x90\x80\x80", false},  // past U+10FFFF
      {"\xf8\x88\x80\x80\x80", false},
      {"\x80", false},              // a continuation byte alone
      {"caf\xc3", false},           // cut short at the end
      {"\xc3(", false},             // cut short inside
      {"\xff", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << c.bytes;
}

}  // namespace
}  // namespace vx
