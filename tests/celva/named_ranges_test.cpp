// Named ranges: the name and reference rules as tables, and the store operations behind the
// named-range commands.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "celva_fixture.hpp"

namespace vx::celva::test {
namespace {

// The tests pin the rules for named ranges on two levels. Tables of texts first run through the
// name and reference validators, where a whole error is compared and an empty expected error means
// the text must pass. A fixture then gives each store test a new spreadsheet and its first sheet,
// and the tests create, resolve, list, patch and delete ranges on them. Many expected errors come
// from input with more than one fault, so they also fix which check runs first.
struct CheckCase {
  std::string text;
  std::string error;  // empty: passes
};

TEST(CelvaNamedRangeChecks, Names) {
  // Each "é" is two bytes in UTF-8, so this is 60 characters but 120 bytes. The "too long" error
  // expected for it shows that the limit of 100 counts bytes, and that length is checked before
  // the first character.
  std::string e60;
  for (int i = 0; i < 60; ++i) e60 += "é";
  // Outer blanks are trimmed before the checks, so " true " is reported as 'true'. Reserved words
  // match in any case but only as the whole name: "Sum" is refused, "SUMS" passes. A name shaped
  // like a cell, such as "A1", is allowed.
  const std::vector<CheckCase> cases = {
      {" \tRevenue_2026 ", ""},
      {"   ", "name must not be empty"},
      {std::string(100, 'a'), ""},
      {std::string(101, 'a'), "name too long (max 100)"},
      {e60, "name too long (max 100)"},
      {"2026_total", "name must start with a letter or '_' (got '2')"},
      {"été", "name must start with a letter or '_' (got 'é')"},
      {"_", ""},
      {"total-net", "name must contain only [A-Za-z0-9_] (invalid char '-')"},
      {"totalé", "name must contain only [A-Za-z0-9_] (invalid char 'é')"},
      {"sum", "name 'sum' is reserved (formula function or boolean)"},
      {"Sum", "name 'Sum' is reserved (formula function or boolean)"},
      {" true ", "name 'true' is reserved (formula function or boolean)"},
      {"file", "name 'file' is reserved (formula function or boolean)"},
      {"SUMS", ""},
      {"TRUE_1", ""},
      {"A1", ""},
      {"a1", ""},
  };
  for (const auto& c : cases) {
    auto r = validate_named_range_name(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      // The assertion leaves the test here because reading the error on the next line needs a
      // failed result.
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), invalid(c.error)) << c.text;
    }
  }
}

TEST(CelvaNamedRangeChecks, References) {
  // Only the outer blanks are trimmed, so "A1 : B2" fails on its first half, 'A1 ' with the space.
  // Columns are not held to the sheet's width: XFE is column 16385 and passes. Rows stop at
  // 4294967295, the largest 32-bit unsigned value. Reversed corners, leading zeros and a plus sign
  // pass.
  const std::vector<CheckCase> cases = {
      {" A1:C10 ", ""},
      {"B2:A1", ""},
      {"aa1:zz99", ""},
      {"XFE1:XFE2", ""},
      {"A1", ""},
      {"A+1", ""},
      {"A007", ""},
      {"A4294967295", ""},
      {"", "range_ref must not be empty"},
      {"Sheet1!A1", "multi-sheet ref 'Sheet!A1' not supported V1"},
      {"A1:B2:C3", "range_ref invalid (expected 'A1' or 'A1:Z99')"},
      {"A0", "range_ref invalid cell ref 'A0'"},
      {"1A", "range_ref invalid cell ref '1A'"},
      {"A", "range_ref invalid cell ref 'A'"},
      {"A-1", "range_ref invalid cell ref 'A-1'"},
      {"A1.5", "range_ref invalid cell ref 'A1.5'"},
      {"A4294967296", "range_ref invalid cell ref 'A4294967296'"},
      {"A1 : B2", "range_ref invalid cell ref 'A1 '"},
      {":", "range_ref invalid cell ref ''"},
      {"A1:", "range_ref invalid cell ref ''"},
  };
  for (const auto& c : cases) {
    auto r = validate_range_ref(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error(), invalid(c.error)) << c.text;
    }
  }
}

class CelvaNamedRanges : public CelvaStoreTest {
 protected:
  // A failed create is recorded without stopping the test, and the caller gets an empty
  // NamedRange.
  NamedRange make(const std::string& name, std::optional<std::string> sheet_id = std::nullopt,
                  std::optional<std::string> description = std::nullopt) {
    auto r = create_named_range(conn(), {book.id, std::move(sheet_id), name, "A1:B2", std::move(description)});
    EXPECT_TRUE(r) << name << ": " << (r ? "" : r.error().message);
    return r ? *r : NamedRange{};
  }
  void SetUp() override {
    book = make_spreadsheet();
    sheet = first_sheet(book);
  }
  Spreadsheet book;
  Sheet sheet;
};

// Uniqueness covers the whole spreadsheet whatever sheet a range is tied to, and it is
// case-sensitive: "total" may sit beside "Total", but a second "Total" on another sheet is
// refused.
TEST_F(CelvaNamedRanges, NamesAreUniqueByteForByte) {
  Sheet second = add_sheet(book, "Deux");
  make("Total", sheet.id);
  make("total");
  auto twice = create_named_range(conn(), {book.id, second.id, "Total", "C3", std::nullopt});
  EXPECT_EQ(twice.error(), invalid("name 'Total' already exists in this spreadsheet"));
  Spreadsheet other = make_spreadsheet("Autre");
  EXPECT_TRUE(create_named_range(conn(), {other.id, std::nullopt, "Total", "A1", std::nullopt}));

  // These calls fix the order of checks: the name rules, then an empty spreadsheet id, then the
  // spreadsheet lookup, then the sheet lookup.
  EXPECT_EQ(create_named_range(conn(), {"", std::nullopt, "sum", "A1", std::nullopt}).error(),
            invalid("name 'sum' is reserved (formula function or boolean)"));
  EXPECT_EQ(create_named_range(conn(), {"", std::nullopt, "ok", "A1", std::nullopt}).error(),
            invalid("empty spreadsheet_id"));
  EXPECT_EQ(create_named_range(conn(), {"absent", std::nullopt, "ok", "A1", std::nullopt}).error(),
            not_found("spreadsheet absent"));
  // The sheet exists but belongs to another spreadsheet, which must read the same as a missing
  // sheet.
  EXPECT_EQ(create_named_range(conn(), {book.id, first_sheet(other).id, "ok", "A1", std::nullopt}).error(),
            not_found("sheet " + first_sheet(other).id));
  // An empty sheet id is looked up and not found; only nullopt means the range has no sheet.
  EXPECT_EQ(create_named_range(conn(), {book.id, "", "ok", "A1", std::nullopt}).error(), not_found("sheet "));
}

TEST_F(CelvaNamedRanges, TrimListResolveUpdateDelete) {
  NamedRange ventes = make(" Ventes ", std::nullopt, "");
  EXPECT_EQ(ventes.name, "Ventes");
  EXPECT_EQ(ventes.description, "") << "an empty description stays empty";
  EXPECT_EQ(*resolve_named_range(conn(), book.id, "Ventes"), "A1:B2");
  // Unlike create, resolve does not trim. The star unwraps a successful result, and the false
  // value is the empty optional inside it, so an unknown name is not an error.
  EXPECT_FALSE(*resolve_named_range(conn(), book.id, " Ventes "));
  EXPECT_FALSE(*resolve_named_range(conn(), book.id, "ventes"));
  EXPECT_FALSE(*resolve_named_range(conn(), "", "Ventes"));

  for (const char* n : {"b", "B", "_x", "A"}) make(n);
  std::vector<std::string> names;
  auto listed = list_named_ranges(conn(), book.id);
  ASSERT_TRUE(listed);
  for (const auto& r : *listed) names.push_back(r.name);
  // The order is by byte: capitals come first, then '_' (0x5F), then small letters.
  EXPECT_EQ(names, (std::vector<std::string>{"A", "B", "Ventes", "_x", "b"}));
  EXPECT_TRUE(list_named_ranges(conn(), "absent")->empty());
  EXPECT_EQ(list_named_ranges(conn(), "").error(), invalid("empty spreadsheet_id"));

  // An old stamp of 5 lets the test see the next write without waiting for the clock to move.
  exec("UPDATE celva_named_ranges SET updated_at = 5 WHERE id = :id", {{":id", ventes.id}});
  // An empty patch changes no field but still renews updated_at.
  auto stamped = update_named_range(conn(), ventes.id, NamedRangePatch{});
  ASSERT_TRUE(stamped);
  EXPECT_GT(stamped->updated_at, 5);
  EXPECT_EQ(stamped->description, "");
  EXPECT_EQ(stamped->created_at, ventes.created_at);
  // A patch field left out keeps its value, while clear() sets the description to null. The new
  // reference is trimmed before it is stored.
  auto cleared = update_named_range(conn(), ventes.id, {std::nullopt, " C3 ", Patch<std::string>::clear()});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->description);
  EXPECT_EQ(cleared->range_ref, "C3");
  EXPECT_EQ(update_named_range(conn(), ventes.id, {"A", std::nullopt, {}}).error(),
            invalid("name 'A' already exists in this spreadsheet"));
  // The reference is checked before the row is looked up, so the unknown id goes unreported here;
  // the next call shows it.
  EXPECT_EQ(update_named_range(conn(), "absente", {std::nullopt, "A1!B2", {}}).error(),
            invalid("multi-sheet ref 'Sheet!A1' not supported V1"));
  EXPECT_EQ(update_named_range(conn(), "absente", {}).error(), not_found("absente"));
  ASSERT_TRUE(delete_named_range(conn(), ventes.id));
  EXPECT_EQ(delete_named_range(conn(), ventes.id).error(), not_found(ventes.id));
}

// A range tied to a sheet goes with that sheet, while one created with no sheet id stays.
TEST_F(CelvaNamedRanges, ASheetDeleteKeepsSpreadsheetWideRanges) {
  Sheet second = add_sheet(book, "Deux");
  make("Local", second.id);
  make("Global");
  ASSERT_TRUE(delete_sheet(conn(), second.id));
  auto left = list_named_ranges(conn(), book.id);
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ(left->front().name, "Global");
  EXPECT_TRUE(*sheet_belongs_to_spreadsheet(conn(), sheet.id, book.id));
  EXPECT_FALSE(*sheet_belongs_to_spreadsheet(conn(), "", book.id));
}

}  // namespace
}  // namespace vx::celva::test
