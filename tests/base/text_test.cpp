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

}  // namespace
}  // namespace vx
