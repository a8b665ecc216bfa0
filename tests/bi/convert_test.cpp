/*
 * Checks how engine values become the text and JSON that a result carries: timestamps, dates, wide
 * integers, floats, decimals, long texts and whole Arrow batches. The scalar tests call one
 * converter each with boundary values and compare the exact output. The batch tests build Arrow C
 * structs by hand on the stack, so the schemas, arrays and buffers must outlive the conversion
 * that reads them through pointers. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bi/engine/convert.hpp"
#include "bi/engine/execute.hpp"

namespace vx::bi {
namespace {

TEST(ValueConversion, Timestamps) {
  struct Case {
    TimeUnit unit;
    bool zoned;
    std::int64_t count;
    const char* text;
  };
  // The fraction is dropped when zero, has six digits when whole microseconds suffice and nine
  // otherwise: 123456000 ns gives .123456, but 1 ns gives .000000001. Negative counts round
  // towards the past, so -1 ms is 23:59:59.999000 of the day before. Years past 9999 take a plus
  // sign, and a count beyond the calendar comes back as its plain digits.
  const std::vector<Case> cases = {
      {TimeUnit::Microsecond, false, 1500000, "1970-01-01T00:00:01.500000"},
      {TimeUnit::Microsecond, true, 1500000, "1970-01-01T00:00:01.500000Z"},
      {TimeUnit::Second, false, -1, "1969-12-31T23:59:59"},
      {TimeUnit::Millisecond, false, -1, "1969-12-31T23:59:59.999000"},
      {TimeUnit::Millisecond, false, 1500, "1970-01-01T00:00:01.500000"},
      {TimeUnit::Nanosecond, false, 1, "1970-01-01T00:00:00.000000001"},
      {TimeUnit::Nanosecond, false, 123456000, "1970-01-01T00:00:00.123456"},
      {TimeUnit::Second, false, 0, "1970-01-01T00:00:00"},
      {TimeUnit::Second, false, 951782400, "2000-02-29T00:00:00"},
      {TimeUnit::Second, false, std::numeric_limits<std::int64_t>::max(), "9223372036854775807"},
      {TimeUnit::Second, false, std::numeric_limits<std::int64_t>::min(), "-9223372036854775808"},
      {TimeUnit::Second, false, -62135596800, "0001-01-01T00:00:00"},
      {TimeUnit::Second, false, -62135596801, "0000-12-31T23:59:59"},
      {TimeUnit::Second, false, 253402300800, "+10000-01-01T00:00:00"},
      {TimeUnit::Nanosecond, false, std::numeric_limits<std::int64_t>::max(), "2262-04-11T23:47:16.854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(timestamp_to_text(c.unit, c.zoned, c.count), c.text) << c.count;
  }
}

TEST(ValueConversion, Dates) {
  // Days count from 1970-01-01: 2024-01-01 is day 19723, and 59 more days reach 29 February.
  EXPECT_EQ(date_to_text(19782), "2024-02-29");
  EXPECT_EQ(date_to_text(-1), "1969-12-31");
  EXPECT_EQ(date_to_text(0), "1970-01-01");
  // The 32-bit extremes come back as digits, not as a calendar date.
  EXPECT_EQ(date_to_text(2147483647), "2147483647");
  EXPECT_EQ(date_to_text(-2147483648LL), "-2147483648");
  EXPECT_EQ(date_to_text(-719529), "-0001-12-31");
}

TEST(ValueConversion, NumbersAndTheSafeRange) {
  EXPECT_EQ(wide_integer_to_json(9007199254740991), Json(std::uint64_t{9007199254740991}));
  // Equality between JSON numbers ignores signedness, so the stored kind needs a check of its own.
  EXPECT_TRUE(wide_integer_to_json(9007199254740991).is_number_unsigned());
  EXPECT_EQ(wide_integer_to_json(-9007199254740991), Json(std::int64_t{-9007199254740991}));
  // 2^53 - 1 is the last integer kept as a number; from 2^53, in either sign, the value becomes
  // text because a double no longer tells neighbouring integers apart.
  EXPECT_EQ(wide_integer_to_json(9007199254740992), Json("9007199254740992"));
  EXPECT_EQ(wide_integer_to_json(-9007199254740992), Json("-9007199254740992"));
  EXPECT_EQ(unsigned_wide_to_json(18446744073709551615ULL), Json("18446744073709551615"));
  const unsigned __int128 umax = ~static_cast<unsigned __int128>(0);
  EXPECT_EQ(unsigned_wide_to_json(umax), Json("340282366920938463463374607431768211455"));
  // The shift is done unsigned, then cast to give -2^127, whose magnitude has no positive __int128
  // counterpart, so a plain negation would overflow.
  const __int128 imin = static_cast<__int128>(static_cast<unsigned __int128>(1) << 127);
  EXPECT_EQ(wide_integer_to_json(imin), Json("-170141183460469231731687303715884105728"));

  // JSON has no number for NaN or the infinities, hence the texts.
  EXPECT_EQ(float_to_json(std::nan("")), Json("NaN"));
  EXPECT_EQ(float_to_json(INFINITY), Json("inf"));
  EXPECT_EQ(float_to_json(-INFINITY), Json("-inf"));
  EXPECT_EQ(float_to_json(2.5), Json(2.5));

  EXPECT_EQ(decimal_text(12345, 2), "123.45");
  // Zeros are filled in up to the scale: 5 at scale 3 becomes 0.005, with the sign put in front.
  EXPECT_EQ(decimal_text(-5, 3), "-0.005");
  EXPECT_EQ(decimal_text(0, 2), "0.00");
  // The unscaled value is 10^20, too large for 64 bits, so the cast must come before the
  // multiplication.
  EXPECT_EQ(decimal_text(static_cast<__int128>(100000000000) * 1000000000, 2), "1000000000000000000.00");
  EXPECT_EQ(decimal_text(100, 2), "1.00");
}

TEST(ValueConversion, LongTextsAreCutOnACharacterBoundary) {
  // The 65536-byte bound applies to the kept text; the ellipsis is added on top of it.
  EXPECT_EQ(cut_long_text(std::string(70000, 'a')), std::string(65536, 'a') + "…");
  // A two-byte character straddling the bound is left out whole.
  std::string s = std::string(65535, 'a') + "é" + "zz";
  EXPECT_EQ(cut_long_text(s), std::string(65535, 'a') + "…");
}

TEST(ValueConversion, EmptyRowCountGivesEmptyLists) {
  ArrowSchema schema{};
  schema.format = "i";
  ArrowArray array{};
  std::vector<ArrowColumn> cols{{&schema, &array, false}, {&schema, &array, false}};
  // The zeroed array has null buffers, so a row count of 0 must give its empty lists without
  // reading a value.
  auto out = batch_to_json_columns(cols, 0);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_TRUE(out[0].empty());
  EXPECT_TRUE(out[1].empty());
}

TEST(ValueConversion, HandBuiltArraysWithOffsetsAndNulls) {
  // Int64 [x, 7, null, 9007199254740992] read from offset 1.
  std::int64_t values[] = {0, 7, 0, 9007199254740992};
  // Validity bits run from the lowest: slots 0, 1 and 3 are set and slot 2 is null. The offset
  // applies to the bits as well as the values; ignoring it here would make the third row null
  // instead of the second.
  std::uint8_t validity[] = {0b1011};
  const void* buffers[] = {validity, values};
  ArrowSchema schema{};
  schema.format = "l";
  ArrowArray array{};
  // The length counts rows after the offset: 3 rows out of 4 slots.
  array.length = 3;
  array.null_count = 1;
  array.offset = 1;
  array.n_buffers = 2;
  array.buffers = buffers;
  std::vector<ArrowColumn> cols{{&schema, &array, false}};
  auto out = batch_to_json_columns(cols, 3);
  ASSERT_EQ(out[0].size(), 3u);
  EXPECT_EQ(out[0][0], Json(std::uint64_t{7}));
  EXPECT_TRUE(out[0][1].is_null());
  EXPECT_EQ(out[0][2], Json("9007199254740992"));

  // A type no display knows (a run-end encoded column) is "(valeur non représentable)".
  ArrowSchema ree{};
  // No buffers or children are supplied, so the placeholder has to follow from the format alone.
  ree.format = "+r";
  ArrowArray ree_array{};
  ree_array.length = 1;
  std::vector<ArrowColumn> odd{{&ree, &ree_array, false}};
  EXPECT_EQ(batch_to_json_columns(odd, 1)[0][0], Json("(valeur non représentable)"));
}

}  // namespace
}  // namespace vx::bi
