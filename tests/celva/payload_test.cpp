// The snapshot payload as stored text: its writer, its strict reader, and the comparison the
// automatic snapshot makes.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "celva/payload.hpp"
#include "db/errors.hpp"
#include "format_at.hpp"

namespace vx::celva {
namespace {

// The tests fix the text form of a snapshot payload and how it is read back and compared. One
// filled sample is written, checked against the exact text and read again to an equal value.
// Handmade texts then show what the reader accepts, what it treats as absent and how it reports
// bad input. The last test covers the comparison that drops the spreadsheet record and compares
// JSON by value.
SnapshotPayload sample() {
  SnapshotPayload p;
  // The quotes in the name make the writer escape them, and the missing description must come out
  // as null.
  p.spreadsheet = Spreadsheet{"ss", "Budget \"2027\"", std::nullopt, 1, 2, 3, "sh"};
  Sheet sh;
  sh.id = "sh";
  sh.spreadsheet_id = "ss";
  sh.name = "Feuille 1";
  sh.color_hex = "#A1b2C3";
  sh.created_at = 4;
  sh.updated_at = 5;
  p.sheets = {sh};
  p.cells = {Cell{"sh", 0, 1, "=A1+A2", std::nullopt, "formula", 6, 7}};
  auto m = format_at("sh", 0, 1);
  m.bg_color_id = 2;
  m.color_hex = "#000000";
  p.cell_metadata = std::vector<CellMetadata>{m};
  p.sheet_settings = std::vector<SnapshotSheetSetting>{{"sh", "frozen", "{\"rows\":1}"}};
  // This list is present but empty, so it is written as []; left unset, it would not appear in the
  // text at all.
  p.spreadsheet_settings = std::vector<SheetSetting>{};
  return p;
}

TEST(CelvaPayload, WriterKeepsTheStoredForm) {
  // The text is compared whole, so key order and explicit nulls are part of the stored form. The
  // order_index of 0, 1000 rows and 26 columns are defaults of Sheet, since the sample does not
  // set them.
  EXPECT_EQ(write_snapshot_payload(sample()),
            R"({"spreadsheet":{"id":"ss","name":"Budget \"2027\"","description":null,"created_at":1,"updated_at":2,)"
            R"("last_opened_at":3,"active_sheet_id":"sh"},)"
            R"("sheets":[{"id":"sh","spreadsheet_id":"ss","name":"Feuille 1","order_index":0,"row_count":1000,)"
            R"("col_count":26,"color_id":null,"color_hex":"#A1b2C3","created_at":4,"updated_at":5}],)"
            R"("cells":[{"sheet_id":"sh","row":0,"col":1,"value":"=A1+A2","formatted_value":null,)"
            R"("data_type":"formula","created_at":6,"updated_at":7}],)"
            R"("cell_metadata":[{"sheet_id":"sh","row":0,"col":1,"color_id":null,"bg_color_id":2,)"
            R"("color_hex":"#000000","bg_color_hex":null,"font_weight":null,"font_style":null,"text_align":null,)"
            R"("number_format":null}],)"
            R"("sheet_settings":[{"sheet_id":"sh","key":"frozen","value_json":"{\"rows\":1}"}],)"
            R"("spreadsheet_settings":[]})");
  SnapshotPayload bare;
  bare.spreadsheet = sample().spreadsheet;
  const std::string text = write_snapshot_payload(bare);
  EXPECT_EQ(text.find("cell_metadata"), std::string::npos) << "absent lists are left out";
  auto back = read_snapshot_payload(write_snapshot_payload(sample()));
  ASSERT_TRUE(back) << back.error().message;
  EXPECT_EQ(*back, sample());
}

TEST(CelvaPayload, ReaderTellsMissingFromEmpty) {
  // The closing brace is left off so that each case can append its own members before it.
  const std::string head =
      R"({"spreadsheet":{"id":"ss","name":"B","created_at":1,"updated_at":2},"sheets":[],"cells":[])";
  auto missing = read_snapshot_payload(head + "}");
  ASSERT_TRUE(missing) << missing.error().message;
  EXPECT_FALSE(missing->cell_metadata);
  EXPECT_FALSE(missing->sheet_settings);
  EXPECT_FALSE(missing->spreadsheet_settings);
  EXPECT_FALSE(missing->spreadsheet.description) << "an optional field may be missing";
  // A null list reads as absent, and an unknown member is ignored.
  auto null = read_snapshot_payload(head + R"(,"cell_metadata":null,"extra":{"x":1}})");
  ASSERT_TRUE(null);
  EXPECT_FALSE(null->cell_metadata);
  auto empty = read_snapshot_payload(head + R"(,"cell_metadata":[]})");
  ASSERT_TRUE(empty);
  ASSERT_TRUE(empty->cell_metadata);
  EXPECT_TRUE(empty->cell_metadata->empty());

  // The array form goes by position: spreadsheet, sheets, cells. The three lists after them may be
  // missing, but the two-element array below is refused.
  auto array3 = read_snapshot_payload(R"([{"id":"ss","name":"B","created_at":1,"updated_at":2},[],[]])");
  EXPECT_TRUE(array3) << "the array form with its first three members";
  // The bad texts are, in order: no JSON at all, an array that is too short, an object without
  // cells, a repeated "sheets" key, and text after the closing brace.
  for (const std::string& bad :
       {std::string("pas du json"), std::string(R"([{"id":"ss","name":"B","created_at":1,"updated_at":2},[]])"),
        std::string(R"({"spreadsheet":{"id":"ss","name":"B","created_at":1,"updated_at":2},"sheets":[]})"),
        head + R"(,"sheets":[]})", head + "} x"}) {
    auto r = read_snapshot_payload(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(r.error().kind, StoreError::Kind::Internal);
    // Finding the prefix at position 0 means the message starts with it; the detail after it is
    // left open.
    EXPECT_EQ(r.error().message.rfind("parse snapshot payload: ", 0), 0u) << r.error().message;
  }
  // The cell is well formed but its sheet is not in the empty sheets list, so the reader also
  // checks references between lists. The message gives row and column as (3,4).
  auto stray = read_snapshot_payload(
      R"({"spreadsheet":{"id":"ss","name":"B","created_at":1,"updated_at":2},"sheets":[],)"
      R"("cells":[{"sheet_id":"ailleurs","row":3,"col":4,"data_type":"text","created_at":1,"updated_at":1}]})");
  ASSERT_FALSE(stray);
  EXPECT_EQ(stray.error(),
            StoreError::internal("parse snapshot payload: cell (3,4) names sheet ailleurs outside the snapshot"));
}

TEST(CelvaPayload, ComparisonWithoutTheSpreadsheet) {
  // Text that is not JSON, and JSON that is not an object, both give no value instead of an error.
  EXPECT_FALSE(payload_without_spreadsheet("pas du json"));
  EXPECT_FALSE(payload_without_spreadsheet("[1]"));
  EXPECT_EQ(*payload_without_spreadsheet("{}"), Json::object());
  EXPECT_EQ(*payload_without_spreadsheet(R"({"spreadsheet":{"a":1}})"), Json::object());
  // The spreadsheet member is dropped whatever its type, here a number, and the rest stays.
  EXPECT_EQ(payload_without_spreadsheet(R"({"spreadsheet":1,"sheets":[]})")->dump(), R"({"sheets":[]})");

  // Both parse results are unwrapped without a check, so the inputs must be valid JSON.
  auto eq = [](const char* a, const char* b) { return json_values_equal(*parse_json(a), *parse_json(b)); };
  // The order of object members does not count; the order of array elements does, as the [1,2]
  // case shows.
  EXPECT_TRUE(eq(R"({"a":1,"b":[true,null,"x"]})", R"({"b":[true,null,"x"],"a":1})"));
  EXPECT_FALSE(eq("1", "1.0")) << "the numeric form counts";
  EXPECT_FALSE(eq("[1,2]", "[2,1]"));
  EXPECT_FALSE(eq(R"({"a":1})", R"({"a":1,"b":2})"));
  EXPECT_FALSE(eq(R"("é")", R"("e")"));
  EXPECT_TRUE(eq("-1", "-1"));
  EXPECT_FALSE(eq("-1", "1"));
}

}  // namespace
}  // namespace vx::celva
