// Duplicating a spreadsheet on a migrated database.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "celva_fixture.hpp"
#include "db/errors.hpp"

namespace vx::celva::test {
namespace {

// Tests copying a whole spreadsheet, using a source that holds something of each kind the copy
// must carry or leave behind. `SetUp` fills the "Data" sheet with dimensions, colours, cells,
// formatting and a setting, then adds a spreadsheet setting, a named range and a snapshot. The
// tests compare the copy with those values, check which sheet is active, and make a copy fail to
// see that nothing of it remains.
class CelvaDuplicate : public CelvaStoreTest {
 protected:
  void SetUp() override {
    source = *create_spreadsheet(conn(), SpreadsheetInput{"Source", "description"});
    first = first_sheet(source);
    data = add_sheet(source, "Data");
    ASSERT_TRUE(set_sheet_dimensions(conn(), data.id, 5000, 52));
    ASSERT_TRUE(set_sheet_color(conn(), data.id, 3));
    ASSERT_TRUE(set_sheet_color_hex(conn(), data.id, "#A1b2C3"));
    ASSERT_TRUE(set_cells_batch(conn(), data.id, {cell(0, 0, "=B1*2", "formula"), cell(4, 7, "12", "number")}));
    // Planted so that the copy can be seen to leave it out: the copied formula is expected without
    // a formatted value.
    exec("UPDATE celva_cells SET formatted_value = '24' WHERE sheet_id = :s", {{":s", data.id}});
    auto m = format_at(data.id, 4, 7);
    m.number_format = "currency";
    m.bg_color_hex = "#ffeedd";
    ASSERT_TRUE(set_cell_metadata(conn(), m));
    ASSERT_TRUE(set_sheet_setting(conn(), data.id, "frozen", "{\"rows\":1}"));
    ASSERT_TRUE(set_spreadsheet_setting(conn(), source.id, "python_script", "\"print(1)\""));
    // The named range and the snapshot exist only so that their absence from the copy proves
    // something.
    ASSERT_TRUE(create_named_range(conn(), {source.id, data.id, "Plage", "A1", std::nullopt}));
    ASSERT_TRUE(create_spreadsheet_snapshot(conn(), {source.id, std::nullopt, std::nullopt}));
  }
  Spreadsheet source;
  Sheet first;
  Sheet data;
};

TEST_F(CelvaDuplicate, CopiesEverythingButRangesAndSnapshots) {
  // The second sheet is made active, so a copy that simply picked its first sheet would fail.
  ASSERT_TRUE(set_active_sheet(conn(), source.id, data.id));
  auto copy = duplicate_spreadsheet(conn(), source.id, "  Budget 2025  ");
  ASSERT_TRUE(copy) << copy.error().message;
  EXPECT_EQ(copy->name, "Budget 2025");
  EXPECT_EQ(copy->description, "description");
  EXPECT_NE(copy->id, source.id);
  auto sheets = *list_sheets(conn(), copy->id);
  ASSERT_EQ(sheets.size(), 2u);
  EXPECT_EQ(sheets[0].name, "Feuille 1");
  EXPECT_EQ(sheets[1].name, "Data");
  EXPECT_EQ(sheets[0].order_index, 0);
  EXPECT_EQ(sheets[1].order_index, 1);
  EXPECT_EQ(sheets[1].row_count, 5000);
  EXPECT_EQ(sheets[1].col_count, 52);
  EXPECT_EQ(sheets[1].color_id, 3);
  EXPECT_EQ(sheets[1].color_hex, "#A1b2C3");
  EXPECT_EQ(copy->active_sheet_id, sheets[1].id) << "the copy of the active sheet";
  // Sheets get new ids, which is why the active sheet has to be translated to its copy instead of
  // being carried over.
  EXPECT_NE(sheets[0].id, first.id);

  auto copied = cells(sheets[1].id);
  ASSERT_EQ(copied.size(), 2u);
  // Formula text is carried over unchanged.
  EXPECT_EQ(copied[0].value, "=B1*2");
  EXPECT_EQ(copied[0].data_type, "formula");
  EXPECT_FALSE(copied[0].formatted_value);
  auto formats = *get_cell_metadata(conn(), sheets[1].id, std::nullopt);
  ASSERT_EQ(formats.size(), 1u);
  EXPECT_EQ(formats[0].number_format, "currency");
  EXPECT_EQ(formats[0].bg_color_hex, "#ffeedd");
  EXPECT_EQ(*list_sheet_settings(conn(), sheets[1].id), (std::vector<SheetSetting>{{"frozen", "{\"rows\":1}"}}));
  EXPECT_EQ(*list_spreadsheet_settings(conn(), copy->id),
            (std::vector<SheetSetting>{{"python_script", "\"print(1)\""}}));
  EXPECT_TRUE(list_named_ranges(conn(), copy->id)->empty());
  EXPECT_TRUE(list_spreadsheet_snapshots(conn(), copy->id)->empty());
  EXPECT_TRUE(find_spreadsheet(conn(), source.id)->value().last_opened_at) << "the source was opened";
  // No sheet of the tenant, in the source or the copy, may be left with a name starting with
  // "~copie".
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex AND name LIKE '~copie%'"), 0);
}

// `SetUp` never chooses an active sheet, so this covers the fallback.
TEST_F(CelvaDuplicate, WithoutActiveSheetTheFirstCopyIsActive) {
  auto copy = duplicate_spreadsheet(conn(), source.id, "Copie");
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->active_sheet_id, list_sheets(conn(), copy->id)->front().id);
}

TEST_F(CelvaDuplicate, RefusalsAndFailuresLeaveNothing) {
  // Taken before any attempt, so the later comparison covers the plain refusals as well as the
  // database failure.
  const std::int64_t before = count("SELECT COUNT(*) FROM celva_spreadsheets WHERE tenant_id = :thex");
  EXPECT_EQ(duplicate_spreadsheet(conn(), source.id, "   ").error(), invalid("spreadsheet name must not be empty"));
  EXPECT_EQ(duplicate_spreadsheet(conn(), "absent", "Copie").error(), not_found("spreadsheet absent"));
  EXPECT_EQ(duplicate_spreadsheet(conn(), "", "Copie").error(), invalid("empty id"));
  EXPECT_EQ(duplicate_spreadsheet(conn(), source.id, std::string(201, 'a')).error(),
            invalid("name too long (max 200)"));
  // The condition exempts the source's "Data" sheet, so the refusal strikes only when a format row
  // is inserted for another sheet, here its copy. The copy then fails in the database, after its
  // name and source have been accepted.
  exec("CREATE TEMP TRIGGER refuse_copy BEFORE INSERT ON celva_cell_metadata WHEN NEW.sheet_id <> '" + data.id +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto failed = duplicate_spreadsheet(conn(), source.id, "Copie");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), StoreError::database("refused"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_spreadsheets WHERE tenant_id = :thex"), before);
  // The two sheets are the source's own, "Feuille 1" and "Data", so no copied sheet outlived the
  // failure.
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex"), 2);
}

}  // namespace
}  // namespace vx::celva::test
