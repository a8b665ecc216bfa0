// Rows read by a declared shape: each column to its member, by the member's type.

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "db/row_shape.hpp"
#include "db_test_util.hpp"

namespace vx {
namespace {

struct Shaped {
  std::string name;
  std::optional<std::string> note;
  std::int64_t count = -1;
  std::optional<std::int64_t> limit;
  bool flag = false;
  std::string untouched = "default";
};

std::expected<Shaped, AppError> shaped(const db::Row& row) {
  return db::read_row(row, &Shaped::name, &Shaped::note, &Shaped::count, &Shaped::limit, &Shaped::flag);
}

TEST(RowShape, EachColumnGoesToItsMemberByType) {
  auto c = test::memory_db();
  struct Case {
    const char* sql;
    Shaped want;
  };
  const Case cases[] = {
      {"SELECT 'Été', 'n', 3, 9, 1", {"Été", "n", 3, 9, true, "default"}},
      {"SELECT '', NULL, 0, NULL, 0", {"", std::nullopt, 0, std::nullopt, false, "default"}},
      {"SELECT 'x', 'y', -5, 0, 7", {"x", "y", -5, 0, true, "default"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto r = c.query_one(k.sql, {}, shaped);
    ASSERT_TRUE(r && *r) << (r ? "no row" : r.error().message);
    const Shaped& got = **r;
    EXPECT_EQ(got.name, k.want.name);
    EXPECT_EQ(got.note, k.want.note);
    EXPECT_EQ(got.count, k.want.count);
    EXPECT_EQ(got.limit, k.want.limit);
    EXPECT_EQ(got.flag, k.want.flag);
    EXPECT_EQ(got.untouched, k.want.untouched);
  }
}

TEST(RowShape, AColumnOfTheWrongTypeIsTheError) {
  auto c = test::memory_db();
  for (const char* sql : {"SELECT NULL, 'n', 3, 9, 1", "SELECT 'a', 'n', 'trois', 9, 1", "SELECT 'a', 5, 3, 9, 1"}) {
    SCOPED_TRACE(sql);
    auto r = c.query_one(sql, {}, shaped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Db);
  }
}

enum class Tone { Soft, Loud };

struct Voiced : Shaped {
  Tone tone = Tone::Soft;
  Tone echo = Tone::Soft;
};

}  // namespace

template <>
struct EnumTexts<Tone> {
  static constexpr std::array<std::string_view, 2> texts{"soft", "loud"};
};

namespace {

// Members of the base record, then two enumeration columns.
std::expected<Voiced, AppError> voiced(const db::Row& row) {
  return db::read_columns<Voiced>(row, &Shaped::name, &Shaped::count, db::enum_column(&Voiced::tone, "tone"),
                                  db::enum_column(&Voiced::echo, "echo"));
}

TEST(RowShape, EnumerationColumnsAndBaseMembers) {
  auto c = test::memory_db();
  auto r = c.query_one("SELECT 'a', 4, 'loud', 'soft'", {}, voiced);
  ASSERT_TRUE(r && *r) << (r ? "no row" : r.error().message);
  EXPECT_EQ((*r)->name, "a");
  EXPECT_EQ((*r)->count, 4);
  EXPECT_EQ((*r)->tone, Tone::Loud);
  EXPECT_EQ((*r)->echo, Tone::Soft);
  EXPECT_EQ((*r)->untouched, "default");

  // An unknown text names its column; the first such column wins, and a column of the wrong
  // storage class anywhere in the row wins over both.
  struct Case {
    const char* sql;
    const char* message;
  };
  const Case refused[] = {
      {"SELECT 'a', 4, 'shrill', 'soft'", "Conversion error from type Text at index: 2, unknown tone 'shrill'"},
      {"SELECT 'a', 4, 'soft', 'LOUD'", "Conversion error from type Text at index: 3, unknown echo 'LOUD'"},
      {"SELECT 'a', 4, 'x', 'y'", "Conversion error from type Text at index: 2, unknown tone 'x'"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.sql);
    auto e = c.query_one(k.sql, {}, voiced);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, AppError::Kind::Db);
    EXPECT_EQ(e.error().message, k.message);
  }
  auto storage = c.query_one("SELECT 'a', 'four', 'shrill', 'soft'", {}, voiced);
  ASSERT_FALSE(storage);
  EXPECT_EQ(storage.error().kind, AppError::Kind::Db);
  EXPECT_EQ(storage.error().message.find("unknown"), std::string::npos) << storage.error().message;
  auto late = c.query_one("SELECT 'a', 4, 'shrill', NULL", {}, voiced);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message.find("unknown"), std::string::npos) << late.error().message;
}

}  // namespace
}  // namespace vx
