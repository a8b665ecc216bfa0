// Edits of several kinds written in one transaction: cells, formats, settings, named ranges'
// references and grid sizes, alone, with a structural change, and with a sheet renamed or
// deleted. A refused edit writes nothing, whichever of its lists fails.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "celva_fixture.hpp"

namespace vx::celva::test {
namespace {

class CelvaEdits : public CelvaStoreTest {
 protected:
  CelvaEdits() : book(make_spreadsheet()), first(first_sheet(book)), second(add_sheet(book, "Autre")) {
    auto n = create_named_range(conn(), NamedRangeInput{book.id, std::nullopt, "total", "A1:A3", std::nullopt});
    EXPECT_TRUE(n);
    name_id = n ? n->id : "";
    EXPECT_TRUE(set_cells_batch(conn(), first.id, {cell(0, 0, "1", "number"), cell(3, 0, "=SUM(A1:A3)", "formula")}));
    EXPECT_TRUE(set_sheet_setting(conn(), first.id, "borders", R"({"0,0":{"top":"thin"}})"));
  }

  // Everything an edit may write, in one text: compared before and after a refusal.
  std::string state() {
    std::string out;
    auto add = [&](const std::string& sql) {
      auto r = conn().connection().query(sql, {}, [&](const db::Row& row) {
        for (int i = 0; i < row.column_count(); ++i) out += (row.is_null(i) ? "∅" : row.text(i)) + "|";
        out += "\n";
      });
      EXPECT_TRUE(r) << sql;
    };
    add("SELECT id, name, row_count, col_count FROM celva_sheets ORDER BY id");
    add("SELECT sheet_id, row, col, value, data_type FROM celva_cells ORDER BY sheet_id, row, col");
    add("SELECT * FROM celva_cell_metadata ORDER BY sheet_id, row, col");
    add("SELECT sheet_id, key, value_json FROM celva_sheet_settings ORDER BY sheet_id, key");
    add("SELECT id, range_ref FROM celva_named_ranges ORDER BY id");
    return out;
  }

  SpreadsheetEdit every_kind() {
    SpreadsheetEdit e;
    e.spreadsheet_id = book.id;
    e.cell_writes = {{first.id, 0, 0, "2", "number"}, {second.id, 5, 1, "=Feuille 1!A1", "formula"}};
    CellMetadata bold;
    bold.sheet_id = first.id;
    bold.font_weight = "bold";
    e.metadata_writes = {bold};
    e.setting_writes = {{first.id, "borders", std::nullopt},
                        {second.id, "merges", R"([{"r1":0,"r2":1,"c1":0,"c2":0}])"}};
    e.named_range_writes = {{name_id, "#REF!"}};
    e.dimension_writes = {{second.id, 40, 8}};
    return e;
  }

  // The tenant's cells the full-text index finds for `match`.
  std::int64_t indexed(const std::string& match) {
    return count(
        "SELECT COUNT(*) FROM celva_cells_fts f JOIN celva_cells c ON c.rowid = f.rowid WHERE celva_cells_fts MATCH "
        ":m AND c.tenant_id = :thex",
        {{":m", match}});
  }

  Spreadsheet book;
  Sheet first;
  Sheet second;
  std::string name_id;
};

TEST_F(CelvaEdits, WritesEveryKindTogether) {
  ASSERT_TRUE(apply_edit(conn(), every_kind()));
  EXPECT_EQ(cells(first.id)[0].value, "2");
  EXPECT_EQ(cells(second.id)[0].value, "=Feuille 1!A1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cell_metadata WHERE font_weight = 'bold' AND tenant_id = :thex"), 1);
  auto a = list_sheet_settings(conn(), first.id);
  auto b = list_sheet_settings(conn(), second.id);
  ASSERT_TRUE(a && b);
  EXPECT_TRUE(a->empty());
  EXPECT_EQ(*b, (std::vector<SheetSetting>{{"merges", R"([{"r1":0,"r2":1,"c1":0,"c2":0}])"}}));
  auto names = list_named_ranges(conn(), book.id);
  ASSERT_TRUE(names);
  EXPECT_EQ(names->at(0).range_ref, "#REF!");
  auto s = load_sheet(conn(), second.id);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->row_count, 40);
  EXPECT_EQ(s->col_count, 8);
}

TEST_F(CelvaEdits, RefusesTheWholeEditWhenOneWriteFails) {
  const std::string before = state();
  auto other = make_spreadsheet("Autre classeur");
  const Sheet foreign = first_sheet(other);
  auto foreign_name =
      create_named_range(conn(), NamedRangeInput{other.id, std::nullopt, "ailleurs", "B2", std::nullopt});
  ASSERT_TRUE(foreign_name);
  const std::string with_other = state();
  struct Case {
    const char* what;
    std::function<void(SpreadsheetEdit&)> spoil;
    StoreError want;
  };
  const std::vector<Case> cases = {
      {"a cell of another spreadsheet",
       [&](SpreadsheetEdit& e) { e.cell_writes.push_back({foreign.id, 0, 0, "x", {}}); },
       invalid("sheet " + foreign.id + " does not belong to spreadsheet " + book.id)},
      {"a sheet that does not exist", [&](SpreadsheetEdit& e) { e.setting_writes.push_back({"nope", "merges", "[]"}); },
       not_found("sheet nope")},
      {"another spreadsheet's name",
       [&](SpreadsheetEdit& e) { e.named_range_writes.push_back({foreign_name->id, "A1"}); },
       invalid("named range " + foreign_name->id + " does not belong to spreadsheet " + book.id)},
      {"a reference the names refuse", [&](SpreadsheetEdit& e) { e.named_range_writes[0].range_ref = "Feuille!A1"; },
       invalid("multi-sheet ref 'Sheet!A1' not supported V1")},
      {"a setting that is no JSON", [&](SpreadsheetEdit& e) { e.setting_writes[1].value_json = "[1,"; }, {}},
      {"a grid of no rows", [&](SpreadsheetEdit& e) { e.dimension_writes[0].row_count = 0; },
       invalid("row_count must be in 1..=1048576 (got 0)")},
      {"a cell past the last row", [&](SpreadsheetEdit& e) { e.cell_writes[0].row = 1'048'576; },
       invalid("cell (1048576,0) out of bounds (rows 0..1048576, cols 0..16384)")},
  };
  for (const auto& c : cases) {
    SpreadsheetEdit e = every_kind();
    c.spoil(e);
    auto r = apply_edit(conn(), e);
    ASSERT_FALSE(r) << c.what;
    if (!c.want.message.empty()) {
      EXPECT_EQ(r.error(), c.want) << c.what;
    }
    EXPECT_EQ(state(), with_other) << c.what;
  }
  EXPECT_NE(before, with_other);
}

TEST_F(CelvaEdits, GoWithAStructuralChange) {
  StructuralChangeInput in;
  in.sheet_id = first.id;
  in.axis = StructuralAxis::Row;
  in.mode = StructuralMode::Delete;
  in.index = 0;
  in.count = 1;
  in.cell_writes = {{first.id, 2, 0, "=SUM(A1:A2)", "formula"}};
  in.setting_writes = {{first.id, "borders", std::nullopt}};
  in.named_range_writes = {{name_id, "A1:A2"}};
  ASSERT_TRUE(apply_structural_change(conn(), in));
  EXPECT_EQ(cells(first.id).at(0).value, "=SUM(A1:A2)");
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheet_settings WHERE tenant_id = :thex"), 0);
  EXPECT_EQ(list_named_ranges(conn(), book.id)->at(0).range_ref, "A1:A2");

  // A refused rewrite undoes the renumbering with it.
  const std::string before = state();
  in.named_range_writes = {{name_id, "A0"}};
  EXPECT_EQ(apply_structural_change(conn(), in).error(), invalid("range_ref invalid cell ref 'A0'"));
  in.named_range_writes = {{"nope", "A1"}};
  EXPECT_EQ(apply_structural_change(conn(), in).error(), not_found("named range nope"));
  EXPECT_EQ(state(), before);
}

TEST_F(CelvaEdits, GoWithASheetRenamedOrDeleted) {
  SpreadsheetEdit e;
  e.spreadsheet_id = book.id;
  e.cell_writes = {{second.id, 0, 0, "=Chiffres!A1", "formula"}};
  ASSERT_TRUE(rename_sheet_with_edit(conn(), first.id, "Chiffres", e));
  EXPECT_EQ(cells(second.id).at(0).value, "=Chiffres!A1");

  // A failing edit keeps the old name.
  const std::string before = state();
  e.cell_writes = {{"nope", 0, 0, "x", {}}};
  EXPECT_EQ(rename_sheet_with_edit(conn(), first.id, "Encore", e).error(), not_found("sheet nope"));
  // An edit that writes into the deleted sheet keeps the sheet.
  e.cell_writes = {{first.id, 0, 0, "x", {}}};
  EXPECT_EQ(delete_sheet_with_edit(conn(), first.id, e).error(), not_found("sheet " + first.id));
  EXPECT_EQ(state(), before);

  e.cell_writes = {{second.id, 0, 0, "=#REF!", "formula"}};
  ASSERT_TRUE(delete_sheet_with_edit(conn(), first.id, e));
  EXPECT_EQ(cells(second.id).at(0).value, "=#REF!");
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex AND id = :s", {{":s", first.id}}), 0);
}

// The cells of an edit go in by runs of one kind; what a database trigger sees (the full-text
// index, sync's capture) and what is stored must be what one write at a time gave: each write
// seen, in list order (a run of removals removes its cells together).
TEST_F(CelvaEdits, WriteCellsInOrderAsTheTriggersSeeThem) {
  exec("CREATE TEMP TABLE seen (n INTEGER PRIMARY KEY, what TEXT)");
  exec(
      "CREATE TEMP TRIGGER seen_insert AFTER INSERT ON main.celva_cells BEGIN INSERT INTO seen (what) VALUES "
      "('+' || new.row || ',' || new.col || '=' || new.value || ':' || new.data_type); END");
  exec(
      "CREATE TEMP TRIGGER seen_update AFTER UPDATE ON main.celva_cells BEGIN INSERT INTO seen (what) VALUES "
      "('~' || new.row || ',' || new.col || '=' || new.value || ':' || new.data_type); END");
  exec(
      "CREATE TEMP TRIGGER seen_delete AFTER DELETE ON main.celva_cells BEGIN INSERT INTO seen (what) VALUES "
      "('-' || old.row || ',' || old.col); END");
  SpreadsheetEdit e;
  e.spreadsheet_id = book.id;
  e.cell_writes = {
      {first.id, 5, 0, "un", "text"},
      {first.id, 5, 0, "deux", "text"},  // twice in a run: the last
      {first.id, 0, 0, "7", std::nullopt},                                   // no type: keeps "number"
      {first.id, 6, 0, " sans type ", std::nullopt},                        // new without a type: text
      {first.id, 3, 0, "  ", "text"},                                        // blank: removed
      {first.id, 9, 9, std::nullopt, std::nullopt},                          // absent: nothing to remove
      {first.id, 5, 0, std::nullopt, std::nullopt},                          // removed, then
      {first.id, 5, 0, "trois", "text"},                                     // written again
      {second.id, 0, 1, "ailleurs", "text"},
  };
  ASSERT_TRUE(apply_edit(conn(), e));
  std::vector<std::string> seen;
  ASSERT_TRUE(conn().connection().query("SELECT what FROM seen ORDER BY n", {},
                                        [&](const db::Row& r) { seen.push_back(r.text(0)); }));
  EXPECT_EQ(seen, (std::vector<std::string>{"+5,0=un:text", "~5,0=deux:text", "~0,0=7:number", "+6,0=sans type:text",
                                            "-3,0", "-5,0", "+5,0=trois:text", "+0,1=ailleurs:text"}));
  std::vector<std::string> stored;
  for (const auto& c : cells(first.id))
    stored.push_back(fmt::format("{},{}={}:{}", c.row, c.col, *c.value, c.data_type));
  EXPECT_EQ(stored, (std::vector<std::string>{"0,0=7:number", "5,0=trois:text", "6,0=sans type:text"}));
  // The index holds what the cells hold, nothing of what was overwritten or removed.
  exec("INSERT INTO celva_cells_fts (celva_cells_fts, rank) VALUES ('integrity-check', 1)");
  EXPECT_EQ(indexed("trois OR sans OR ailleurs"), 3);
  EXPECT_EQ(indexed("un OR deux OR sum"), 0);
}

// An imported sheet's worth of cells, more than one statement holds, all in and all indexed.
TEST_F(CelvaEdits, WriteALargeListOfCellsWhole) {
  SpreadsheetEdit e;
  e.spreadsheet_id = book.id;
  constexpr std::int64_t kRows = 5'001;
  for (std::int64_t r = 0; r < kRows; ++r) {
    e.cell_writes.push_back({second.id, r, 0, fmt::format("Client {}", r), "text"});
    e.cell_writes.push_back({second.id, r, 1, std::to_string(r), "number"});
  }
  // A text holding a NUL byte, kept whole.
  e.cell_writes.push_back({first.id, 7, 0, std::string("a\0b", 3), "text"});
  ASSERT_TRUE(apply_edit(conn(), e));
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cells WHERE sheet_id = :s AND tenant_id = :thex", {{":s", second.id}}),
            2 * kRows);
  EXPECT_EQ(count("SELECT length(CAST(value AS BLOB)) FROM celva_cells WHERE sheet_id = :s AND tenant_id = :thex AND "
                  "row = 7",
                  {{":s", first.id}}),
            3);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cells WHERE sheet_id = :s AND tenant_id = :thex AND row = 5000 AND "
                  "col = 1 AND value = '5000' AND data_type = 'number'",
                  {{":s", second.id}}),
            1);
  EXPECT_EQ(indexed("client"), kRows);
  exec("INSERT INTO celva_cells_fts (celva_cells_fts, rank) VALUES ('integrity-check', 1)");
}

// Formulas are found by what they show, never by their text: a formula rewritten (as every formula
// behind an inserted or deleted row is) leaves the full-text index as it was, page for page, and a
// cell turned into a formula or back leaves or enters it. The index answers its contents at every
// step.
TEST_F(CelvaEdits, FormulasStayOutOfTheTextIndex) {
  auto write = [&](std::vector<StructuralCellWrite> w) {
    SpreadsheetEdit e;
    e.spreadsheet_id = book.id;
    e.cell_writes = std::move(w);
    ASSERT_TRUE(apply_edit(conn(), e));
    exec("INSERT INTO celva_cells_fts (celva_cells_fts, rank) VALUES ('integrity-check', 1)");
  };
  auto pages = [&] {
    std::string out;
    EXPECT_TRUE(conn().connection().query("SELECT id, hex(block) FROM celva_cells_fts_data ORDER BY id", {},
                                          [&](const db::Row& r) { out += r.text(0) + ":" + r.text(1) + "\n"; }));
    return out;
  };
  auto formulas = [&](std::int64_t shift) {
    std::vector<StructuralCellWrite> w;
    for (std::int64_t r = 0; r < 50; ++r) {
      w.push_back({first.id, 10 + r, 2, fmt::format("=SOMME(A{0}:B{0})*2+pomme", r + 1 + shift), "formula"});
    }
    return w;
  };
  write(formulas(0));
  write({{first.id, 1, 1, "une pomme", "text"}});
  EXPECT_EQ(indexed("pomme"), 1);
  EXPECT_EQ(indexed("somme OR sum"), 0);
  const std::string before = pages();
  write(formulas(1));
  EXPECT_EQ(pages(), before) << "rewritten formulas re-indexed";

  struct Step {
    const char* what;
    std::optional<std::string> value;
    std::optional<std::string> type;
    std::int64_t found;
  };
  const std::vector<Step> steps = {
      {"a text", "somme des pommes", "text", 1},
      {"the same text typed as a formula", "somme des pommes", "formula", 0},
      {"another formula", "=SOMME(A1)", "formula", 0},
      {"a formula written without a type", "=SOMME(A2)", std::nullopt, 0},
      {"a text again", "somme", "text", 1},
      {"a formula once more", "=SOMME(A3)", "formula", 0},
      {"removed", std::nullopt, std::nullopt, 0},
      {"a text written anew", "somme", "text", 1},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.what);
    write({{first.id, 5, 0, s.value, s.type}});
    EXPECT_EQ(indexed("somme"), s.found);
  }
}

}  // namespace
}  // namespace vx::celva::test
