// The shared checks of the spreadsheet store and the JSON forms of its argument records.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "celva/checks.hpp"
#include "db/errors.hpp"
#include "format_at.hpp"

namespace vx::celva {
namespace {

// Runs the store's validators directly, without a database, and decodes JSON into its argument
// records. Accepted values sit beside near misses, and most refusals are compared with the full
// message, so rewording a message in the checks breaks these tests. Several cases fix an order or
// a unit: which faulty field is reported first, and that name lengths are measured in bytes.
TEST(CelvaChecks, DataTypesAreExact) {
  for (const char* ok : {"text", "number", "date", "boolean", "formula"})
    EXPECT_TRUE(validate_cell_data_type(ok)) << ok;
  // A different case, a leading space and an empty string are all refused: the type is neither
  // trimmed nor lowered first.
  for (const char* bad : {"Text", " text", "", "texte"}) {
    auto r = validate_cell_data_type(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message,
              std::string("invalid data_type '") + bad + "' (allowed: text, number, date, boolean, formula)");
  }
}

TEST(CelvaChecks, HexFieldNamesItsField) {
  EXPECT_TRUE(validate_hex_field("#A1b2C3", "color_hex"));
  // Each value misses in one way: five digits, no `#`, a trailing space, a letter beyond f, and
  // the three-digit short form.
  for (const char* bad : {"#abcde", "a1b2c3f", "#a1b2c3 ", "#a1b2g3", "#abc"}) {
    auto r = validate_hex_field(bad, "bg_color_hex");
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, std::string("bg_color_hex must match ^#[0-9a-fA-F]{6}$ (got ") + bad + ")");
  }
}

TEST(CelvaChecks, SettingKeys) {
  EXPECT_TRUE(validate_setting_key("a"));
  // Forty characters is the longest key allowed. The list below tries 0 and 41, then a capital, a
  // hyphen and a digit.
  EXPECT_TRUE(validate_setting_key(std::string(40, '_')));
  for (const std::string& bad :
       {std::string(), std::string(41, 'a'), std::string("Charts"), std::string("a-b"), std::string("a1")}) {
    auto r = validate_setting_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().message, "setting key must match ^[a-z_]{1,40}$");
  }
}

TEST(CelvaChecks, MetadataFailsOnTheFirstFieldInOrder) {
  // Starts from a record with no formatting set and applies one case's changes, so a failure can
  // come only from the fields that case names.
  auto with = [](auto set) {
    CellMetadata m = format_at("s", 0, 0);
    set(m);
    return m;
  };
  struct Case {
    CellMetadata m;
    std::string message;  // empty: passes
  };
  const std::vector<Case> cases = {
      {with([](CellMetadata& m) {
         // Two fields are wrong here, and `color_id` must be the one reported because it is
         // checked before `font_weight`.
         m.color_id = 9;
         m.font_weight = "heavy";
       }),
       "color_id must be in 1..=8 (got 9)"},
      {with([](CellMetadata& m) { m.bg_color_id = 0; }), "bg_color_id must be in 1..=8 (got 0)"},
      {with([](CellMetadata& m) {
         // Both colours are malformed, and the text colour is reported before the background.
         m.color_hex = "#12345";
         m.bg_color_hex = "x";
       }),
       "color_hex must match ^#[0-9a-fA-F]{6}$ (got #12345)"},
      {with([](CellMetadata& m) { m.bg_color_hex = "x"; }), "bg_color_hex must match ^#[0-9a-fA-F]{6}$ (got x)"},
      {with([](CellMetadata& m) { m.font_weight = "Bold"; }), "font_weight must be normal|bold (got 'Bold')"},
      {with([](CellMetadata& m) { m.font_weight = ""; }), "font_weight must be normal|bold (got '')"},
      {with([](CellMetadata& m) { m.font_style = "oblique"; }), "font_style must be normal|italic (got 'oblique')"},
      {with([](CellMetadata& m) { m.text_align = "justify"; }), "text_align must be left|center|right (got 'justify')"},
      {with([](CellMetadata& m) { m.number_format = "money"; }),
       "number_format must be general|number|currency|percent|date (got 'money')"},
      {with([](CellMetadata& m) {
         // Uses both ends of the 1 to 8 range. `bg_color_hex` stays unset, showing that an absent
         // field passes.
         m.color_id = 8;
         m.bg_color_id = 1;
         m.color_hex = "#ffffff";
         m.font_weight = "bold";
         m.font_style = "italic";
         m.text_align = "center";
         m.number_format = "percent";
       }),
       ""},
  };
  for (const auto& c : cases) {
    auto r = validate_cell_metadata(c.m);
    if (c.message.empty()) {
      EXPECT_TRUE(r) << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.message;
      EXPECT_EQ(r.error(), StoreError::invalid_input(c.message));
    }
  }
}

TEST(CelvaChecks, NamesAreTrimmedAndCountedInBytes) {
  // U+3000, the ideographic space, is trimmed as well as the ASCII spaces.
  EXPECT_EQ(*checked_spreadsheet_name("  Budget\u3000"), "Budget");
  EXPECT_EQ(checked_spreadsheet_name(" \t\u00a0 ").error().message, "name must not be empty");
  std::string two_byte;
  // 101 letters of two bytes each make 202 bytes, over the limit of 200 although there are far
  // fewer characters.
  for (int i = 0; i < 101; ++i) two_byte += "é";
  EXPECT_EQ(checked_spreadsheet_name(two_byte).error().message, "name too long (max 200)");
  EXPECT_TRUE(checked_spreadsheet_name(std::string(200, 'a')));
  EXPECT_TRUE(checked_sheet_name(std::string(100, 'a')));
  EXPECT_EQ(checked_sheet_name(std::string(101, 'a')).error().message, "sheet name too long (max 100)");
  EXPECT_EQ(checked_sheet_name("").error().message, "sheet name must not be empty");
}

TEST(CelvaRecords, CellInputAndRangeForms) {
  auto input = [](const char* text) { return decode_json<CellInput>(*parse_json(text)); };
  // A missing value decodes as absent and a missing type as "text".
  EXPECT_EQ(*input(R"({"row":1,"col":2})"), (CellInput{1, 2, std::nullopt, "text"}));
  // The array form is positional: row, column, value, type, with the last two optional.
  EXPECT_EQ(*input("[1,2]"), (CellInput{1, 2, std::nullopt, "text"}));
  EXPECT_EQ(*input(R"([1,2,"x","number"])"), (CellInput{1, 2, "x", "number"}));
  // An explicit null value means the same as leaving it out, and unknown keys are ignored.
  EXPECT_EQ(*input(R"({"row":1,"col":2,"value":null,"extra":[1]})"), (CellInput{1, 2, std::nullopt, "text"}));
  // Refused in turn: too few elements, too many, a numeric value, a null type (unlike a null
  // value), a fractional row, and a repeated key.
  for (const char* bad :
       {"[1]", R"([1,2,"x","text",5])", R"({"row":1,"col":2,"value":3})", R"({"row":1,"col":2,"data_type":null})",
        R"({"row":1.5,"col":2})", R"({"row":1,"row":1,"col":2})"}) {
    auto parsed = parse_json(bad);
    if (!parsed) continue;  // a duplicate key is already refused by the reader
    EXPECT_FALSE(decode_json<CellInput>(*parsed)) << bad;
  }
  // All four bounds are required: `col_to` is missing here and gets no default.
  EXPECT_FALSE(decode_json<CellRange>(*parse_json(R"({"row_from":0,"row_to":1,"col_from":0})")));
  EXPECT_EQ(*decode_json<CellRange>(*parse_json(R"({"row_from":0,"row_to":1,"col_from":0,"col_to":2,"x":1})")),
            (CellRange{0, 1, 0, 2}));
}

}  // namespace
}  // namespace vx::celva
