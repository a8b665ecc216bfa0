// Rows read by a declared shape: each column to its member, by the member's type.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace
}  // namespace vx
