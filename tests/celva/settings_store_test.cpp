// Settings rows as stored: one row per key with the last write's time and device, the value byte
// for byte, and the owners' cascades.

#include <gtest/gtest.h>

#include <string>

#include "celva_fixture.hpp"

namespace vx::celva::test {
namespace {

using CelvaSettings = CelvaStoreTest;

// Writing the same key twice must leave one row that carries the second value, a new time and the
// current device.
TEST_F(CelvaSettings, ASecondWriteReplacesValueTimeAndDevice) {
  Spreadsheet book = make_spreadsheet();
  Sheet sheet = first_sheet(book);
  ASSERT_TRUE(set_sheet_setting(conn(), sheet.id, "frozen", "{\"rows\":1}"));
  // The row is given an old time and another device, so the counts below can only match if the
  // second write replaces both.
  exec("UPDATE celva_sheet_settings SET updated_at = 5, device_id = 'autre' WHERE sheet_id = :s", {{":s", sheet.id}});
  ASSERT_TRUE(set_sheet_setting(conn(), sheet.id, "frozen", " [ 2 ] "));
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheet_settings WHERE tenant_id = :thex"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheet_settings WHERE tenant_id = :thex AND updated_at > 5 AND "
                  "device_id = :d",
                  {{":d", *conn().device_id_hex()}}),
            1);
  // The blanks around and inside the value survive, since the text is stored as given and not
  // written out again from the parsed JSON.
  EXPECT_EQ(*list_sheet_settings(conn(), sheet.id), (std::vector<SheetSetting>{{"frozen", " [ 2 ] "}}));
  EXPECT_EQ(find_spreadsheet(conn(), book.id)->value().updated_at, book.updated_at) << "no stamp on the owners";
}

// Each call mends one fault and leaves the later ones, which fixes the order: empty id, key,
// value, then owner.
TEST_F(CelvaSettings, ChecksComeBeforeTheOwnerLookup) {
  EXPECT_EQ(set_sheet_setting(conn(), "", "Bad", "{").error(), invalid("empty sheet_id"));
  EXPECT_EQ(set_sheet_setting(conn(), "absente", "Bad", "{").error(), invalid("setting key must match ^[a-z_]{1,40}$"));
  // Only the start of the message is compared, as the parser's detail follows it.
  EXPECT_EQ(
      set_sheet_setting(conn(), "absente", "ok", "{").error().message.rfind("setting value is not valid JSON: ", 0),
      0u);
  EXPECT_EQ(set_sheet_setting(conn(), "absente", "ok", "{}").error(), not_found("sheet absente"));
  EXPECT_EQ(set_spreadsheet_setting(conn(), "absent", "ok", "{}").error(), not_found("spreadsheet absent"));
  EXPECT_EQ(set_spreadsheet_setting(conn(), "", "ok", "{}").error(), invalid("empty spreadsheet_id"));
}

// One setting sits on the sheet and one on the spreadsheet, so the delete has to reach both
// tables. The counts cover the tenant's whole table, not just this spreadsheet, so the test needs
// a store without other settings.
TEST_F(CelvaSettings, DeletingASpreadsheetTakesEverySetting) {
  Spreadsheet book = make_spreadsheet();
  Sheet sheet = first_sheet(book);
  ASSERT_TRUE(set_sheet_setting(conn(), sheet.id, "layout", "1"));
  ASSERT_TRUE(set_spreadsheet_setting(conn(), book.id, "python_script", "\"x\""));
  ASSERT_TRUE(delete_spreadsheet(conn(), book.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheet_settings WHERE tenant_id = :thex"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_spreadsheet_settings WHERE tenant_id = :thex"), 0);
}

}  // namespace
}  // namespace vx::celva::test
