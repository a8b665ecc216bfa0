// The list cursor on values: its text form, every refusal with its text, and the page sizes.

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "db/uuid.hpp"
#include "plan_action/cursor.hpp"
#include "plan_action/errors.hpp"
#include "plan_action/store/listing.hpp"

namespace vx::plan_action {
namespace {

// These tests run on plain values with no database: encoding and decoding a cursor, locating a
// UTF-8 fault in raw bytes, and the clamp and ranking behind the paged list. Cursor payloads are
// written as readable JSON and passed through hex_of, so each case controls the exact bytes that
// decoding meets. Decoding goes through three stages, hex, then UTF-8, then JSON, and the prefix
// of a refusal tells which stage stopped it.
std::string hex_of(std::string_view text) {
  return hex_lower(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

TEST(Cursor, IsTheHexOfItsCompactJsonAndReadsBack) {
  const Cursor c{ActionSort::CreatedAtDesc, 1700000000123, "0190abcdef"};
  const std::string text = encode_cursor(c);
  EXPECT_EQ(text, hex_of(R"({"sort":"created_at_desc","last_sort_value":1700000000123,"last_id":"0190abcdef"})"));
  EXPECT_EQ(decode_cursor(text), c);
  // Upper-case digits, members in another order, unknown members, the array form.
  std::string upper = text;
  for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  EXPECT_EQ(decode_cursor(upper), c);
  EXPECT_EQ(decode_cursor(hex_of(R"({"x":[1],"last_id":"0190abcdef","last_sort_value":1700000000123,)"
                                 R"("sort":"created_at_desc"})")),
            c);
  EXPECT_EQ(decode_cursor(hex_of(R"(["created_at_desc",1700000000123,"0190abcdef"])")), c);
}

// A member that is present but unusable does not fail the decode. 9223372036854775808 is one above
// the largest signed 64-bit integer, so it reads as 0 like the string and the fraction. Leaving
// the member out is different: that is refused, as RefusalsNameTheirStep shows.
TEST(Cursor, ASortValueThatIsNoSigned64BitIntegerCountsAsZero) {
  for (const char* v : {"\"12\"", "1.5", "null", "9223372036854775808", "true", "{}"}) {
    auto c =
        decode_cursor(hex_of(std::string(R"({"sort":"priority_desc","last_sort_value":)") + v + R"(,"last_id":"a"})"));
    ASSERT_TRUE(c) << v << ": " << c.error().message;
    EXPECT_EQ(c->last_sort_value, 0) << v;
  }
  // The lowest signed 64-bit value is still in range, so it has to come back unchanged and not
  // fall to 0.
  auto neg = decode_cursor(hex_of(R"({"sort":"priority_desc","last_sort_value":-9223372036854775808,"last_id":"a"})"));
  ASSERT_TRUE(neg);
  EXPECT_EQ(neg->last_sort_value, INT64_MIN);
}

TEST(Cursor, RefusalsNameTheirStep) {
  struct Case {
    std::string text;
    std::string message;  // exact, or a prefix when it ends with '*'
  };
  // Positions count hex digits in the first stage and decoded bytes in the second: 7bzz fails at
  // digit 2, while 7be2 decodes to two bytes and its unfinished sequence starts at byte 1.
  const std::vector<Case> cases = {
      {"abc", "hex decode: Odd number of digits"},
      {"zz", "hex decode: Invalid character 'z' at position 0"},
      {"7bzz", "hex decode: Invalid character 'z' at position 2"},
      {"ff", "utf8 decode: invalid utf-8 sequence of 1 bytes from index 0"},
      {"7be2", "utf8 decode: incomplete utf-8 byte sequence from index 1"},
      {"", "json decode: *"},
      {hex_of("{"), "json decode: *"},
      {hex_of(R"({"sort":"priority_desc","last_id":"a"})"), "json decode: missing field `last_sort_value`"},
      {hex_of(R"({"sort":"priority_desc","last_sort_value":1,"last_id":"a","last_id":"b"})"), "json decode: *"},
      {hex_of(R"({"sort":"newest","last_sort_value":1,"last_id":"a"})"), "json decode: unknown variant `newest`*"},
      {hex_of(R"(["priority_desc",1])"), "json decode: invalid length 2, expected struct Cursor with 3 elements"},
  };
  for (const auto& c : cases) {
    auto r = decode_cursor(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error().kind, ActionError::Kind::InvalidCursor) << c.text;
    if (c.message.ends_with('*')) {
      EXPECT_TRUE(r.error().message.starts_with(c.message.substr(0, c.message.size() - 1)))
          << c.text << ": " << r.error().message;
      // Matching the prefix is not enough: some detail has to follow it, though its wording is
      // left open.
      EXPECT_GT(r.error().message.size(), c.message.size() - 1) << c.text;
    } else {
      EXPECT_EQ(r.error().message, c.message) << c.text;
    }
  }
}

TEST(Cursor, Utf8FaultsAreFoundWhereTheyStand) {
  EXPECT_EQ(utf8_fault("été €𝄞"), "");
  EXPECT_EQ(utf8_fault("ab\xC0\x80"), "invalid utf-8 sequence of 1 bytes from index 2");   // overlong
  EXPECT_EQ(utf8_fault("\xED\xA0\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // surrogate
  // E2 announces three bytes and 82 is a valid second one, so the fault covers those two bytes and
  // stops before the z.
  EXPECT_EQ(utf8_fault("a\xE2\x82z"), "invalid utf-8 sequence of 2 bytes from index 1");
  EXPECT_EQ(utf8_fault("\xF4\x90\x80\x80"), "invalid utf-8 sequence of 1 bytes from index 0");  // above U+10FFFF
}

TEST(Listing, PageSizeDefaultsCapsAndNeverReachesZero) {
  EXPECT_EQ(page_size(std::nullopt), 50u);
  EXPECT_EQ(page_size(0u), 1u);
  EXPECT_EQ(page_size(1u), 1u);
  EXPECT_EQ(page_size(200u), 200u);
  EXPECT_EQ(page_size(201u), 200u);
  EXPECT_EQ(page_size(UINT32_MAX), 200u);
}

TEST(Listing, PriorityRanksPutTheMostUrgentFirst) {
  EXPECT_EQ(priority_rank(ActionPriority::Critical), 1);
  EXPECT_EQ(priority_rank(ActionPriority::High), 2);
  EXPECT_EQ(priority_rank(ActionPriority::Medium), 3);
  EXPECT_EQ(priority_rank(ActionPriority::Low), 4);
}

}  // namespace
}  // namespace vx::plan_action
