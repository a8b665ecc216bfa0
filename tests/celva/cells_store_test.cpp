// Cells and formats on a migrated database: the batch (checks first, one scope, counting, the
// spreadsheet stamp), the single-cell write, ranges, and whole-row formatting.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "celva_fixture.hpp"
#include "db/errors.hpp"

namespace vx::celva::test {
namespace {

// Exercises cell and format writes against one spreadsheet and its first sheet, made anew for each
// test. The batch write validates its entries, then stores them as a unit and stamps the
// spreadsheet's `updated_at`, whereas the single-cell write leaves that stamp alone. `SetUp`
// forces the stamp to 1, so a test can tell whether a later call touched it by comparing with that
// value. Results are read back through the store, and direct SQL prepares states that these calls
// do not set.
class CelvaCells : public CelvaStoreTest {
 protected:
  void SetUp() override {
    book = make_spreadsheet();
    sheet = first_sheet(book);
    exec("UPDATE celva_spreadsheets SET updated_at = 1 WHERE id = :id", {{":id", book.id}});
  }
  std::int64_t book_updated_at() { return find_spreadsheet(conn(), book.id)->value().updated_at; }

  Spreadsheet book;
  Sheet sheet;
};

// In the first two cases the faulty entry comes last, after entries that are valid. The last case
// has both a negative row and an unknown type, and the position is the error reported.
TEST_F(CelvaCells, BatchChecksEveryEntryBeforeWriting) {
  struct Case {
    std::vector<CellInput> cells;
    StoreError error;
  };
  const std::vector<Case> cases = {
      {{cell(0, 0, "a"), cell(0, 1, "b"), cell(0, 2, "c", "Number")},
       invalid("invalid data_type 'Number' (allowed: text, number, date, boolean, formula)")},
      {{cell(0, 0, "a"), cell(0, 1, "b"), cell(1, -1, "c")}, invalid("row and col must be >= 0")},
      {{cell(0, 0, "a"), cell(-1, 0, std::nullopt, "bogus")}, invalid("row and col must be >= 0")},
  };
  for (const auto& c : cases) {
    auto r = set_cells_batch(conn(), sheet.id, c.cells);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  // The valid entries ahead of the faulty one must not have been stored, and the stamp must not
  // have moved.
  EXPECT_TRUE(cells(sheet.id).empty());
  EXPECT_EQ(book_updated_at(), 1);
  // The empty id is refused even though the batch has no entries.
  EXPECT_EQ(set_cells_batch(conn(), "", {}).error(), invalid("empty sheet_id"));
  EXPECT_EQ(set_cells_batch(conn(), "absente", {cell(0, 0, "a")}).error(), not_found("sheet absente"));
  EXPECT_EQ(set_cells_batch(conn(), "absente", {cell(0, -1, "a")}).error(), invalid("row and col must be >= 0"))
      << "entries are checked before the sheet";
}

TEST_F(CelvaCells, BatchCountsValuesAndStampsOnlyThen) {
  ASSERT_TRUE(set_cells_batch(conn(), sheet.id, {cell(0, 0, "garder"), cell(0, 1, "effacer")}));
  // The seeding batch has just stamped the spreadsheet, so the marker is put back before clears
  // are tested.
  exec("UPDATE celva_spreadsheets SET updated_at = 1 WHERE id = :id", {{":id", book.id}});

  // A value of spaces is a clear, just like an absent one. Clearing (5,5), where nothing is
  // stored, is no error.
  auto clears = set_cells_batch(conn(), sheet.id, {cell(0, 1, "   "), cell(5, 5, std::nullopt)});
  ASSERT_TRUE(clears);
  EXPECT_EQ(*clears, 0);
  EXPECT_EQ(book_updated_at(), 1) << "clears alone leave the spreadsheet alone";
  EXPECT_EQ(cells(sheet.id).size(), 1u);

  auto twice = set_cells_batch(conn(), sheet.id,
                               {cell(3, 3, "premier"), cell(3, 3, " second ", "number"), cell(0, 0, std::nullopt)});
  ASSERT_TRUE(twice);
  // Of the three entries, two carry values and one clears, so the count is 2 although a single
  // cell remains afterwards.
  EXPECT_EQ(*twice, 2) << "one position written twice counts twice";
  EXPECT_GT(book_updated_at(), 1);
  auto all = cells(sheet.id);
  ASSERT_EQ(all.size(), 1u);
  // The later write to a position wins, and its text is trimmed before storage.
  EXPECT_EQ(all[0].value, "second");
  EXPECT_EQ(all[0].data_type, "number");

  EXPECT_EQ(*set_cells_batch(conn(), sheet.id, {}), 0);
}

TEST_F(CelvaCells, BatchIsOneWrite) {
  // Row 99 passes the entry checks and is refused by the database itself, which tests the rollback
  // and not the validation. A TEMP trigger belongs to this connection, so it disappears with it.
  exec(
      "CREATE TEMP TRIGGER refuse_far BEFORE INSERT ON celva_cells WHEN NEW.row = 99 "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  auto r = set_cells_batch(conn(), sheet.id, {cell(0, 0, "a"), cell(99, 0, "b")});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::database("refused"));
  EXPECT_TRUE(cells(sheet.id).empty());
  EXPECT_EQ(book_updated_at(), 1);
}

TEST_F(CelvaCells, BatchNestsInsideACallersTransaction) {
  auto tx = db::Transaction::begin(conn().connection());
  ASSERT_TRUE(tx);
  ASSERT_TRUE(set_cells_batch(conn(), sheet.id, {cell(0, 0, "dans")}));
  // The refused batch must leave the caller's transaction open with its earlier cell intact, as
  // the next line verifies.
  ASSERT_FALSE(set_cells_batch(conn(), sheet.id, {cell(1, 0, "x"), cell(2, 0, "y", "bad")}));
  EXPECT_EQ(cells(sheet.id).size(), 1u);
  ASSERT_TRUE(tx->rollback());
  EXPECT_TRUE(cells(sheet.id).empty()) << "the caller's rollback undoes the nested batch";
}

TEST_F(CelvaCells, RewriteKeepsCreationAndFormattedValue) {
  auto first = set_cell(conn(), sheet.id, cell(2, 1, "  x  "));
  // The result has two levels: the outer one tells success from error, the inner one is empty when
  // the write cleared the cell.
  ASSERT_TRUE(first && *first) << (first ? "" : first.error().message);
  EXPECT_EQ((*first)->value, "x");
  EXPECT_EQ((*first)->data_type, "text");
  EXPECT_FALSE((*first)->formatted_value);
  // Distinctive values are planted by SQL so that the rewrite below can be seen to keep both
  // columns while it replaces value and type.
  exec("UPDATE celva_cells SET formatted_value = '1,00 €', created_at = 7 WHERE sheet_id = :s", {{":s", sheet.id}});

  auto again = set_cell(conn(), sheet.id, cell(2, 1, "1", "number"));
  ASSERT_TRUE(again && *again);
  EXPECT_EQ((*again)->created_at, 7);
  EXPECT_EQ((*again)->formatted_value, "1,00 €");
  EXPECT_EQ((*again)->value, "1");
  EXPECT_EQ((*again)->data_type, "number");
  EXPECT_EQ(book_updated_at(), 1) << "one cell stamps nothing";

  auto far = set_cell(conn(), sheet.id, cell(5'000'000, 20'000, "loin"));
  ASSERT_TRUE(far && *far) << "positions beyond the grid are accepted";

  // A no-break space counts as blank too, so this write removes the cell and succeeds with an
  // empty inner value.
  auto cleared = set_cell(conn(), sheet.id, cell(2, 1, " \u00a0"));
  ASSERT_TRUE(cleared);
  EXPECT_FALSE(*cleared);
  EXPECT_FALSE(*find_cell(conn(), sheet.id, 2, 1));
  // A clear still requires the sheet to exist, although there would be nothing to remove.
  EXPECT_EQ(set_cell(conn(), "absente", cell(0, 0, std::nullopt)).error(), not_found("sheet absente"));
  EXPECT_EQ(set_cell(conn(), sheet.id, cell(-1, 0, "x")).error(), invalid("row and col must be >= 0"));
  // Called directly with no cell, to cover the branch where the row just written cannot be read
  // back.
  EXPECT_EQ(expect_upserted_cell(std::nullopt).error(), StoreError::internal("set_cell post-upsert miss"));
}

TEST_F(CelvaCells, RangesAreHalfOpen) {
  ASSERT_TRUE(set_cells_batch(conn(), sheet.id, {cell(0, 0, "a"), cell(1, 1, "b"), cell(2, 0, "c"), cell(0, 3, "d")}));
  auto listed = [&](CellRange r) {
    std::vector<std::pair<std::int64_t, std::int64_t>> at;
    auto l = list_cells(conn(), sheet.id, r);
    EXPECT_TRUE(l) << (l ? "" : l.error().message);
    if (l) {
      for (auto& c : *l) at.emplace_back(c.row, c.col);
    }
    return at;
  };
  using P = std::vector<std::pair<std::int64_t, std::int64_t>>;
  EXPECT_EQ(listed({0, 1, 0, 1}), (P{{0, 0}}));
  // Negative lower bounds are accepted. Rows -5 to 1 and columns 0 to 9 match, so (2,0) is left
  // out because `row_to` is exclusive. The results come by row, then by column.
  EXPECT_EQ(listed({-5, 2, 0, 10}), (P{{0, 0}, {0, 3}, {1, 1}}));
  // Equal bounds would select nothing, and are refused instead of giving an empty list.
  EXPECT_EQ(list_cells(conn(), sheet.id, CellRange{2, 2, 0, 1}).error(),
            invalid("CellRange must have row_to > row_from and col_to > col_from"));
  EXPECT_EQ(list_cells(conn(), "", std::nullopt).error(), invalid("empty sheet_id"));
  // Reading an unknown sheet gives an empty list, unlike writing to it, which answers not found.
  EXPECT_TRUE(list_cells(conn(), "absente", std::nullopt)->empty());
  ASSERT_TRUE(delete_cell(conn(), sheet.id, 0, 0));
  // Deleting where no cell can exist succeeds, so only the deletion of (0,0) reduces the four
  // cells to three.
  ASSERT_TRUE(delete_cell(conn(), sheet.id, -4, 0));
  EXPECT_EQ(cells(sheet.id).size(), 3u);
}

TEST_F(CelvaCells, FormattingIsTheWholeRow) {
  CellMetadata bg = format_at(sheet.id, 1, 1);
  bg.bg_color_id = 4;
  bg.bg_color_hex = "#00FF00";
  bg.font_style = "italic";
  ASSERT_TRUE(set_cell_metadata(conn(), bg));
  // This starts from a fresh record and not from `bg`, so the colour and italic set before are
  // absent and must vanish from the stored row.
  CellMetadata bold = format_at(sheet.id, 1, 1);
  bold.font_weight = "bold";
  ASSERT_TRUE(set_cell_metadata(conn(), bold));
  auto rows = get_cell_metadata(conn(), sheet.id, std::nullopt);
  ASSERT_TRUE(rows);
  ASSERT_EQ(rows->size(), 1u);
  EXPECT_EQ(rows->front(), bold) << "absent fields are cleared, not kept";

  // Formatting with no field set deletes the stored row instead of keeping an empty one.
  ASSERT_TRUE(set_cell_metadata(conn(), format_at(sheet.id, 1, 1)));
  EXPECT_TRUE(get_cell_metadata(conn(), sheet.id, std::nullopt)->empty());
  ASSERT_TRUE(set_cell_metadata(conn(), format_at(sheet.id, 8, 8))) << "nothing to remove is fine";

  CellMetadata bad = format_at(sheet.id, 0, 0);
  bad.font_weight = "Bold";
  EXPECT_EQ(set_cell_metadata(conn(), bad).error(), invalid("font_weight must be normal|bold (got 'Bold')"));
  EXPECT_EQ(set_cell_metadata(conn(), format_at("absente", 0, 0)).error(), not_found("sheet absente"));
  EXPECT_EQ(set_cell_metadata(conn(), format_at("", 0, 0)).error(), invalid("empty sheet_id"));
  EXPECT_EQ(set_cell_metadata(conn(), format_at(sheet.id, 0, -1)).error(), invalid("row and col must be >= 0"));
  EXPECT_EQ(get_cell_metadata(conn(), sheet.id, CellRange{0, 1, 1, 1}).error(),
            invalid("CellRange must have row_to > row_from and col_to > col_from"));
}

}  // namespace
}  // namespace vx::celva::test
