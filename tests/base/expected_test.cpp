// vx::Expected meets the plain std::expected unchanged: made from it and from std::unexpected,
// turned back into it, moved, and compared either way round.

#include "base/expected.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

namespace vx {
namespace {

using S = std::string;

std::expected<int, S> plain(bool ok) {
  if (ok) return 7;
  return std::unexpected(S("plain refused"));
}

Expected<int, S> wrapped(bool ok) {
  if (!ok) return std::unexpected(S("wrapped refused"));
  return plain(true);  // a plain result converts on return
}

TEST(ExpectedTest, ConvertsBothWaysKeepingValueAndError) {
  Expected<int, S> from_plain = plain(false);
  ASSERT_FALSE(from_plain);
  EXPECT_EQ(from_plain.error(), "plain refused");
  EXPECT_EQ(wrapped(true).value(), 7);

  std::expected<int, S> back = wrapped(false);
  ASSERT_FALSE(back);
  EXPECT_EQ(back.error(), "wrapped refused");

  Expected<void, S> none;
  EXPECT_TRUE(none);
  Expected<void, S> refused = std::unexpected(S("non"));
  std::expected<void, S> refused_plain = refused;
  ASSERT_FALSE(refused_plain);
  EXPECT_EQ(refused_plain.error(), "non");

  // A bool result copied into a plain one keeps its value, not whether it has one.
  Expected<bool, S> no = false;
  std::expected<bool, S> copied = no;
  ASSERT_TRUE(copied);
  EXPECT_FALSE(*copied);
}

TEST(ExpectedTest, MovesAMoveOnlyValue) {
  Expected<std::unique_ptr<int>, S> r = std::make_unique<int>(3);
  Expected<std::unique_ptr<int>, S> moved = std::move(r);
  ASSERT_TRUE(moved);
  EXPECT_EQ(**moved, 3);
  moved = std::unexpected(S("gone"));
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error(), "gone");
  std::expected<std::unique_ptr<int>, S> plain_moved = Expected<std::unique_ptr<int>, S>(std::make_unique<int>(4));
  EXPECT_EQ(**plain_moved, 4);
}

TEST(ExpectedTest, ComparesAsResultsEitherWayRound) {
  const Expected<int, S> one = 1, other_one = 1, two = 2, refused = std::unexpected(S("x"));
  const std::expected<int, S> plain_one = 1;
  const Expected<long, S> long_one = 1L;
  const Expected<void, S> none, none_refused = std::unexpected(S("y"));
  const std::expected<void, S> plain_none;
  struct Case {
    const char* what;
    bool got, want;
  };
  const Case cases[] = {
      {"result == result", one == other_one, true},
      {"result == other value", one == two, false},
      {"value == refusal", one == refused, false},
      {"result == plain", one == plain_one, true},
      {"plain == result", plain_one == one, true},
      {"result == other value type", one == long_one, true},
      {"result == value", one == 1, true},
      {"value == result", 1 == one, true},
      {"refusal == value", refused == 1, false},
      {"refusal == its unexpected", refused == std::unexpected(S("x")), true},
      {"unexpected == refusal", std::unexpected(S("x")) == refused, true},
      {"refusal == other unexpected", refused == std::unexpected(S("z")), false},
      {"value == unexpected", one == std::unexpected(S("x")), false},
      {"void == void", none == none, true},
      {"void == void refusal", none == none_refused, false},
      {"void == plain void", none == plain_none, true},
      {"plain void == void", plain_none == none, true},
      {"void refusal == its unexpected", none_refused == std::unexpected(S("y")), true},
      {"result != refusal", one != refused, true},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

// The compiler's std::expected has no and_then/transform today. A later one's would answer a plain
// std::expected, which may be dropped again: wrap them in Expected before using them.
template <class R>
constexpr bool has_transform = requires(R r) { r.transform([](int v) { return v; }); };

TEST(ExpectedTest, HasNoMonadicMembersThatWouldReturnAPlainResult) {
  EXPECT_FALSE((has_transform<Expected<int, S>>))
      << "std::expected grew and_then/transform: make Expected's own return Expected";
}

}  // namespace
}  // namespace vx
