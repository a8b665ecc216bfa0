// Text and argument checks shared by the writing modules.
#include <gtest/gtest.h>

#include <string>

#include "base/text.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"

namespace vx::scribo {
namespace {

// White space inside the text stays, whatever its kind. In "\v\fa b" the escape ends at \f, so the
// letter a begins the expected "a b".
TEST(Trim, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  Rapport  ", "Rapport"},
      {"\t\n\r\v\fa b\t", "a b"},
      {"\u00a0\u3000titre\u2003\u202f", "titre"},
      {"\u0085\u2028\u2029x\u205f\u1680", "x"},
      {"Inner  \u00a0 space", "Inner  \u00a0 space"},
      {"   ", ""},
      {"", ""},
      // Zero-width space and BOM are not White_Space.
      {"\u200bx\ufeff", "\u200bx\ufeff"},
      // Invalid bytes are never trimmed.
      {"\xff a \xfe", "\xff a \xfe"},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_white_space(c.in), c.out) << c.in;
}

TEST(Trim, CountsScalarsNotBytes) {
  EXPECT_EQ(count_scalars(""), 0u);
  EXPECT_EQ(count_scalars("abc"), 3u);
  // Five bytes in UTF-8, since each é takes two, but three scalars.
  EXPECT_EQ(count_scalars("été"), 3u);
  EXPECT_EQ(count_scalars("😀x"), 2u);
  // Bytes that form no valid sequence count one each.
  EXPECT_EQ(count_scalars("\xff\xfe"), 2u);
}

TEST(Checks, ColorIdRange) {
  // Both ends of the range are accepted; 0 and 9 below are the nearest values outside it.
  for (std::int64_t ok : {1, 4, 8}) EXPECT_TRUE(check_color_id(ok)) << ok;
  struct Case {
    std::int64_t v;
    const char* msg;
  } bad[] = {{0, "color_id must be in 1..=8 (got 0)"},
             {9, "color_id must be in 1..=8 (got 9)"},
             {-1, "color_id must be in 1..=8 (got -1)"}};
  for (const auto& c : bad) {
    auto r = check_color_id(c.v);
    // Stops here on an unexpected success, before an error that is not there is read.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), StoreError::invalid_input(c.msg));
  }
}

TEST(Checks, ColorHexForm) {
  for (const char* ok : {"#a1B2c3", "#000000", "#FFFFFF"}) EXPECT_TRUE(check_color_hex(ok)) << ok;
  // "#12345G" and "1234567" have the right length but a wrong character, and the trailing space of
  // "#abcde " shows that a colour is not trimmed first.
  for (const char* bad : {"#12345G", "#1234567", "#123", "1234567", "", "#abcde "}) {
    auto r = check_color_hex(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error(),
              StoreError::invalid_input(std::string("color_hex must match ^#[0-9a-fA-F]{6}$ (got ") + bad + ")"));
  }
}

TEST(Checks, TitleTrimmedAndMeasuredInBytes) {
  EXPECT_EQ(*checked_title("  Mon  roman \n"), "Mon  roman");
  EXPECT_TRUE(checked_title(std::string(500, 'a')));
  // 504 bytes as received, 500 once trimmed: the limit applies to the trimmed title.
  EXPECT_TRUE(checked_title("  " + std::string(500, 'a') + "  "));
  std::string two_byte_200, two_byte_300;
  for (int i = 0; i < 200; ++i) two_byte_200 += "é";
  for (int i = 0; i < 300; ++i) two_byte_300 += "é";
  // 200 letters of two bytes make 400 bytes and pass; the 300 letters make 600 and are refused,
  // though 300 characters would be under 500.
  EXPECT_TRUE(checked_title(two_byte_200));

  EXPECT_EQ(checked_title(std::string(501, 'a')).error(), StoreError::invalid_input("title too long (max 500)"));
  EXPECT_EQ(checked_title(two_byte_300).error(), StoreError::invalid_input("title too long (max 500)"));
  EXPECT_EQ(checked_title(" \t\n\u3000").error(), StoreError::invalid_input("title must not be empty"));
}

}  // namespace
}  // namespace vx::scribo
