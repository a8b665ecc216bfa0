// Rows read by a declared shape: each column to its member, by the member's type.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db_test_util.hpp"

namespace vx {
namespace {

// Runs literal SELECTs on a fresh in-memory database and compares the record, or the refusal, that
// each row gives. Records are read in two ways: by a bare list of members, where the SELECT must
// supply its columns in the same order, or by a row shape constant, which also writes the SELECT
// list it is read by. Custom readers receive the row reader and a column index, and refuse a value
// by calling fail on that reader, which turns the whole read into an error. A query for one row
// yields an expected holding an optional, so the tests check both layers before dereferencing
// twice.
struct Shaped {
  std::string name;
  std::optional<std::string> note;
  // Starts at -1, a count no case expects, so a 0 that was read differs from a column that was
  // skipped.
  std::int64_t count = -1;
  std::optional<std::int64_t> limit;
  bool flag = false;
  // No column is mapped here; the tests expect the initializer to survive the read.
  std::string untouched = "default";
};

// The order of the members is the order of the columns: name reads index 0 and flag index 4.
// Moving one means reordering every SELECT that uses this function.
std::expected<Shaped, AppError> shaped(const db::Row& row) {
  return db::read_row(row, &Shaped::name, &Shaped::note, &Shaped::count, &Shaped::limit, &Shaped::flag);
}

TEST(RowShape, EachColumnGoesToItsMemberByType) {
  auto c = test::memory_db();
  struct Case {
    const char* sql;
    Shaped want;
  };
  // The second and third rows separate NULL from zero: a NULL limit is nullopt, while 0 is a value
  // that is present. The 7 shows that a flag is not limited to 1 for true.
  const Case cases[] = {
      {"SELECT 'Été', 'n', 3, 9, 1", {"Été", "n", 3, 9, true, "default"}},
      {"SELECT '', NULL, 0, NULL, 0", {"", std::nullopt, 0, std::nullopt, false, "default"}},
      {"SELECT 'x', 'y', -5, 0, 7", {"x", "y", -5, 0, true, "default"}},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto r = c.query_one(k.sql, {}, shaped);
    // The streamed text is evaluated only when the check fails, and it asks r first because
    // error() may be called only on a failed result.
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
  // One wrong column per statement: NULL for a plain string, text for an integer, and an integer
  // for an optional string. The last shows that optional admits NULL, not another storage class.
  for (const char* sql : {"SELECT NULL, 'n', 3, 9, 1", "SELECT 'a', 'n', 'trois', 9, 1", "SELECT 'a', 5, 3, 9, 1"}) {
    SCOPED_TRACE(sql);
    auto r = c.query_one(sql, {}, shaped);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Db);
  }
}

// The same columns in place: what the row holds, valid until the next step, refused alike.
struct Viewed {
  std::string_view name;
  std::optional<std::string_view> note;
};

TEST(RowShape, TextsReadInPlaceAsTheyWouldBeCopied) {
  auto c = test::memory_db();
  const auto shape = db::row_shape<Viewed>(db::col("name", &Viewed::name), db::col("note", &Viewed::note));
  struct Case {
    const char* sql;
    // Two layers of optional: an empty outer one means the row is refused, while an empty inner
    // one is a NULL note that was accepted.
    std::optional<std::pair<std::string, std::optional<std::string>>> want;  // none: refused
  };
  // The blob in the last case is refused although its bytes could be viewed as characters: the
  // storage class decides, not the content.
  const Case cases[] = {
      {"SELECT 'Été' AS name, 'n' AS note", {{"Été", "n"}}},  {"SELECT '' AS name, NULL AS note", {{"", std::nullopt}}},
      {"SELECT NULL AS name, 'n' AS note", std::nullopt},     {"SELECT 'a' AS name, 5 AS note", std::nullopt},
      {"SELECT x'6869' AS name, NULL AS note", std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.sql);
    auto r = c.query_one(
        k.sql, {}, [&](const db::Row& row) -> Expected<std::pair<std::string, std::optional<std::string>>, AppError> {
          // On a refusal this returns the error from the lambda, so the lambda spells out its
          // return type: both the error and the pair below must convert to it.
          VX_TRY(Viewed v, shape.read(row));
          // The views are copied into owned strings here, inside the row function, since they do
          // not outlive the current row.
          return std::pair{std::string(v.name), v.note ? std::optional<std::string>(*v.note) : std::nullopt};
        });
    if (!k.want) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().kind, AppError::Kind::Db);
      // A refused result holds no value, so the dereferences below must not be reached.
      continue;
    }
    ASSERT_TRUE(r && *r) << (r ? "no row" : r.error().message);
    EXPECT_EQ(**r, *k.want);
  }
}

// The order of the enumerators matches the texts array below: Soft is 0 and "soft", Loud is 1 and
// "loud".
enum class Tone { Soft, Loud };

struct Voiced : Shaped {
  Tone tone = Tone::Soft;
  Tone echo = Tone::Soft;
};

}  // namespace

// A specialization has to be declared in a namespace enclosing its template, so the unnamed
// namespace is closed before it and reopened after. It must also come before the first read of a
// Tone column.
template <>
struct EnumTexts<Tone> {
  static constexpr std::array<std::string_view, 2> texts{"soft", "loud"};
};

namespace {

// Members of the base record, then two enumeration columns.
std::expected<Voiced, AppError> voiced(const db::Row& row) {
  // The record type is named explicitly because &Shaped::name is a pointer to a member of Shaped,
  // not of Voiced. The string given to each enum column is the name its refusal reports, which
  // tells tone and echo apart though they share a type.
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
  // Indexes count from 0, so tone is 2 and echo 3. 'LOUD' is refused because the texts are matched
  // with their case.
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
  // Here the unknown text at index 2 comes before the NULL at index 3, yet the NULL is reported.
  // Reading strictly left to right would give the unknown tone instead.
  auto late = c.query_one("SELECT 'a', 4, 'shrill', NULL", {}, voiced);
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message.find("unknown"), std::string::npos) << late.error().message;
}

// ---- a shape declared once: its SELECT list and its reading ----------------------------------

struct Measured {
  std::string id;
  double weight = -1;
  std::optional<double> spread;
  db::Blob data;
  Tone tone = Tone::Soft;
  std::int64_t doubled = 0;
  std::string untouched = "default";
};

// Calling fail does not leave the function: -1 still returns -2, but the read ends as an error and
// the value is not seen. A stored 21 gives 42.
std::int64_t twice(db::RowReader& r, int i) {
  const std::int64_t v = r.int64(i);
  if (v < 0) r.fail(AppError::db("negative"));
  return v * 2;
}

// This order fixes both the SELECT list and the index each member is read from. The computed
// column needs its AS, since that alias is the label it is known by.
inline const auto kMeasured = db::row_shape<Measured>(
    db::col("id", &Measured::id), db::col("weight", &Measured::weight), db::col("spread", &Measured::spread),
    db::col("data", &Measured::data), db::enum_col("tone", &Measured::tone, "tone"),
    db::col("coalesce(n, 0) AS doubled", &Measured::doubled, twice));

TEST(RowShape, TheDeclaredListIsTheOneTheRowIsReadBy) {
  EXPECT_EQ(kMeasured.size(), 6);
  EXPECT_EQ(kMeasured.list(), "id, weight, spread, data, tone, coalesce(n, 0) AS doubled");
  // The prefix goes before plain column names only; an expression is kept as written, so any
  // qualifier it needs must be written into it.
  EXPECT_EQ(kMeasured.list("m"), "m.id, m.weight, m.spread, m.data, m.tone, coalesce(n, 0) AS doubled");
  // The label is what follows AS, in either case, or the column name without its table prefix.
  EXPECT_EQ(db::detail::column_label("coalesce(n, 0) as doubled"), "doubled");
  EXPECT_EQ(db::detail::column_label("m.id"), "id");

  auto c = test::memory_db();
  ASSERT_TRUE(
      c.execute_batch("CREATE TABLE m (id TEXT, weight REAL, spread REAL, data BLOB, tone TEXT, n INTEGER);"
                      "INSERT INTO m VALUES ('a', 2.5, NULL, x'0102', 'loud', 21), ('b', 3, 0.5, x'', 'soft', NULL);"));
  // The extra column follows the shape's six, at index 6, to show that a statement may select more
  // than the shape reads.
  const std::string sql = fmt::format("SELECT {}, 'after' AS tail FROM m ORDER BY id", kMeasured.list("m"));
  std::vector<std::string> tails;
  auto listed = c.query_all(sql, {}, [&](const db::Row& row) {
    // The size of the shape is also the index of the first column after it, so this keeps working
    // when the shape gains a column.
    tails.push_back(row.text(kMeasured.size()));
    return kMeasured.read(row);
  });
  ASSERT_TRUE(listed) << listed.error().message;
  const std::vector<Measured>& rows = *listed;
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].weight, 2.5);
  EXPECT_EQ(rows[0].spread, std::nullopt);
  EXPECT_EQ(rows[0].data, (db::Blob{1, 2}));
  EXPECT_EQ(rows[0].tone, Tone::Loud);
  EXPECT_EQ(rows[0].doubled, 42);
  EXPECT_EQ(rows[1].weight, 3.0);  // an INTEGER where a REAL is read
  EXPECT_EQ(rows[1].spread, 0.5);
  EXPECT_EQ(rows[1].doubled, 0);
  EXPECT_EQ(rows[1].untouched, "default");
  EXPECT_EQ(tails, (std::vector<std::string>{"after", "after"}));

  // The shape is itself the row function of a query.
  auto direct = c.query_all(fmt::format("SELECT {} FROM m ORDER BY id", kMeasured.list()), {}, kMeasured);
  ASSERT_TRUE(direct) << direct.error().message;
  ASSERT_EQ(direct->size(), 2u);
  EXPECT_EQ((*direct)[1].spread, 0.5);
}

TEST(RowShape, ARefusalOfTheDeclaredShapeIsTheError) {
  auto c = test::memory_db();
  // Each statement spoils one value: text as weight, text as data, a negative number refused by
  // twice, and an unknown tone. The aliases are the shape's own labels, in order, so the refusal
  // comes from the value and not from the column names.
  const char* refused[] = {
      "SELECT 'a' AS id, 'heavy' AS weight, NULL AS spread, x'' AS data, 'soft' AS tone, 1 AS doubled",
      "SELECT 'a' AS id, 1.0 AS weight, NULL AS spread, 'text' AS data, 'soft' AS tone, 1 AS doubled",
      "SELECT 'a' AS id, 1.0 AS weight, NULL AS spread, x'' AS data, 'soft' AS tone, -1 AS doubled",
      "SELECT 'a' AS id, 1.0 AS weight, NULL AS spread, x'' AS data, 'shrill' AS tone, 1 AS doubled",
  };
  for (const char* sql : refused) {
    SCOPED_TRACE(sql);
    auto r = c.query_one(sql, {}, [](const db::Row& row) { return kMeasured.read(row); });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, AppError::Kind::Db);
  }
}

// A member of a type no column reads as (a fixed-size id) has only its own reader, which may
// refuse the stored value.
struct Keyed {
  std::array<std::uint8_t, 4> key{};
  std::string name;
};

// The length is judged only if the blob itself was read, so an earlier failure keeps its own
// message. The second check keeps a blob of another length from being copied: two bytes give "key
// of 2 bytes" and leave the array zeroed.
std::array<std::uint8_t, 4> four_bytes(db::RowReader& r, int i) {
  std::array<std::uint8_t, 4> out{};
  const db::Blob b = r.blob(i);
  if (r.ok() && b.size() != out.size()) r.fail(AppError::db(fmt::format("key of {} bytes", b.size())));
  if (r.ok()) std::copy(b.begin(), b.end(), out.begin());
  return out;
}

inline const auto kKeyed = db::row_shape<Keyed>(db::col("key", &Keyed::key, four_bytes), db::col("name", &Keyed::name));

TEST(RowShape, AMemberOfAnotherTypeIsReadByItsOwnReader) {
  auto c = test::memory_db();
  auto read = [](const db::Row& row) { return kKeyed.read(row); };
  auto r = c.query_one("SELECT x'01020304' AS key, 'n' AS name", {}, read);
  ASSERT_TRUE(r && *r) << (r ? "no row" : r.error().message);
  EXPECT_EQ((*r)->key, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
  EXPECT_EQ((*r)->name, "n");
  // The reader's refusal is the error, ahead of a later column's.
  auto refused = c.query_one("SELECT x'0102' AS key, NULL AS name", {}, read);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "key of 2 bytes");
}

// A member of a type the shape does not read itself goes through a reader of its own, which may
// refuse the row.
struct Tagged {
  std::string id;
  std::vector<std::string> tags;
  Tone tone = Tone::Soft;
};

// Splits on commas and refuses empty tags. For "x,yz" it takes "x" from 0 to 1, then "yz" from 2
// to 4, and stops at 5. Empty text and a trailing comma are refused too, since the loop still runs
// once when from equals the size.
std::vector<std::string> comma_tags(db::RowReader& r, int i) {
  std::vector<std::string> out;
  const std::string text = r.text(i);
  std::size_t from = 0;
  // Testing ok first skips the split when this or an earlier column has already failed, and ends
  // it at the first empty tag.
  while (r.ok() && from <= text.size()) {
    // With no comma left, find returns npos; min turns that into the end of the text, so the last
    // tag is taken the same way.
    const std::size_t comma = std::min(text.find(',', from), text.size());
    if (comma == from) r.fail(AppError::db(fmt::format("empty tag at index: {}", i)));
    else out.push_back(text.substr(from, comma - from));
    from = comma + 1;
  }
  return out;
}

// Refuses no text: NULL compares unequal to "loud" and becomes Soft, as does an unknown word,
// unlike a column declared with enum_col.
Tone lenient_tone(db::RowReader& r, int i) { return r.opt_text(i) == "loud" ? Tone::Loud : Tone::Soft; }

inline const auto kTagged =
    db::row_shape<Tagged>(db::col("id", &Tagged::id), db::col("tags", &Tagged::tags, comma_tags),
                          db::col("tone", &Tagged::tone, lenient_tone));

TEST(RowShape, AMemberOfItsOwnTypeIsReadByItsReader) {
  auto c = test::memory_db();
  auto read = [&](const char* sql) {
    return c.query_one(sql, {}, [](const db::Row& row) { return kTagged.read(row); });
  };
  auto ok = read("SELECT 'a' AS id, 'x,yz' AS tags, 'loud' AS tone");
  ASSERT_TRUE(ok && *ok) << (ok ? "no row" : ok.error().message);
  EXPECT_EQ((*ok)->tags, (std::vector<std::string>{"x", "yz"}));
  EXPECT_EQ((*ok)->tone, Tone::Loud);
  auto lenient = read("SELECT 'a' AS id, 'x' AS tags, NULL AS tone");
  ASSERT_TRUE(lenient && *lenient) << (lenient ? "no row" : lenient.error().message);
  EXPECT_EQ((*lenient)->tone, Tone::Soft);

  struct Case {
    const char* sql;
    const char* message;
  };
  const Case refused[] = {
      {"SELECT 'a' AS id, 'x,,y' AS tags, 'loud' AS tone", "empty tag at index: 1"},
      // The first refusal wins: the id's storage class before the reader's own.
      {"SELECT 5 AS id, ',' AS tags, 'loud' AS tone", "Invalid column type Integer at index: 0"},
  };
  for (const auto& k : refused) {
    SCOPED_TRACE(k.sql);
    auto e = read(k.sql);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().kind, AppError::Kind::Db);
    // Looks for the expected text inside the message, so wording around it does not matter.
    EXPECT_NE(e.error().message.find(k.message), std::string::npos) << e.error().message;
  }
}

#if defined(VALTRIX_ASSERTS) && VALTRIX_ASSERTS
// A statement whose columns are not the shape's (written by hand, or reordered) stops where
// asserts are on, instead of reading one column into another's member.
TEST(RowShapeDeathTest, AStatementThatIsNotTheShapesStops) {
  // The threadsafe style runs the test binary again for the child process instead of continuing
  // from a bare fork.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto c = test::memory_db();
  // The first two columns are swapped against the shape. The last argument is a pattern looked for
  // in what the dying process writes to stderr.
  EXPECT_DEATH(
      (void)c.query_one("SELECT 1.0 AS weight, 'a' AS id, NULL AS spread, x'' AS data, 'soft' AS tone, 1 AS doubled",
                        {}, [](const db::Row& row) { return kMeasured.read(row); }),
      "column_named");
}
#endif

}  // namespace
}  // namespace vx
