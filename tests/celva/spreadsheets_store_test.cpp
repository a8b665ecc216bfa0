// Spreadsheets and sheets on a migrated database: creation with the first sheet, opening, the
// patch, the sheet operations and the atomicity of the writes of several statements.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/clock.hpp"
#include "celva_fixture.hpp"
#include "db/errors.hpp"

namespace vx::celva::test {
namespace {

using CelvaSpreadsheets = CelvaStoreTest;

// Checks the reply to a creation, then the stored rows. The name is trimmed and the description is
// not, and the sheet made along with the spreadsheet has the default size and no colour.
TEST_F(CelvaSpreadsheets, NewSpreadsheetHasOneFirstSheet) {
  auto s = create_spreadsheet(conn(), SpreadsheetInput{"  Budget  ", "  brut "});
  ASSERT_TRUE(s) << s.error().message;
  EXPECT_EQ(s->name, "Budget");
  EXPECT_EQ(s->description, "  brut ") << "the description is stored as given";
  EXPECT_EQ(s->created_at, s->updated_at);
  EXPECT_FALSE(s->last_opened_at);
  EXPECT_FALSE(s->active_sheet_id);
  EXPECT_EQ(s->id.size(), 32u);
  // Reading the row back gives the same struct, so the reply agrees with the database in every
  // compared field.
  EXPECT_EQ(*find_spreadsheet(conn(), s->id), s);

  auto sheets = list_sheets(conn(), s->id);
  ASSERT_TRUE(sheets);
  ASSERT_EQ(sheets->size(), 1u);
  const Sheet& first = sheets->front();
  EXPECT_EQ(first.name, "Feuille 1");
  EXPECT_EQ(first.order_index, 0);
  EXPECT_EQ(first.row_count, 1000);
  EXPECT_EQ(first.col_count, 26);
  EXPECT_FALSE(first.color_id);
  EXPECT_FALSE(first.color_hex);
  // The spreadsheet and its first sheet carry the same time, even if the clock moves on between
  // the two inserts.
  EXPECT_EQ(first.created_at, s->created_at);
}

TEST_F(CelvaSpreadsheets, CreationIsAllOrNothing) {
  // A sheet insert that fails leaves no spreadsheet without a sheet behind.
  exec("CREATE TEMP TRIGGER refuse_sheet BEFORE INSERT ON celva_sheets BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // The trigger is temporary and so belongs to this connection alone. It makes the sheet insert
  // fail with the text `refused`, which comes back as the error message.
  auto s = create_spreadsheet(conn(), SpreadsheetInput{"Budget", std::nullopt});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, StoreError::Kind::DatabaseError);
  EXPECT_EQ(s.error().message, "refused");
  // No row is left for the tenant: the spreadsheet and its first sheet are written together or not
  // at all.
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_spreadsheets WHERE tenant_id = :thex"), 0);
}

TEST_F(CelvaSpreadsheets, OpeningStampsOnlyLastOpened) {
  Spreadsheet s = make_spreadsheet();
  // Read just before the opening, so the stamp must be at or after it. The same millisecond is
  // allowed.
  const auto before = now_epoch_ms();
  auto opened = get_spreadsheet(conn(), s.id);
  // Two layers are checked: the call succeeded, and it found a spreadsheet. For the unknown id
  // below, the first holds and the second does not.
  ASSERT_TRUE(opened && *opened);
  ASSERT_TRUE((*opened)->spreadsheet.last_opened_at);
  EXPECT_GE(*(*opened)->spreadsheet.last_opened_at, before);
  EXPECT_EQ((*opened)->spreadsheet.updated_at, s.updated_at);
  EXPECT_EQ((*opened)->sheets.size(), 1u);
  // The stamp in the reply is the one in the row, not a second reading of the clock.
  EXPECT_EQ(find_spreadsheet(conn(), s.id)->value().last_opened_at, (*opened)->spreadsheet.last_opened_at);

  auto unknown = get_spreadsheet(conn(), "inconnu");
  ASSERT_TRUE(unknown);
  EXPECT_FALSE(*unknown);
  EXPECT_EQ(get_spreadsheet(conn(), "").error(), invalid("empty id"));
}

TEST_F(CelvaSpreadsheets, PatchKeepsClearsAndSets) {
  auto s = *create_spreadsheet(conn(), SpreadsheetInput{"Budget", "notes"});
  // Setting the time back to 5 shows whether a patch stamps the row without waiting for the clock:
  // 5 means untouched, more means written.
  exec("UPDATE celva_spreadsheets SET updated_at = 5 WHERE id = :id", {{":id", s.id}});

  auto same = update_spreadsheet(conn(), s.id, SpreadsheetPatch{});
  ASSERT_TRUE(same);
  EXPECT_EQ(same->updated_at, 5) << "an empty patch writes nothing";
  EXPECT_EQ(same->description, "notes");

  // The description has three states: absent keeps it, clear removes it, and a value sets it. The
  // name only has present or not, since it cannot be removed.
  auto cleared = update_spreadsheet(conn(), s.id, SpreadsheetPatch{std::nullopt, Patch<std::string>::clear()});
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->description);
  EXPECT_GT(cleared->updated_at, 5);
  EXPECT_EQ(cleared->name, "Budget");
  EXPECT_EQ(*find_spreadsheet(conn(), s.id), cleared);

  auto renamed = update_spreadsheet(conn(), s.id, SpreadsheetPatch{" Comptes ", Patch<std::string>::absent()});
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "Comptes");
  // The description cleared before stays cleared, because this patch leaves it absent.
  EXPECT_FALSE(renamed->description);

  // The order of the checks shows in these three errors: the empty id first, then the name, then
  // whether the spreadsheet exists.
  EXPECT_EQ(update_spreadsheet(conn(), "", {}).error(), invalid("empty id"));
  EXPECT_EQ(update_spreadsheet(conn(), "absent", SpreadsheetPatch{"  ", {}}).error(), invalid("name must not be empty"))
      << "the name is checked before the lookup";
  EXPECT_EQ(update_spreadsheet(conn(), "absent", {}).error(), not_found("absent"));
}

TEST_F(CelvaSpreadsheets, DeleteCascadesAndListOrder) {
  Spreadsheet a = make_spreadsheet("A");
  Spreadsheet b = make_spreadsheet("B");
  // Both spreadsheets may have been created in the same millisecond. Fixed times make the expected
  // order certain: B with 20 comes before A with 10.
  exec("UPDATE celva_spreadsheets SET updated_at = 10 WHERE id = :id", {{":id", a.id}});
  exec("UPDATE celva_spreadsheets SET updated_at = 20 WHERE id = :id", {{":id", b.id}});
  auto list = list_spreadsheets(conn());
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].id, b.id);
  EXPECT_EQ((*list)[1].id, a.id);

  Sheet sh = first_sheet(a);
  // Gives the deletion a cell two levels below the spreadsheet.
  ASSERT_TRUE(set_cells_batch(conn(), sh.id, {cell(0, 0, "x")}));
  ASSERT_TRUE(delete_spreadsheet(conn(), a.id));
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex AND spreadsheet_id = :s", {{":s", a.id}}),
            0);
  // Counts the cells of the whole tenant. That works as a check on A because B has none.
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cells WHERE tenant_id = :thex"), 0);
  EXPECT_EQ(delete_spreadsheet(conn(), a.id).error(), not_found(a.id));
  EXPECT_EQ(delete_spreadsheet(conn(), "").error(), invalid("empty id"));
}

using CelvaSheets = CelvaStoreTest;

// A given index is stored as it is, even if taken, and nothing is shifted. Without one, the sheet
// goes after the highest: 5 is followed by 6.
TEST_F(CelvaSheets, OrderIndexOfNewSheets) {
  Spreadsheet s = make_spreadsheet();
  add_sheet(s, "Cinq", 5);
  EXPECT_EQ(add_sheet(s, " Six ").order_index, 6);
  Sheet two = add_sheet(s, "Deux", 2);
  EXPECT_EQ(two.order_index, 2);
  EXPECT_EQ(add_sheet(s, "Encore deux", 2).order_index, 2) << "an index already taken is kept";
  EXPECT_EQ(load_sheet(conn(), two.id)->name, "Deux");
  // Four sheets were added and `updated_at` has not moved, so changes to the sheets do not reorder
  // the list of spreadsheets.
  EXPECT_EQ(find_spreadsheet(conn(), s.id)->value().updated_at, s.updated_at) << "the spreadsheet is not stamped";

  EXPECT_EQ(create_sheet(conn(), "absent", "X", std::nullopt).error(), not_found("spreadsheet absent"));
  // The spreadsheet is missing here too, but the blank name is reported, so the name is checked
  // first.
  EXPECT_EQ(create_sheet(conn(), "absent", " ", std::nullopt).error(), invalid("sheet name must not be empty"));
}

TEST_F(CelvaSheets, DeleteRefusesTheLastAndClearsTheActive) {
  Spreadsheet s = make_spreadsheet();
  Sheet first = first_sheet(s);
  EXPECT_EQ(delete_sheet(conn(), first.id).error(), invalid("cannot delete the last sheet of a spreadsheet"));
  Sheet second = add_sheet(s, "Deux");
  // The sheet must be active before it is deleted, or the reset below would have nothing to clear.
  // Choosing the active sheet does not stamp the spreadsheet either.
  ASSERT_TRUE(set_active_sheet(conn(), s.id, second.id));
  EXPECT_EQ(find_spreadsheet(conn(), s.id)->value().active_sheet_id, second.id);
  EXPECT_EQ(find_spreadsheet(conn(), s.id)->value().updated_at, s.updated_at);

  ASSERT_TRUE(delete_sheet(conn(), second.id));
  EXPECT_FALSE(find_spreadsheet(conn(), s.id)->value().active_sheet_id);
  // Deleting the same sheet again says that it is not found, although the spreadsheet is down to
  // its last sheet: the lookup comes before that rule.
  EXPECT_EQ(delete_sheet(conn(), second.id).error(), not_found(second.id));
  EXPECT_EQ(delete_sheet(conn(), first.id).error(), invalid("cannot delete the last sheet of a spreadsheet"));
}

TEST_F(CelvaSheets, DeleteIsAllOrNothing) {
  Spreadsheet s = make_spreadsheet();
  Sheet second = add_sheet(s, "Deux");
  ASSERT_TRUE(set_active_sheet(conn(), s.id, second.id));
  // Installed only after `set_active_sheet`, which writes the same column and would be refused
  // too. From here on, the deletion fails when it resets the active sheet.
  exec(
      "CREATE TEMP TRIGGER refuse_reset BEFORE UPDATE OF active_sheet_id ON celva_spreadsheets "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = delete_sheet(conn(), second.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused");
  // Sheet and reference are both still there. Half a deletion would leave the spreadsheet pointing
  // at a sheet that no longer exists.
  EXPECT_TRUE(load_sheet(conn(), second.id)) << "the sheet stays when its reset fails";
  EXPECT_EQ(find_spreadsheet(conn(), s.id)->value().active_sheet_id, second.id);
}

TEST_F(CelvaSheets, ReorderChecksEveryIdFirst) {
  Spreadsheet s = make_spreadsheet();
  Sheet a = first_sheet(s);
  Sheet b = add_sheet(s, "B");
  Spreadsheet other = make_spreadsheet("Autre");
  Sheet foreign = first_sheet(other);

  // The two valid ids come first and in reverse order. Writing before checking the third would
  // swap the indexes 0 and 1, which the next lines would notice.
  auto r = reorder_sheets(conn(), s.id, {b.id, a.id, foreign.id});
  EXPECT_EQ(r.error(), invalid("sheet " + foreign.id + " does not belong to spreadsheet " + s.id));
  EXPECT_EQ(load_sheet(conn(), a.id)->order_index, 0);
  EXPECT_EQ(load_sheet(conn(), b.id)->order_index, 1);
  // Not even the time of the sheet has changed, so the refusal came before the first write and did
  // not rewrite equal values.
  EXPECT_EQ(load_sheet(conn(), b.id)->updated_at, b.updated_at);
  // An id that exists nowhere gets a different error from one that belongs to another spreadsheet.
  EXPECT_EQ(reorder_sheets(conn(), s.id, {b.id, "absente"}).error(), not_found("absente"));
  EXPECT_EQ(reorder_sheets(conn(), s.id, {}).error(), invalid("empty ordered list"));

  ASSERT_TRUE(reorder_sheets(conn(), s.id, {b.id, a.id}));
  EXPECT_EQ(load_sheet(conn(), b.id)->order_index, 0);
  EXPECT_EQ(load_sheet(conn(), a.id)->order_index, 1);
  // Each id takes its place in the list, and a repeated one is set twice: `a` gets 0 and then 2,
  // `b` gets 1. Position 0 is left without a sheet.
  ASSERT_TRUE(reorder_sheets(conn(), s.id, {a.id, b.id, a.id}));
  EXPECT_EQ(load_sheet(conn(), a.id)->order_index, 2) << "an id listed twice keeps its last position";
}

TEST_F(CelvaSheets, ReorderIsAllOrNothing) {
  Spreadsheet s = make_spreadsheet();
  Sheet a = first_sheet(s);
  Sheet b = add_sheet(s, "B");
  // Fires for `b` alone, so the write to `a` goes through first. The id is joined into the text
  // because SQLite does not allow bound parameters in a trigger.
  exec("CREATE TEMP TRIGGER refuse_b BEFORE UPDATE OF order_index ON celva_sheets WHEN NEW.id = '" + b.id +
       "' BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // `a` would otherwise already be at 0, the position the reorder gives it, and an undone write
  // would look the same as one that was kept. The trigger ignores this update, since it concerns
  // `a`.
  exec("UPDATE celva_sheets SET order_index = 7 WHERE id = :id", {{":id", a.id}});
  auto r = reorder_sheets(conn(), s.id, {a.id, b.id});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "refused");
  EXPECT_EQ(load_sheet(conn(), a.id)->order_index, 7) << "the first write is undone";
  EXPECT_EQ(load_sheet(conn(), b.id)->order_index, 1);
}

TEST_F(CelvaSheets, ActiveSheetOfAnotherSpreadsheetIsRefused) {
  Spreadsheet s = make_spreadsheet();
  Spreadsheet other = make_spreadsheet("Autre");
  Sheet foreign = first_sheet(other);
  // The foreign sheet exists, so the error is about ownership; the unknown one below is not found.
  // Neither attempt leaves an active sheet behind.
  EXPECT_EQ(set_active_sheet(conn(), s.id, foreign.id).error(),
            invalid("sheet " + foreign.id + " does not belong to spreadsheet " + s.id));
  EXPECT_EQ(set_active_sheet(conn(), s.id, "absente").error(), not_found("absente"));
  EXPECT_FALSE(find_spreadsheet(conn(), s.id)->value().active_sheet_id);
}

TEST_F(CelvaSheets, ColoursAndDimensions) {
  Spreadsheet s = make_spreadsheet();
  Sheet sh = first_sheet(s);
  EXPECT_EQ(set_sheet_color(conn(), sh.id, 3)->color_id, 3);
  EXPECT_EQ(set_sheet_color_hex(conn(), sh.id, "#A1b2C3")->color_hex, "#A1b2C3");
  auto cleared = set_sheet_color(conn(), sh.id, std::nullopt);
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(cleared->color_id);
  EXPECT_EQ(cleared->color_hex, "#A1b2C3") << "the other colour stays";
  EXPECT_EQ(set_sheet_color_hex(conn(), sh.id, std::nullopt)->color_hex, std::nullopt);
  // With the refusal of 0 below, this pins both ends of the accepted colours, 1 to 8.
  EXPECT_EQ(set_sheet_color(conn(), sh.id, 9).error(), invalid("color_id must be in 1..=8 (got 9)"));
  EXPECT_EQ(set_sheet_color(conn(), sh.id, 0).error(), invalid("color_id must be in 1..=8 (got 0)"));
  EXPECT_EQ(set_sheet_color(conn(), "absente", 1).error(), not_found("absente"));
  EXPECT_EQ(set_sheet_color_hex(conn(), sh.id, "#abc").error(),
            invalid("color_hex must match ^#[0-9a-fA-F]{6}$ (got #abc)"));
  EXPECT_EQ(rename_sheet(conn(), sh.id, "  Ventes ")->name, "Ventes");
  EXPECT_EQ(rename_sheet(conn(), "absente", "X").error(), not_found("absente"));

  // Rows and columns count from 0, so (999,25) is the last corner of a new sheet of 1000 by 26. It
  // ends up outside once the sheet shrinks to 1 by 1.
  ASSERT_TRUE(set_cells_batch(conn(), sh.id, {cell(999, 25, "coin")}));
  // These are the largest sizes accepted, as the error messages further down state; one column
  // more is refused.
  auto big = set_sheet_dimensions(conn(), sh.id, 1'048'576, 16'384);
  ASSERT_TRUE(big) << big.error().message;
  EXPECT_EQ(big->row_count, 1'048'576);
  EXPECT_EQ(big->col_count, 16'384);
  auto small = set_sheet_dimensions(conn(), sh.id, 1, 1);
  ASSERT_TRUE(small);
  EXPECT_EQ(cells(sh.id).size(), 1u) << "shrinking deletes no cell";
  EXPECT_EQ(set_sheet_dimensions(conn(), sh.id, 0, 1).error(), invalid("row_count must be in 1..=1048576 (got 0)"));
  EXPECT_EQ(set_sheet_dimensions(conn(), sh.id, 1, 16'385).error(),
            invalid("col_count must be in 1..=16384 (got 16385)"));
  EXPECT_EQ(set_sheet_dimensions(conn(), "", 1, 1).error(), invalid("empty sheet_id"));
  // The dimensions put the word `sheet` before the id in this error, while the colour and rename
  // calls report the id alone.
  EXPECT_EQ(set_sheet_dimensions(conn(), "absente", 1, 1).error(), not_found("sheet absente"));
}

}  // namespace
}  // namespace vx::celva::test
