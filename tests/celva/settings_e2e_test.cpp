// Settings, formats, sheet dimensions and structural changes through the headless transport.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// The tests drive settings, cell formats, sheet size and structural changes through named commands
// with JSON arguments. Each test starts with a new spreadsheet and the id of its first sheet,
// which later calls use as their target. Two kinds of failure are told apart: arguments that
// cannot be decoded come back as a plain string, while rules broken in the store come back as an
// object with a kind and a message. Several cases send more than one fault to fix the order of the
// checks.
class CelvaShapeHeadless : public SharedScriboSession {
 protected:
  void SetUp() override {
    Json sp = s().ok("cmd_celva_create_spreadsheet", {{"input", {{"name", "Réglages"}}}});
    spreadsheet = sp["id"];
    // A new spreadsheet already has a sheet, so the first entry of the list can be taken at once.
    sheet = s().ok("cmd_celva_list_sheets", {{"spreadsheetId", spreadsheet}})[0]["id"];
  }
  // Returns the answer's value for success and failure alike: null when the setting was stored,
  // otherwise the error to compare.
  Json set_sheet(const std::string& key, const std::string& value) {
    auto r = s().call("cmd_celva_set_sheet_setting", {{"sheetId", sheet}, {"key", key}, {"valueJson", value}});
    return r.value;
  }
  std::string spreadsheet;
  std::string sheet;
};

TEST_F(CelvaShapeHeadless, SettingKeysAreCheckedBeforeTheSheet) {
  const Json bad = store_error("InvalidInput", "setting key must match ^[a-z_]{1,40}$");
  struct Case {
    std::string key;
    bool ok;
  };
  // The length limits are tried on both sides: 40 characters pass and 41 fail. Capitals, digits,
  // hyphens and the empty key are refused.
  const std::vector<Case> cases = {{"a", true},
                                   {std::string(40, '_'), true},
                                   {std::string(41, 'a'), false},
                                   {"Borders", false},
                                   {"col2", false},
                                   {"cond-format", false},
                                   {"", false}};
  for (const auto& c : cases) {
    // With a missing sheet, a valid key gets as far as the lookup and reports NotFound, while a
    // bad key stops earlier with its own error.
    auto r = s().call("cmd_celva_set_sheet_setting", {{"sheetId", "absente"}, {"key", c.key}, {"valueJson", "1"}});
    EXPECT_EQ(r.value, c.ok ? store_error("NotFound", "sheet absente") : bad) << c.key;
    // The same key is then tried on the real sheet, where a valid one is stored and answers null.
    EXPECT_TRUE(c.ok ? set_sheet(c.key, "1").is_null() : set_sheet(c.key, "1") == bad) << c.key;
  }
  // The key "X" is bad as well, so this error shows that the empty id is checked first.
  EXPECT_EQ(s().err("cmd_celva_set_sheet_setting", {{"sheetId", ""}, {"key", "X"}, {"valueJson", "1"}}),
            store_error("InvalidInput", "empty sheet_id"));
}

TEST_F(CelvaShapeHeadless, SettingValues) {
  // Exactly 2 MiB of valid JSON is stored; one byte more is refused by its size alone.
  std::string big = "\"" + std::string(2'097'150, 'x') + "\"";
  ASSERT_EQ(big.size(), 2'097'152u);
  EXPECT_TRUE(set_sheet("layout", big).is_null());
  // The added brace also breaks the JSON, yet the error is about size, so the length is checked
  // before the text is parsed.
  EXPECT_EQ(set_sheet("layout", big + "{"),
            store_error("InvalidInput", "setting value too large (2097153 bytes, max 2097152)"));
  // Any kind of JSON value is accepted, not just objects. All five go to the same key, and the
  // last is the one read back at the end of the test.
  for (const char* ok : {"null", "3", "[]", "\"texte\"", "  {\"a\": [1, 2]}  "})
    EXPECT_TRUE(set_sheet("frozen", ok).is_null()) << ok;
  // None of these refused values may replace the one stored just before.
  for (const char* bad : {"", "{", "{} x"}) {
    Json e = set_sheet("frozen", bad);
    ASSERT_TRUE(e.is_object()) << bad;
    EXPECT_EQ(e["kind"], "InvalidInput");
    const std::string m = e["message"];
    EXPECT_EQ(m.rfind("setting value is not valid JSON: ", 0), 0u) << m;
    // The parser's own wording is left open, but the message must give the position of the fault.
    EXPECT_NE(m.find("line 1 column"), std::string::npos) << m;
  }
  // Nesting has no depth limit, and the text is stored byte for byte.
  std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
  EXPECT_TRUE(set_sheet("borders", deep).is_null());
  // This text fits the size limit too but never closes. It must end in an ordinary error and leave
  // no "merges" row in the list below.
  Json e = set_sheet("merges", std::string(2'000'000, '['));
  ASSERT_TRUE(e.is_object());
  EXPECT_EQ(e["kind"], "InvalidInput");
  Json list = s().ok("cmd_celva_get_sheet_settings", {{"sheetId", sheet}});
  std::vector<std::string> keys;
  for (const auto& x : list) keys.push_back(x["key"]);
  // The rows come back sorted by key, although they were written as layout, frozen, borders. The
  // index checks below rely on that order.
  EXPECT_EQ(keys, (std::vector<std::string>{"borders", "frozen", "layout"}));
  EXPECT_EQ(list[0]["value_json"], deep);
  EXPECT_EQ(list[1]["value_json"], "  {\"a\": [1, 2]}  ") << "a key set again is one row, the last value";
  EXPECT_EQ(list[2]["value_json"], big);
}

TEST_F(CelvaShapeHeadless, SettingOwners) {
  // Reading or deleting settings of an unknown sheet is no error; the setting writes are what
  // require the owner to exist.
  EXPECT_EQ(s().ok("cmd_celva_get_sheet_settings", {{"sheetId", "absente"}}), Json::array());
  EXPECT_TRUE(s().ok("cmd_celva_delete_sheet_setting", {{"sheetId", "absente"}, {"key", "layout"}}).is_null());
  EXPECT_EQ(
      s().err("cmd_celva_set_spreadsheet_setting", {{"spreadsheetId", "absent"}, {"key", "a"}, {"valueJson", "1"}}),
      store_error("NotFound", "spreadsheet absent"));
  EXPECT_EQ(s().err("cmd_celva_get_spreadsheet_settings", {{"spreadsheetId", ""}}),
            store_error("InvalidInput", "empty spreadsheet_id"));
  EXPECT_EQ(s().err("cmd_celva_delete_spreadsheet_setting", {{"spreadsheetId", spreadsheet}, {"key", "A"}}),
            store_error("InvalidInput", "setting key must match ^[a-z_]{1,40}$"));

  // Spreadsheet settings outlive a sheet; the sheet's own settings go with it.
  Json second = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", spreadsheet}, {"name", "Deux"}});
  // Making the sheet active first means the delete below also has to cope with removing the active
  // sheet.
  s().ok("cmd_celva_set_active_sheet", {{"spreadsheetId", spreadsheet}, {"sheetId", second["id"]}});
  s().ok("cmd_celva_set_sheet_setting", {{"sheetId", second["id"]}, {"key", "comments"}, {"valueJson", "{}"}});
  // The value is a JSON string literal, so its quotes are part of the stored text and come back
  // with it.
  s().ok("cmd_celva_set_spreadsheet_setting",
         {{"spreadsheetId", spreadsheet}, {"key", "python_script"}, {"valueJson", "\"print(1)\""}});
  s().ok("cmd_celva_delete_sheet", {{"sheetId", second["id"]}});
  EXPECT_EQ(s().ok("cmd_celva_get_sheet_settings", {{"sheetId", second["id"]}}), Json::array());
  EXPECT_EQ(s().ok("cmd_celva_get_spreadsheet_settings", {{"spreadsheetId", spreadsheet}}),
            Json::array({{{"key", "python_script"}, {"value_json", "\"print(1)\""}}}));
  EXPECT_TRUE(s().ok("cmd_celva_delete_spreadsheet_setting", {{"spreadsheetId", spreadsheet}, {"key", "python_script"}})
                  .is_null());
  EXPECT_EQ(s().ok("cmd_celva_get_spreadsheet_settings", {{"spreadsheetId", spreadsheet}}), Json::array());
}

TEST_F(CelvaShapeHeadless, Formats) {
  auto set = [&](const Json& m) { return s().call("cmd_celva_set_cell_metadata", {{"metadata", m}}); };
  auto get = [&] { return s().ok("cmd_celva_get_cell_metadata", {{"sheetId", sheet}}); };
  Json base{{"sheet_id", sheet}, {"row", 1}, {"col", 1}};
  // Two fields are wrong at once. The colour is reported first, and removing it brings out the
  // font weight error.
  Json bad = base;
  bad["color_id"] = 0;
  bad["font_weight"] = "Bold";
  EXPECT_EQ(set(bad).value, store_error("InvalidInput", "color_id must be in 1..=8 (got 0)")) << "first failure only";
  bad.erase("color_id");
  EXPECT_EQ(set(bad).value, store_error("InvalidInput", "font_weight must be normal|bold (got 'Bold')"));
  // An empty string is not taken as null and fails like any other unknown weight.
  bad["font_weight"] = "";
  EXPECT_EQ(set(bad).value, store_error("InvalidInput", "font_weight must be normal|bold (got '')"));
  EXPECT_EQ(get(), Json::array());

  Json full = base;
  full["bg_color_id"] = 3;
  full["bg_color_hex"] = "#AbCdEf";
  ASSERT_TRUE(set(full).ok);
  // The second write sends only a weight, and the background set before it must come back null: a
  // write replaces the whole record instead of merging into it.
  Json weight = base;
  weight["font_weight"] = "bold";
  ASSERT_TRUE(set(weight).ok);
  Json rows = get();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0], (Json{{"sheet_id", sheet},
                           {"row", 1},
                           {"col", 1},
                           {"color_id", nullptr},
                           {"bg_color_id", nullptr},
                           {"color_hex", nullptr},
                           {"bg_color_hex", nullptr},
                           {"font_weight", "bold"},
                           {"font_style", nullptr},
                           {"text_align", nullptr},
                           {"number_format", nullptr}}));
  // In array form the record has eleven places: sheet, row, column and eight format fields. When
  // all eight are null the row is removed, so the list is empty again.
  Json all_null = Json::array({sheet, 1, 1, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
  EXPECT_TRUE(set(all_null).ok);
  EXPECT_EQ(get(), Json::array());
  auto short_array = set(Json::array({sheet, 1, 1}));
  EXPECT_FALSE(short_array.ok);
  EXPECT_TRUE(short_array.value.is_string()) << "the array form needs all eleven elements";
  EXPECT_EQ(s().err("cmd_celva_get_cell_metadata", {{"sheetId", sheet}, {"range", Json::array({0, 1, 2, 1})}}),
            store_error("InvalidInput", "CellRange must have row_to > row_from and col_to > col_from"));
}

TEST_F(CelvaShapeHeadless, DimensionsAndStructuralChanges) {
  // The largest size allowed, 1048576 rows by 16384 columns, must be accepted; the zero below is
  // just under the minimum.
  Json big =
      s().ok("cmd_celva_set_sheet_dimensions", {{"sheetId", sheet}, {"rowCount", 1'048'576}, {"colCount", 16'384}});
  EXPECT_EQ(big["row_count"], 1'048'576);
  EXPECT_EQ(big["col_count"], 16'384);
  EXPECT_EQ(s().err("cmd_celva_set_sheet_dimensions", {{"sheetId", sheet}, {"rowCount", 0}, {"colCount", 1}}),
            store_error("InvalidInput", "row_count must be in 1..=1048576 (got 0)"));
  // The cell is written while the sheet is large, then left outside the grid when it shrinks to 10
  // by 10.
  s().ok("cmd_celva_set_cell", {{"sheetId", sheet}, {"input", {{"row", 500}, {"col", 500}, {"value", "loin"}}}});
  s().ok("cmd_celva_set_sheet_dimensions", {{"sheetId", sheet}, {"rowCount", 10}, {"colCount", 10}});
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", sheet}}).size(), 1u) << "shrinking deletes no cell";

  // Row 500 is beyond the ten rows, yet deleting it must still find the cell and return it. The
  // row count stays 10 because the deleted row was not among them.
  Json result =
      s().ok("cmd_celva_apply_structural_change",
             {{"input", {{"sheet_id", sheet}, {"axis", "row"}, {"mode", "delete"}, {"index", 500}, {"count", 1}}}});
  ASSERT_TRUE(result.is_object());
  std::vector<std::string> keys;
  for (auto it = result.begin(); it != result.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deleted_cells", "deleted_metadata", "sheet"}));
  EXPECT_EQ(result["deleted_cells"].size(), 1u);
  EXPECT_EQ(result["deleted_cells"][0]["value"], "loin");
  EXPECT_EQ(result["sheet"]["row_count"], 10);
  // The array form gives sheet, axis, mode, index and count in that order. Inserting two columns
  // makes 10 + 2 = 12.
  Json array_form =
      s().ok("cmd_celva_apply_structural_change", {{"input", Json::array({sheet, "col", "insert", 0, 2})}});
  EXPECT_EQ(array_form["sheet"]["col_count"], 12);

  // One input spells the axis in capitals and the other has no count. Both fail while the
  // arguments are decoded, so the answer is a string naming the argument and the command.
  for (const Json& input : {Json{{"sheet_id", sheet}, {"axis", "ROW"}, {"mode", "insert"}, {"index", 0}, {"count", 1}},
                            Json{{"sheet_id", sheet}, {"axis", "row"}, {"mode", "insert"}, {"index", 0}}}) {
    auto r = s().call("cmd_celva_apply_structural_change", {{"input", input}});
    ASSERT_FALSE(r.ok);
    ASSERT_TRUE(r.value.is_string()) << r.raw;
    EXPECT_EQ(
        r.value.get<std::string>().rfind("invalid args `input` for command `cmd_celva_apply_structural_change`: ", 0),
        0u)
        << r.raw;
  }
  // A negative index decodes without trouble and is refused by the range rule, so this error is an
  // object again.
  EXPECT_EQ(
      s().err("cmd_celva_apply_structural_change",
              {{"input", {{"sheet_id", sheet}, {"axis", "row"}, {"mode", "insert"}, {"index", -1}, {"count", 1}}}}),
      store_error("InvalidInput", "index must be in 0..1048576 (got -1)"));
}

}  // namespace
}  // namespace vx::test
