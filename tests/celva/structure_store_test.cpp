// Structural row and column changes on a migrated database, as one table of cases: each sets up
// a fresh spreadsheet, applies one change, and checks the result; every refusal is compared with
// a dump of the sheet, its cells and its formats taken before.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "celva_fixture.hpp"
#include "db/errors.hpp"

namespace vx::celva::test {
namespace {

using Pos = std::vector<std::pair<std::int64_t, std::int64_t>>;

// The helpers read state back through the same connection the changes run on. positions() and
// format_positions() reduce a sheet to its coordinates, dump() keeps every column, and put() and
// bold() build the starting state.
class CelvaStructure : public CelvaStoreTest {
 protected:
  // Everything a change may touch: the sheet row, its cells and its formats, all columns.
  std::string dump(const std::string& sheet_id) {
    // NULL is written as "∅" so that it differs from an empty text, and the ORDER BY clauses make
    // two dumps comparable even if the records were physically rewritten in between.
    std::string out;
    auto add = [&](const std::string& sql) {
      auto r = conn().connection().query(sql, {{":s", sheet_id}}, [&](const db::Row& row) {
        for (int i = 0; i < row.column_count(); ++i) out += (row.is_null(i) ? "∅" : row.text(i)) + "|";
        out += "\n";
      });
      // A failed query is reported here with its SQL. Otherwise two equally incomplete dumps would
      // compare as equal.
      EXPECT_TRUE(r) << sql;
    };
    add("SELECT * FROM celva_sheets WHERE id = :s");
    add("SELECT * FROM celva_cells WHERE sheet_id = :s ORDER BY row, col");
    add("SELECT * FROM celva_cell_metadata WHERE sheet_id = :s ORDER BY row, col");
    return out;
  }
  Pos positions(const std::string& sheet_id) {
    Pos p;
    // Keeps the order in which cells() returns the records, and the expected lists are compared in
    // that order, row by row and then by column.
    for (const auto& c : cells(sheet_id)) p.emplace_back(c.row, c.col);
    return p;
  }
  Pos format_positions(const std::string& sheet_id) {
    Pos p;
    auto rows = get_cell_metadata(conn(), sheet_id, std::nullopt);
    // Not fatal, since a fatal assertion cannot be used in a function that returns a value. The
    // test below keeps a failed read from being dereferenced, so it gives an empty list plus a
    // recorded failure.
    EXPECT_TRUE(rows);
    if (rows) {
      for (const auto& m : *rows) p.emplace_back(m.row, m.col);
    }
    return p;
  }
  void put(const std::string& sheet_id, std::vector<CellInput> inputs) {
    auto r = set_cells_batch(conn(), sheet_id, inputs);
    // A fatal assertion leaves only this helper. The calling setup goes on, with the failure
    // already recorded.
    ASSERT_TRUE(r) << r.error().message;
  }
  void bold(const std::string& sheet_id, std::int64_t row, std::int64_t col) {
    // Starts from format_at() and sets the weight alone, so the stored format differs from that
    // baseline in one field.
    auto m = format_at(sheet_id, row, col);
    m.font_weight = "bold";
    ASSERT_TRUE(set_cell_metadata(conn(), m));
  }
};

// Ids exist only once the spreadsheets are created, which is why setups, inputs and checks receive
// a World instead of holding ids in the table.
struct World {
  Spreadsheet book;
  Sheet sheet;
  Sheet other;  // a sheet of another spreadsheet
};

// Leaves sheet_id empty on purpose: the loop in Cases fills in the sheet of the current world
// unless a case has set its own id.
StructuralChangeInput change(StructuralAxis axis, StructuralMode mode, std::int64_t index, std::int64_t count) {
  StructuralChangeInput in;
  in.axis = axis;
  in.mode = mode;
  in.index = index;
  in.count = count;
  return in;
}

constexpr auto Row = StructuralAxis::Row;
constexpr auto Col = StructuralAxis::Col;
constexpr auto Ins = StructuralMode::Insert;
constexpr auto Del = StructuralMode::Delete;

TEST_F(CelvaStructure, Cases) {
  struct Case {
    const char* name;
    std::function<void(World&)> setup;
    std::function<StructuralChangeInput(World&)> input;
    // Decides which branch the loop takes. When it is set, check is never called and may be
    // nullptr.
    std::optional<StoreError> error;                                  // refusal: nothing changes
    std::function<void(World&, const StructuralChangeResult&)> check;  // success
  };
  // Each value names its original row, so a check can tell which record arrived at a position, not
  // just that the position is filled.
  auto rows0to9 = [&](World& w) {
    std::vector<CellInput> in;
    for (int r = 0; r < 10; ++r) in.push_back(cell(r, 0, "r" + std::to_string(r)));
    put(w.sheet.id, in);
  };
  // Four rows of three columns, "r:c", from (3, 2) back to (0, 0).
  auto block_from_far_corner = [] {
    std::vector<CellInput> in;
    for (int r = 3; r >= 0; --r) {
      for (int c = 2; c >= 0; --c) in.push_back(cell(r, c, std::to_string(r) + ":" + std::to_string(c)));
    }
    return in;
  };
  const std::vector<Case> cases = {
      {"insert one row at 5", rows0to9, [](World&) { return change(Row, Ins, 5, 1); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         // Rows 0 to 4 stay and rows 5 to 9 become 6 to 10. The record at the insertion index
         // itself moves, leaving row 5 empty, and the extent grows from 1000 to 1001.
         EXPECT_EQ(positions(w.sheet.id),
                   (Pos{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}, {10, 0}}));
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 6, 0)->value().value, "r5");
         EXPECT_EQ(r.sheet.row_count, 1001);
         EXPECT_TRUE(r.deleted_cells.empty() && r.deleted_metadata.empty());
       }},
      {"delete columns 3 and 4",
       [&](World& w) {
         std::vector<CellInput> in;
         for (int r = 0; r < 2; ++r) {
           for (int c = 0; c < 7; ++c) in.push_back(cell(r, c, std::to_string(r) + ":" + std::to_string(c)));
         }
         put(w.sheet.id, in);
         // Formats are set out of row order, (1, 4) before (0, 3), so that the check on
         // deleted_metadata shows sorting by position and not the order of writing.
         bold(w.sheet.id, 1, 4);
         bold(w.sheet.id, 0, 3);
         bold(w.sheet.id, 0, 6);
       },
       [](World&) { return change(Col, Del, 3, 2); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         Pos gone;
         for (const auto& c : r.deleted_cells) gone.emplace_back(c.row, c.col);
         // Deleted records carry their positions from before the change, row by row. Index 1 is
         // therefore (0, 4), with the value "0:4".
         EXPECT_EQ(gone, (Pos{{0, 3}, {0, 4}, {1, 3}, {1, 4}}));
         EXPECT_EQ(r.deleted_cells[1].value, "0:4");
         ASSERT_EQ(r.deleted_metadata.size(), 2u);
         EXPECT_EQ(r.deleted_metadata[0].row, 0);
         EXPECT_EQ(r.deleted_metadata[1].col, 4);
         // Column 5 moves to 3 and column 6 to 4, so "1:5" is now read at column 3 and the format
         // of (0, 6) is found at (0, 4). The extent drops from 26 to 24.
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 1, 3)->value().value, "1:5");
         EXPECT_EQ(format_positions(w.sheet.id), (Pos{{0, 4}}));
         EXPECT_EQ(r.sheet.col_count, 24);
       }},
      {"inserting rows moves the formats behind the point with their cells",
       [&](World& w) {
         // One record before the point, one exactly on it and one behind it. With two rows
         // inserted at 3, row 1 stays, 3 becomes 5 and 6 becomes 8.
         put(w.sheet.id, {cell(1, 0, "avant"), cell(3, 1, "au point"), cell(6, 2, "après")});
         bold(w.sheet.id, 1, 0);
         bold(w.sheet.id, 3, 1);
         bold(w.sheet.id, 6, 2);
       },
       [](World&) { return change(Row, Ins, 3, 2); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         EXPECT_EQ(positions(w.sheet.id), (Pos{{1, 0}, {5, 1}, {8, 2}}));
         EXPECT_EQ(format_positions(w.sheet.id), (Pos{{1, 0}, {5, 1}, {8, 2}}));
         const auto formats = get_cell_metadata(conn(), w.sheet.id, std::nullopt).value();
         for (const auto& m : formats) EXPECT_EQ(m.font_weight, "bold");
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 8, 2)->value().value, "après");
         EXPECT_TRUE(r.deleted_cells.empty() && r.deleted_metadata.empty());
       }},
      {"inserting columns moves the formats behind the point with their cells",
       [&](World& w) {
         put(w.sheet.id, {cell(0, 1, "avant"), cell(1, 3, "au point"), cell(2, 6, "après")});
         bold(w.sheet.id, 0, 1);
         bold(w.sheet.id, 1, 3);
         bold(w.sheet.id, 2, 6);
       },
       [](World&) { return change(Col, Ins, 3, 2); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         // The same three situations on the column axis: 1 stays, 3 becomes 5, 6 becomes 8, and 26
         // columns become 28.
         EXPECT_EQ(positions(w.sheet.id), (Pos{{0, 1}, {1, 5}, {2, 8}}));
         EXPECT_EQ(format_positions(w.sheet.id), (Pos{{0, 1}, {1, 5}, {2, 8}}));
         EXPECT_EQ(r.sheet.col_count, 28);
       }},
      {"a large deletion leaves one row", rows0to9, [](World&) { return change(Row, Del, 0, 5000); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         EXPECT_EQ(r.deleted_cells.size(), 10u);
         EXPECT_TRUE(cells(w.sheet.id).empty());
         // Taking 5000 from 1000 would go below zero; the extent stops at 1, since a sheet keeps
         // at least one row.
         EXPECT_EQ(r.sheet.row_count, 1);
       }},
      {"a band beyond the extent still moves records",
       [&](World& w) { put(w.sheet.id, {cell(1500, 0, "dans"), cell(1600, 1, "derrière")}); },
       [](World&) { return change(Row, Del, 1400, 150); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         // The band covers rows 1400 to 1549. Row 1500 falls inside and is deleted, while row 1600
         // moves back by 150 to 1450. The extent is unchanged because the whole band lies past row
         // 999.
         EXPECT_EQ(r.deleted_cells.size(), 1u);
         EXPECT_EQ(positions(w.sheet.id), (Pos{{1450, 1}}));
         EXPECT_EQ(r.sheet.row_count, 1000);
       }},
      {"insertion into an empty sheet", nullptr, [](World&) { return change(Row, Ins, 2000, 10); }, std::nullopt,
       [&](World&, const StructuralChangeResult& r) { EXPECT_EQ(r.sheet.row_count, 2010); }},
      {"a cell in the last row refuses any insertion", [&](World& w) { put(w.sheet.id, {cell(1'048'575, 0, "fin")}); },
       [](World&) { return change(Row, Ins, 0, 1); },
       invalid("insertion would push existing data beyond the sheet limit (1048576)"), nullptr},
      {"500 columns after column 16,000", [&](World& w) { put(w.sheet.id, {cell(0, 16'000, "loin")}); },
       [](World&) { return change(Col, Ins, 16'001, 500); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         // The cell at 16000 is before the point and stays. The extent would be 16001 + 500 =
         // 16501 and is cut to the limit of 16384: only data pushed over the limit causes a
         // refusal, not empty columns.
         EXPECT_EQ(r.sheet.col_count, 16'384);
         EXPECT_EQ(positions(w.sheet.id), (Pos{{0, 16'000}}));
       }},
      {"500 columns before column 16,000", [&](World& w) { put(w.sheet.id, {cell(0, 16'000, "loin")}); },
       [](World&) { return change(Col, Ins, 100, 500); },
       invalid("insertion would push existing data beyond the sheet limit (16384)"), nullptr},
      {"index -1", nullptr, [](World&) { return change(Row, Ins, -1, 1); },
       invalid("index must be in 0..1048576 (got -1)"), nullptr},
      {"count 0", nullptr, [](World&) { return change(Col, Del, 0, 0); }, invalid("count must be in 1..=16384 (got 0)"),
       nullptr},
      {"count of the whole axis", rows0to9, [](World&) { return change(Row, Del, 0, 1'048'576); }, std::nullopt,
       [&](World& w, const StructuralChangeResult&) { EXPECT_TRUE(cells(w.sheet.id).empty()); }},
      {"a write out of bounds", rows0to9,
       [](World& w) {
         auto in = change(Row, Ins, 0, 1);
         // One past the last row. The ten rows from the setup would all move with an insertion at
         // 0, so the dump comparison shows that a bad write leaves none of them renumbered.
         in.cell_writes.push_back({w.sheet.id, 1'048'576, 0, "x", std::nullopt});
         return in;
       },
       invalid("cell (1048576,0) out of bounds (rows 0..1048576, cols 0..16384)"), nullptr},
      {"a write with a bad data type", rows0to9,
       [](World& w) {
         auto in = change(Row, Ins, 0, 1);
         // Data types are matched with their case: "number" is allowed, "Number" is not.
         in.cell_writes.push_back({w.sheet.id, 0, 0, "x", "Number"});
         return in;
       },
       invalid("invalid data_type 'Number' (allowed: text, number, date, boolean, formula)"), nullptr},
      {"a bad format write", rows0to9,
       [](World& w) {
         auto in = change(Row, Ins, 0, 1);
         auto m = format_at(w.sheet.id, 0, 0);
         m.text_align = "justify";
         in.metadata_writes.push_back(m);
         return in;
       },
       invalid("text_align must be left|center|right (got 'justify')"), nullptr},
      {"a write on a sheet of another spreadsheet", rows0to9,
       [](World& w) {
         auto in = change(Row, Ins, 0, 1);
         in.cell_writes.push_back({w.other.id, 0, 0, "x", std::nullopt});
         return in;
       },
       StoreError::invalid_input("sheet {other} does not belong to spreadsheet {book}"), nullptr},
      {"a write on an unknown sheet", rows0to9,
       [](World&) {
         auto in = change(Row, Ins, 0, 1);
         in.cell_writes.push_back({"absente", 0, 0, "x", std::nullopt});
         return in;
       },
       not_found("sheet absente"), nullptr},
      {"an unknown sheet", nullptr,
       [](World&) {
         auto in = change(Row, Ins, 0, 1);
         // Set here so that the loop does not fill it in. The dump is still taken from the world's
         // own sheet, which must remain untouched.
         in.sheet_id = "absente";
         return in;
       },
       not_found("sheet absente"), nullptr},
      {"writes use positions after the change",
       [&](World& w) {
         put(w.sheet.id, {cell(5, 0, "=A1", "formula"), cell(7, 0, "x")});
         // Gives both cells a recognisable formatted_value and created_at, so the check can see
         // whether a write over a moved cell preserves them.
         exec("UPDATE celva_cells SET formatted_value = 'vu', created_at = 3 WHERE sheet_id = :s",
              {{":s", w.sheet.id}});
       },
       [](World& w) {
         auto in = change(Row, Ins, 5, 1);
         // The insertion at 5 moves row 5 to 6 and row 7 to 8, so the first write meets the old
         // "=A1" cell and the second blanks the old "x". The last two hit the same position: the
         // later one wins and its value is trimmed to "42".
         in.cell_writes = {{w.sheet.id, 6, 0, "=A2", std::nullopt},
                           {w.sheet.id, 8, 0, "   ", std::nullopt},
                           {w.sheet.id, 2, 2, "premier", std::nullopt},
                           {w.sheet.id, 2, 2, " 42 ", "number"}};
         return in;
       },
       std::nullopt,
       [&](World& w, const StructuralChangeResult&) {
         Cell moved = find_cell(conn(), w.sheet.id, 6, 0)->value();
         EXPECT_EQ(moved.value, "=A2");
         EXPECT_EQ(moved.data_type, "formula") << "a write giving no type keeps the stored one";
         EXPECT_EQ(moved.formatted_value, "vu");
         EXPECT_EQ(moved.created_at, 3);
         EXPECT_FALSE(find_cell(conn(), w.sheet.id, 8, 0)->has_value()) << "blank deletes";
         Cell later = find_cell(conn(), w.sheet.id, 2, 2)->value();
         EXPECT_EQ(later.value, "42");
         EXPECT_EQ(later.data_type, "number");
       }},
      {"format writes replace or remove",
       [&](World& w) {
         auto m = format_at(w.sheet.id, 0, 0);
         m.bg_color_id = 2;
         m.font_style = "italic";
         ASSERT_TRUE(set_cell_metadata(conn(), m));
         bold(w.sheet.id, 3, 3);
       },
       [](World& w) {
         auto in = change(Col, Ins, 10, 1);
         // Only the weight is set. The stored background and italic style must disappear, because
         // a format write replaces the whole record instead of merging into it.
         auto only_weight = format_at(w.sheet.id, 0, 0);
         only_weight.font_weight = "bold";
         // The second entry is a format with nothing set, which removes the stored record of (3,
         // 3). Inserting at column 10 moves neither position, so only the writes are being tested.
         in.metadata_writes = {only_weight, format_at(w.sheet.id, 3, 3)};
         return in;
       },
       std::nullopt,
       [&](World& w, const StructuralChangeResult&) {
         auto rows = *get_cell_metadata(conn(), w.sheet.id, std::nullopt);
         ASSERT_EQ(rows.size(), 1u);
         auto expected = format_at(w.sheet.id, 0, 0);
         expected.font_weight = "bold";
         EXPECT_EQ(rows[0], expected);
       }},
      {"far data refuses an insertion",
       [&](World& w) { put(w.sheet.id, {cell(9'223'372'036'854'775'000, 0, "loin")}); },
       [](World&) { return change(Row, Ins, 0, 1); },
       invalid("insertion would push existing data beyond the sheet limit (1048576)"), nullptr},
      {"far data moves back with a deletion",
       [&](World& w) { put(w.sheet.id, {cell(9'223'372'036'854'775'000, 0, "loin")}); },
       [](World&) { return change(Row, Del, 0, 1); }, std::nullopt,
       [&](World& w, const StructuralChangeResult&) {
         // A deletion only lowers positions, so the record moves back by one although it is still
         // past the limit.
         EXPECT_EQ(positions(w.sheet.id), (Pos{{9'223'372'036'854'774'999, 0}}));
       }},
      // Written from the far corner back, a dense block holds its records in the reverse of the
      // order a deletion moves them in: every record lands where its neighbour just was.
      {"deleting a row of a block written bottom up", [&](World& w) { put(w.sheet.id, block_from_far_corner()); },
       [](World&) { return change(Row, Del, 1, 1); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         // Row 1 goes, row 2 becomes 1 and row 3 becomes 2, so "2:2" is read at (1, 2) and "3:0"
         // at (2, 0). Moved one by one in written order, row 3 would reach row 2 while it was
         // still occupied.
         EXPECT_EQ(positions(w.sheet.id),
                   (Pos{{0, 0}, {0, 1}, {0, 2}, {1, 0}, {1, 1}, {1, 2}, {2, 0}, {2, 1}, {2, 2}}));
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 1, 2)->value().value, "2:2");
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 2, 0)->value().value, "3:0");
         EXPECT_EQ(r.deleted_cells.size(), 3u);
       }},
      {"deleting a column of a block written right to left",
       [&](World& w) { put(w.sheet.id, block_from_far_corner()); }, [](World&) { return change(Col, Del, 0, 1); },
       std::nullopt,
       [&](World& w, const StructuralChangeResult&) {
         // Each row keeps two cells, from old columns 1 and 2. The value "3:2" ends at (3, 1), the
         // place "3:1" has just left.
         EXPECT_EQ(positions(w.sheet.id), (Pos{{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {3, 0}, {3, 1}}));
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 3, 1)->value().value, "3:2");
       }},
      {"inserting columns into a block written left to right",
       [&](World& w) {
         auto in = block_from_far_corner();
         // An insertion moves records upwards, so the awkward order is the opposite one: written
         // from (0, 0) on, the first record would land on (0, 1) while that is still filled.
         std::reverse(in.begin(), in.end());
         put(w.sheet.id, in);
       },
       [](World&) { return change(Col, Ins, 0, 1); }, std::nullopt,
       [&](World& w, const StructuralChangeResult&) {
         EXPECT_EQ(positions(w.sheet.id).front(), (std::pair<std::int64_t, std::int64_t>{0, 1}));
         EXPECT_EQ(find_cell(conn(), w.sheet.id, 3, 3)->value().value, "3:2");
         EXPECT_EQ(positions(w.sheet.id).size(), 12u);
       }},
      {"far data on the other axis is no obstacle",
       [&](World& w) { put(w.sheet.id, {cell(9'223'372'036'854'775'000, 5, "loin")}); },
       [](World&) { return change(Col, Del, 0, 2); }, std::nullopt,
       [&](World& w, const StructuralChangeResult& r) {
         // Only the changed axis matters for the limit: column 5 moves to 3 and the huge row
         // number passes through unchanged.
         EXPECT_EQ(positions(w.sheet.id), (Pos{{9'223'372'036'854'775'000, 3}}));
         EXPECT_EQ(r.sheet.col_count, 24);
       }},
  };

  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    World w;
    w.book = make_spreadsheet("Structure " + std::to_string(n++));
    // New spreadsheets for each case, so no case depends on what an earlier one left behind.
    w.sheet = first_sheet(w.book);
    w.other = first_sheet(make_spreadsheet("Autre"));
    if (c.setup) c.setup(w);
    StructuralChangeInput in = c.input(w);
    if (in.sheet_id.empty()) in.sheet_id = w.sheet.id;
    // Taken after setup and input, immediately before the change, so that any difference can come
    // only from apply_structural_change().
    const std::string before = dump(w.sheet.id);
    auto r = apply_structural_change(conn(), in);
    if (c.error) {
      ASSERT_FALSE(r);
      StoreError expected = *c.error;
      if (expected.message == "sheet {other} does not belong to spreadsheet {book}") {
        expected.message = "sheet " + w.other.id + " does not belong to spreadsheet " + w.book.id;
      }
      EXPECT_EQ(r.error(), expected);
      EXPECT_EQ(dump(w.sheet.id), before);
    } else {
      ASSERT_TRUE(r) << r.error().message;
      // The returned sheet must equal the stored row, so a caller can use the result without
      // reading it again.
      EXPECT_EQ(r->sheet, load_sheet(conn(), w.sheet.id).value());
      // Equality is allowed, since creation and change may fall within the same clock tick.
      EXPECT_GE(r->sheet.updated_at, w.sheet.updated_at);
      c.check(w, *r);
    }
  }
}

TEST_F(CelvaStructure, TooManyWritesIsRefusedBeforeTheDatabase) {
  auto in = change(Row, Ins, 0, 1);
  in.sheet_id = "absente";
  // 600000 cell writes and 400001 format writes make 1000001: the limit applies to the sum, as
  // neither list exceeds it alone.
  in.cell_writes.resize(600'000, StructuralCellWrite{"absente", 0, 0, std::nullopt, std::nullopt});
  in.metadata_writes.resize(400'001, format_at("absente", 0, 0));
  // The sheet is unknown too, so getting this error first shows that the size check precedes the
  // lookup.
  EXPECT_EQ(apply_structural_change(conn(), in).error(), invalid("too many writes (max 1000000)"));
  // With exactly 1000000 writes the size check passes and the unknown sheet is reported instead.
  in.metadata_writes.pop_back();
  EXPECT_EQ(apply_structural_change(conn(), in).error(), not_found("sheet absente"));
}

TEST_F(CelvaStructure, AFailingWriteUndoesTheRenumbering) {
  Spreadsheet book = make_spreadsheet();
  Sheet sheet = first_sheet(book);
  put(sheet.id, {cell(0, 0, "a"), cell(4, 0, "b")});
  const std::string before = dump(sheet.id);
  // The trigger fires only for this one value, so the failure comes from the cell write and not
  // from the shift. ABORT undoes just the failing statement in SQLite, so restoring the earlier
  // ones takes a rollback of the whole change.
  exec(
      "CREATE TEMP TRIGGER refuse_write BEFORE INSERT ON celva_cells WHEN NEW.value = 'refusé' "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END");
  // Would move the cell at row 4 to row 7, which gives the rollback something to undo.
  auto in = change(Row, Ins, 2, 3);
  in.sheet_id = sheet.id;
  in.cell_writes.push_back({sheet.id, 1, 1, "refusé", std::nullopt});
  auto r = apply_structural_change(conn(), in);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::database("refused"));
  EXPECT_EQ(dump(sheet.id), before);
}

}  // namespace
}  // namespace vx::celva::test
