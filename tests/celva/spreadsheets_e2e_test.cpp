// Spreadsheets, sheets and cells through the real executable and its headless transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// The tests send commands to the running program and compare the JSON that comes back. `ok` yields
// the value of a successful reply, `err` the error of a refused one, and `call` a result with both
// outcomes for tests that need the flag or the raw text. Spreadsheets are found by id or by a name
// particular to the test, and the total number in the list is not asserted, so the checks hold
// whatever else the session contains.
class CelvaHeadless : public SharedScriboSession {
 protected:
  // Entries of `extra` are set at the top level beside `input`, for example `requestId`. An
  // `input` given there replaces the default one entirely, so it has to repeat the name.
  Json create(const std::string& name, const Json& extra = Json::object()) {
    Json args{{"input", {{"name", name}}}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return s().ok("cmd_celva_create_spreadsheet", args);
  }
  Json sheets(const std::string& spreadsheet_id) {
    return s().ok("cmd_celva_list_sheets", {{"spreadsheetId", spreadsheet_id}});
  }
  std::string first_sheet_id(const std::string& spreadsheet_id) { return sheets(spreadsheet_id)[0]["id"]; }
  Json get(const std::string& id) { return s().ok("cmd_celva_get_spreadsheet", {{"id", id}}); }
  // Counts exact matches over the whole list. This is how the replay tests tell one creation from
  // two.
  std::size_t count_named(const std::string& name) {
    std::size_t n = 0;
    for (const auto& sp : s().ok("cmd_celva_list_spreadsheets")) n += sp["name"] == name ? 1 : 0;
    return n;
  }
  // Returns the keys in the object's own order. The expected lists are not alphabetical, so they
  // pin the order of the fields in the reply as well as their names.
  static std::vector<std::string> keys(const Json& obj) {
    std::vector<std::string> k;
    for (auto it = obj.begin(); it != obj.end(); ++it) k.push_back(it.key());
    return k;
  }
};

TEST_F(CelvaHeadless, NewSpreadsheetAndOpening) {
  Json sp = create("  Trésorerie  ");
  ASSERT_TRUE(sp.is_object());
  EXPECT_EQ(keys(sp), (std::vector<std::string>{"id", "name", "description", "created_at", "updated_at",
                                                "last_opened_at", "active_sheet_id"}));
  // The name was sent with two spaces on each side and comes back trimmed.
  EXPECT_EQ(sp["name"], "Trésorerie");
  // Unset fields are sent as null and not left out, as the key list above already requires.
  EXPECT_TRUE(sp["last_opened_at"].is_null());
  EXPECT_TRUE(sp["active_sheet_id"].is_null());
  Json list = sheets(sp["id"]);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(keys(list[0]),
            (std::vector<std::string>{"id", "spreadsheet_id", "name", "order_index", "row_count", "col_count",
                                      "color_id", "color_hex", "created_at", "updated_at"}));
  EXPECT_EQ(list[0]["name"], "Feuille 1");
  EXPECT_EQ(list[0]["order_index"], 0);
  EXPECT_EQ(list[0]["row_count"], 1000);
  EXPECT_EQ(list[0]["col_count"], 26);

  // Opening stamps last_opened_at but leaves the list order alone.
  Json older = create("Plus ancien");
  Json newer = create("Plus récent");
  Json opened = get(older["id"]);
  ASSERT_TRUE(opened.is_object());
  EXPECT_EQ(keys(opened), (std::vector<std::string>{"spreadsheet", "sheets"}));
  EXPECT_TRUE(opened["spreadsheet"]["last_opened_at"].is_number_integer());
  // Compared with the reply to the creation: opening must not move `updated_at`, because the list
  // is sorted by it and reading a spreadsheet would then push it to the top.
  EXPECT_EQ(opened["spreadsheet"]["updated_at"], older["updated_at"]);
  EXPECT_EQ(opened["sheets"].size(), 1u);
  Json all = s().ok("cmd_celva_list_spreadsheets");
  std::vector<std::string> order;
  for (const auto& x : all) order.push_back(x["id"]);
  // Gives the position in the list, or the list's length when the id is not there.
  auto pos = [&](const Json& x) {
    return std::find(order.begin(), order.end(), x["id"].get<std::string>()) - order.begin();
  };
  // Both creations can fall in the same millisecond. The times then say nothing about which comes
  // first, so the order is checked only when they differ.
  if (newer["updated_at"] != older["updated_at"]) {
    EXPECT_LT(pos(newer), pos(older));
  }
  // Holds for every neighbouring pair, including spreadsheets that this test did not create; equal
  // times are allowed.
  for (std::size_t i = 1; i < all.size(); ++i) EXPECT_GE(all[i - 1]["updated_at"], all[i]["updated_at"]);

  // An unknown id is a successful null reply, while an empty id is an error.
  EXPECT_TRUE(get("0123456789abcdef0123456789abcdef").is_null());
  EXPECT_EQ(s().err("cmd_celva_get_spreadsheet", {{"id", ""}}), store_error("InvalidInput", "empty id"));
}

// A spreadsheet's id is made just before its first sheet's, mostly in the same millisecond: in a
// burst of pipelined creates, every spreadsheet's id is below its sheet's, and no id repeats.
TEST_F(CelvaHeadless, IdsOfABurstIncreaseWithTheirSheets) {
  // All hundred requests are sent before the first reply is awaited, so the program has them
  // queued together. Creating them one at a time, each after the last reply, would spread the ids
  // over more milliseconds and weaken the test.
  std::vector<long> sent;
  for (int i = 0; i < 100; ++i) {
    sent.push_back(
        s().client().send("cmd_celva_create_spreadsheet", {{"input", {{"name", "Rafale " + std::to_string(i)}}}}));
  }
  std::vector<std::string> books;
  for (long req : sent) {
    auto r = s().client().wait(req);
    ASSERT_TRUE(r.ok) << r.raw;
    books.push_back(r.value["id"]);
  }
  std::vector<long> listed;
  // The listings are sent as a second burst, once all the creations have been answered and their
  // ids are known.
  for (const auto& id : books) listed.push_back(s().client().send("cmd_celva_list_sheets", {{"spreadsheetId", id}}));
  std::set<std::string> seen;
  // Counted and not asserted in the loop, so a failure reports how many of the hundred pairs are
  // out of order.
  int decreasing = 0;
  for (std::size_t i = 0; i < books.size(); ++i) {
    auto r = s().client().wait(listed[i]);
    ASSERT_TRUE(r.ok) << r.raw;
    ASSERT_EQ(r.value.size(), 1u);
    const std::string sheet = r.value[0]["id"];
    // The ids are compared as text. An equal pair would also be counted here, since only strictly
    // below passes.
    if (!(books[i] < sheet)) ++decreasing;
    // `insert` reports false for an id already in the set. Books and sheets share one set, so an
    // id used once for each kind is caught as well.
    EXPECT_TRUE(seen.insert(books[i]).second && seen.insert(sheet).second);
  }
  EXPECT_EQ(decreasing, 0) << "spreadsheets whose id is above their first sheet's";
}

// A request id makes a command repeatable: the second call gets the stored reply and runs nothing.
// The test also covers an id that is not accepted, the same id under another command, and a repeat
// with different arguments.
TEST_F(CelvaHeadless, RepeatedCreateReplaysTheFirstReply) {
  auto first =
      s().call("cmd_celva_create_spreadsheet", Json{{"input", {{"name", "Rejoué"}}}, {"requestId", "celva-replay-1"}});
  auto second =
      s().call("cmd_celva_create_spreadsheet", Json{{"input", {{"name", "Rejoué"}}}, {"requestId", "celva-replay-1"}});
  ASSERT_TRUE(first.ok && second.ok);
  // The text includes the new id and its timestamps, so a second creation could not produce the
  // same bytes.
  EXPECT_EQ(first.value.dump(), second.value.dump()) << "byte-identical replies";
  EXPECT_EQ(count_named("Rejoué"), 1u);

  // An id of 65 characters is not refused with an error. Both calls succeed as if no id had been
  // sent, and two spreadsheets exist afterwards.
  const std::string long_id(65, 'a');
  create("Trop long", {{"requestId", long_id}});
  create("Trop long", {{"requestId", long_id}});
  EXPECT_EQ(count_named("Trop long"), 2u) << "a malformed request id is ignored";

  Json sheet = s().ok("cmd_celva_create_sheet",
                      {{"spreadsheetId", first.value["id"]}, {"name", "Autre"}, {"requestId", "celva-replay-1"}});
  EXPECT_EQ(sheet["name"], "Autre") << "the same id under another command does not collide";
  // The name differs from the first call, yet the reply is still the sheet `Autre`. The command
  // and the request id decide the replay, not the arguments.
  Json again = s().ok("cmd_celva_create_sheet",
                      {{"spreadsheetId", first.value["id"]}, {"name", "Encore"}, {"requestId", "celva-replay-1"}});
  EXPECT_EQ(again, sheet);
  // The first sheet and `Autre`; a sheet named `Encore` would have made three.
  EXPECT_EQ(sheets(first.value["id"]).size(), 2u);
}

TEST_F(CelvaHeadless, UpdateAndDelete) {
  // The second argument replaces the whole `input`, which is why the name appears again inside it.
  Json sp = create("Notes de frais", {{"input", {{"name", "Notes de frais"}, {"description", "mars"}}}});
  const std::string id = sp["id"];
  Json same = s().ok("cmd_celva_update_spreadsheet", {{"id", id}, {"patch", Json::object()}});
  EXPECT_EQ(same, sp) << "an empty patch keeps updated_at";
  // A spreadsheet must have a name, so null cannot mean clearing it here. For the description,
  // null does clear it, as the next patch shows.
  Json named_null = s().ok("cmd_celva_update_spreadsheet", {{"id", id}, {"patch", {{"name", nullptr}}}});
  EXPECT_EQ(named_null, sp) << "a null name is an absent one";
  Json cleared = s().ok("cmd_celva_update_spreadsheet", {{"id", id}, {"patch", {{"description", nullptr}}}});
  EXPECT_TRUE(cleared["description"].is_null());
  EXPECT_EQ(cleared["name"], "Notes de frais");
  // Greater or equal, because the creation and the patch may share a millisecond.
  EXPECT_GE(cleared["updated_at"], sp["updated_at"]);
  // The limit counts bytes. In UTF-8 each `é` takes two, so 101 of them make 202 bytes and pass
  // 200, although there are only 101 characters.
  std::string two_byte;
  for (int i = 0; i < 101; ++i) two_byte += "é";
  EXPECT_EQ(s().err("cmd_celva_update_spreadsheet", {{"id", id}, {"patch", {{"name", two_byte}}}}),
            store_error("InvalidInput", "name too long (max 200)"));
  EXPECT_EQ(s().err("cmd_celva_create_spreadsheet", {{"input", {{"name", " "}}}}),
            store_error("InvalidInput", "name must not be empty"));

  // Fetched before the delete, since the sheet could no longer be found through its spreadsheet
  // afterwards. The cell gives the delete something to remove below the sheet.
  const std::string sheet_id = first_sheet_id(id);
  s().ok("cmd_celva_set_cell", {{"sheetId", sheet_id}, {"input", {{"row", 0}, {"col", 0}, {"value", "x"}}}});
  EXPECT_TRUE(s().ok("cmd_celva_delete_spreadsheet", {{"id", id}}).is_null());
  // Listing the sheets or cells of something deleted gives an empty array and not an error. Only
  // the repeated delete reports that the spreadsheet is gone.
  EXPECT_EQ(sheets(id), Json::array());
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", sheet_id}}), Json::array());
  EXPECT_EQ(s().err("cmd_celva_delete_spreadsheet", {{"id", id}}), store_error("NotFound", id));
}

TEST_F(CelvaHeadless, Sheets) {
  Json sp = create("Onglets");
  const std::string id = sp["id"];
  const std::string first = first_sheet_id(id);
  // Leaves a gap after the first sheet at 0. The next sheet, sent without an index, gets 6: one
  // above the highest index, and not the number of sheets, which would give 2.
  Json five = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", id}, {"name", "Cinq"}, {"orderIndex", 5}});
  Json six = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", id}, {"name", " Six "}});
  EXPECT_EQ(six["order_index"], 6);
  EXPECT_EQ(six["name"], "Six");
  Json two = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", id}, {"name", "Deux"}, {"orderIndex", 2}});
  EXPECT_EQ(two["order_index"], 2);
  EXPECT_EQ(s().err("cmd_celva_create_sheet", {{"spreadsheetId", "absent"}, {"name", "X"}}),
            store_error("NotFound", "spreadsheet absent"));

  // Colours: the hex text as given; null clears one colour and not the other.
  Json coloured = s().ok("cmd_celva_set_sheet_color_hex", {{"sheetId", first}, {"colorHex", "#A1b2C3"}});
  EXPECT_EQ(coloured["color_hex"], "#A1b2C3");
  s().ok("cmd_celva_set_sheet_color", {{"sheetId", first}, {"colorId", 4}});
  // Null clears the palette colour only; the hex colour set before it stays.
  Json no_palette = s().ok("cmd_celva_set_sheet_color", {{"sheetId", first}, {"colorId", nullptr}});
  EXPECT_TRUE(no_palette["color_id"].is_null());
  EXPECT_EQ(no_palette["color_hex"], "#A1b2C3");
  EXPECT_EQ(s().err("cmd_celva_set_sheet_color", {{"sheetId", first}, {"colorId", 9}}),
            store_error("InvalidInput", "color_id must be in 1..=8 (got 9)"));
  // The trailing space is enough for a refusal. Unlike names, colours are not trimmed first.
  EXPECT_EQ(s().err("cmd_celva_set_sheet_color_hex", {{"sheetId", first}, {"colorHex", "#a1b2c3 "}}),
            store_error("InvalidInput", "color_hex must match ^#[0-9a-fA-F]{6}$ (got #a1b2c3 )"));
  // `colorId` is left out altogether and the call still gets as far as the sheet lookup, so a
  // missing colour is an accepted form of the arguments.
  EXPECT_EQ(s().err("cmd_celva_set_sheet_color", {{"sheetId", "absente"}}), store_error("NotFound", "absente"));
  EXPECT_EQ(s().ok("cmd_celva_rename_sheet", {{"sheetId", first}, {"newName", " Résumé "}})["name"], "Résumé");

  // A reorder naming a foreign sheet last writes nothing.
  Json other = create("Autre classeur");
  // The foreign sheet stands last in the list. A reorder that wrote while checking would already
  // have moved `six` to 0 and `five` to 1 when it reached the refusal.
  const std::string foreign = first_sheet_id(other["id"]);
  EXPECT_EQ(s().err("cmd_celva_reorder_sheets",
                    {{"spreadsheetId", id}, {"orderedSheetIds", {six["id"], five["id"], foreign}}}),
            store_error("InvalidInput", "sheet " + foreign + " does not belong to spreadsheet " + id));
  Json listed = sheets(id);
  for (const auto& sh : listed) {
    if (sh["id"] == six["id"]) {
      EXPECT_EQ(sh["order_index"], 6);
    }
  }
  // Naming only some of the sheets is accepted. `six` takes position 0 and so leads the list,
  // although `five` and `two` are not mentioned.
  EXPECT_TRUE(
      s().ok("cmd_celva_reorder_sheets", {{"spreadsheetId", id}, {"orderedSheetIds", {six["id"], first}}}).is_null());
  EXPECT_EQ(sheets(id)[0]["id"], six["id"]);

  // The active sheet, and its reset when it is deleted.
  EXPECT_TRUE(s().ok("cmd_celva_set_active_sheet", {{"spreadsheetId", id}, {"sheetId", two["id"]}}).is_null());
  EXPECT_EQ(get(id)["spreadsheet"]["active_sheet_id"], two["id"]);
  EXPECT_EQ(s().err("cmd_celva_set_active_sheet", {{"spreadsheetId", id}, {"sheetId", foreign}}),
            store_error("InvalidInput", "sheet " + foreign + " does not belong to spreadsheet " + id));
  // Deleting the active sheet sets the reference back to null; no other sheet is chosen in its
  // place.
  EXPECT_TRUE(s().ok("cmd_celva_delete_sheet", {{"sheetId", two["id"]}}).is_null());
  EXPECT_TRUE(get(id)["spreadsheet"]["active_sheet_id"].is_null());
  // This is the only sheet of the other spreadsheet, so it cannot go. The refusal comes from that
  // spreadsheet's count, whatever the number of sheets in this one.
  EXPECT_EQ(s().err("cmd_celva_delete_sheet", {{"sheetId", foreign}}),
            store_error("InvalidInput", "cannot delete the last sheet of a spreadsheet"));
  EXPECT_EQ(s().err("cmd_celva_delete_sheet", {{"sheetId", two["id"]}}), store_error("NotFound", two["id"]));
}

TEST_F(CelvaHeadless, Cells) {
  Json sp = create("Cellules");
  const std::string id = sp["id"];
  const std::string sheet = first_sheet_id(id);
  // `input` goes through unchanged because the command takes it in two forms, an object with named
  // fields or an array by position, and the test uses both.
  auto set = [&](const Json& input) { return s().ok("cmd_celva_set_cell", {{"sheetId", sheet}, {"input", input}}); };

  // The value comes back trimmed, and the type is `text` when none is sent.
  Json c = set({{"row", 1}, {"col", 2}, {"value", "  a  "}});
  EXPECT_EQ(keys(c), (std::vector<std::string>{"sheet_id", "row", "col", "value", "formatted_value", "data_type",
                                               "created_at", "updated_at"}));
  EXPECT_EQ(c["value"], "a");
  EXPECT_EQ(c["data_type"], "text");
  // By position: row, column, value, type. It hits the same cell again, so this is an update that
  // keeps `created_at`.
  Json again = set(Json::array({1, 2, "=A1", "formula"}));
  EXPECT_EQ(again["created_at"], c["created_at"]);
  EXPECT_EQ(again["data_type"], "formula");
  // Three spaces trim to nothing, and an empty value deletes the cell. The null reply says that no
  // cell is left there.
  EXPECT_TRUE(set({{"row", 1}, {"col", 2}, {"value", "   "}}).is_null());
  // The input has no value, which is a valid shape, so the reply is about the missing sheet.
  EXPECT_EQ(s().err("cmd_celva_set_cell", {{"sheetId", "absente"}, {"input", {{"row", 0}, {"col", 0}}}}),
            store_error("NotFound", "sheet absente"));
  // The sheet has 1000 rows, yet row 2,000,000 is accepted: the dimensions do not limit where a
  // cell may be written.
  EXPECT_TRUE(set({{"row", 2'000'000}, {"col", 0}, {"value", "loin"}}).is_object());
  EXPECT_EQ(
      s().err("cmd_celva_set_cell", {{"sheetId", sheet}, {"input", {{"row", 0}, {"col", 0}, {"data_type", "Text"}}}}),
      store_error("InvalidInput", "invalid data_type 'Text' (allowed: text, number, date, boolean, formula)"));

  // A batch whose third cell is bad writes nothing.
  auto batch = [&](const Json& cells) {
    return s().call("cmd_celva_set_cells_batch", {{"sheetId", sheet}, {"cells", cells}});
  };
  auto bad = batch(Json::array({{{"row", 0}, {"col", 0}, {"value", "a"}},
                                {{"row", 0}, {"col", 1}, {"value", "b"}},
                                {{"row", 0}, {"col", -1}, {"value", "c"}}}));
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.value, store_error("InvalidInput", "row and col must be >= 0"));
  // The blank value removed cell (1,2) and the refused batch added none, so only the cell at row
  // 2,000,000 is left.
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", sheet}}).size(), 1u) << "only the far cell";

  Json before = get(id)["spreadsheet"];
  // An array with only row and column carries no value and clears the far cell. The second entry
  // has a blank value for a cell that does not exist.
  auto clears = batch(Json::array({Json::array({2'000'000, 0}), {{"row", 9}, {"col", 9}, {"value", " "}}}));
  ASSERT_TRUE(clears.ok);
  // The reply counts cells written, not cells cleared, so it is 0 although the far cell is gone. A
  // batch that only clears also leaves the spreadsheet's `updated_at` as it was.
  EXPECT_EQ(clears.value, 0);
  EXPECT_EQ(get(id)["spreadsheet"]["updated_at"], before["updated_at"]);
  auto twice = batch(Json::array(
      {Json::array({0, 0, "un"}), Json::array({0, 0, "deux", "text"}), Json::array({1, 0, "1", "number"})}));
  ASSERT_TRUE(twice.ok) << twice.raw;
  // Counts entries and not distinct cells: (0,0) appears twice and (1,0) once. Of the two values
  // for (0,0) the later one stays, as the listing shows.
  EXPECT_EQ(twice.value, 3);
  // A negative start is accepted and merely matches nothing below row 0. The two cells in column 0
  // come back in row order.
  Json rows =
      s().ok("cmd_celva_list_cells",
             {{"sheetId", sheet}, {"range", {{"row_from", -5}, {"row_to", 2}, {"col_from", 0}, {"col_to", 1}}}});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0]["value"], "deux");
  EXPECT_EQ(rows[1]["row"], 1);
  EXPECT_EQ(s().err("cmd_celva_list_cells", {{"sheetId", sheet}, {"range", Json::array({2, 2, 0, 1})}}),
            store_error("InvalidInput", "CellRange must have row_to > row_from and col_to > col_from"));
  // Listing an unknown sheet is an empty result, whereas writing to one is an error.
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", "absente"}}), Json::array());
  EXPECT_TRUE(s().ok("cmd_celva_delete_cell", {{"sheetId", sheet}, {"row", 0}, {"col", 0}}).is_null());
  // No cell can be at row -1, yet the delete succeeds: removing what is not there is not an error,
  // even outside the allowed positions.
  EXPECT_TRUE(s().ok("cmd_celva_delete_cell", {{"sheetId", sheet}, {"row", -1}, {"col", 0}}).is_null());
  // Only (1,0) remains. The far cell would make two if the clearing batch had not removed it.
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", sheet}}).size(), 1u);
}

// Follows two ranges, one tied to a sheet and one to the spreadsheet alone, through creation,
// lookup, a restore and the deletion of the sheet.
TEST_F(CelvaHeadless, NamedRanges) {
  Json sp = create("Plages");
  const std::string id = sp["id"];
  const std::string sheet = first_sheet_id(id);
  Json second = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", id}, {"name", "Deux"}});
  Json total = s().ok(
      "cmd_celva_create_named_range",
      {{"input", {{"spreadsheet_id", id}, {"sheet_id", sheet}, {"name", " Ventes "}, {"range_ref", " A1:C10 "}}}});
  EXPECT_EQ(keys(total), (std::vector<std::string>{"id", "spreadsheet_id", "sheet_id", "name", "range_ref",
                                                   "description", "created_at", "updated_at"}));
  EXPECT_EQ(total["name"], "Ventes");
  EXPECT_EQ(total["range_ref"], "A1:C10");
  EXPECT_EQ(s().ok("cmd_celva_resolve_named_range", {{"spreadsheetId", id}, {"name", "Ventes"}}), "A1:C10");
  // Names are trimmed when stored but not when looked up, so the padded name that was accepted at
  // creation finds nothing here.
  EXPECT_TRUE(s().ok("cmd_celva_resolve_named_range", {{"spreadsheetId", id}, {"name", " Ventes "}}).is_null());
  // The array form names the second sheet, while the existing range belongs to the first. A name
  // is unique in the whole spreadsheet, not per sheet.
  EXPECT_EQ(s().err("cmd_celva_create_named_range", {{"input", Json::array({id, second["id"], "Ventes", "B2"})}}),
            store_error("InvalidInput", "name 'Ventes' already exists in this spreadsheet"));
  // Differs from `Ventes` only by its capital and is accepted, so uniqueness depends on case. It
  // has no sheet, which matters for the deletion further down.
  s().ok("cmd_celva_create_named_range",
         {{"input", {{"spreadsheet_id", id}, {"name", "ventes"}, {"range_ref", "B2"}, {"description", "d"}}}});
  Json updated = s().ok("cmd_celva_update_named_range", {{"id", total["id"]}, {"patch", {{"description", nullptr}}}});
  EXPECT_TRUE(updated["description"].is_null());
  EXPECT_EQ(s().err("cmd_celva_create_named_range",
                    {{"input", {{"spreadsheet_id", id}, {"name", "sum"}, {"range_ref", "A1"}}}}),
            store_error("InvalidInput", "name 'sum' is reserved (formula function or boolean)"));
  // A snapshot restore keeps the range of a sheet it brings back; a sheet delete keeps the others.
  Json snap = s().ok("cmd_celva_create_snapshot", {{"input", {{"spreadsheet_id", id}}}});
  s().ok("cmd_celva_restore_snapshot", {{"snapshotId", snap["id"]}});
  EXPECT_EQ(s().ok("cmd_celva_list_named_ranges", {{"spreadsheetId", id}}).size(), 2u);
  // Allowed because the spreadsheet has a second sheet. `Ventes` is tied to the deleted sheet and
  // goes with it, while `ventes` has no sheet and stays.
  s().ok("cmd_celva_delete_sheet", {{"sheetId", sheet}});
  Json left = s().ok("cmd_celva_list_named_ranges", {{"spreadsheetId", id}});
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0]["name"], "ventes");
  EXPECT_TRUE(s().ok("cmd_celva_delete_named_range", {{"id", left[0]["id"]}}).is_null());
  EXPECT_EQ(s().err("cmd_celva_delete_named_range", {{"id", left[0]["id"]}}), store_error("NotFound", left[0]["id"]));
}

TEST_F(CelvaHeadless, DuplicationReplaysARepeatedRequest) {
  Json sp = create("Original");
  s().ok("cmd_celva_set_cell",
         {{"sheetId", first_sheet_id(sp["id"])}, {"input", {{"row", 0}, {"col", 0}, {"value", "x"}}}});
  auto first = s().call("cmd_celva_duplicate_spreadsheet",
                        {{"id", sp["id"]}, {"name", "Copie rejouée"}, {"requestId", "dup-1"}});
  // The repeat asks for another name on purpose. If the copy ran again, a spreadsheet named `Autre
  // nom` would appear.
  auto second =
      s().call("cmd_celva_duplicate_spreadsheet", {{"id", sp["id"]}, {"name", "Autre nom"}, {"requestId", "dup-1"}});
  ASSERT_TRUE(first.ok && second.ok) << first.raw << second.raw;
  EXPECT_EQ(first.value.dump(), second.value.dump());
  EXPECT_EQ(count_named("Copie rejouée"), 1u);
  EXPECT_EQ(count_named("Autre nom"), 0u);
  // The copy has its own first sheet, and the cell written to the original came along.
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", first_sheet_id(first.value["id"])}}).size(), 1u);
  // Needs a fresh request id. With `dup-1` the stored reply would be returned and the missing
  // spreadsheet would go unnoticed.
  EXPECT_EQ(s().err("cmd_celva_duplicate_spreadsheet", {{"id", "absent"}, {"name", "X"}, {"requestId", "dup-2"}}),
            store_error("NotFound", "spreadsheet absent"));
}

// Arguments of the wrong shape get a plain string, not the error object of the store. Sheet `x`
// does not exist, so these replies also show that the shape is checked before the sheet.
TEST_F(CelvaHeadless, BadShapesGetTheShellsReply) {
  // The value is the number 3 where text is expected.
  auto r = s().call("cmd_celva_set_cell", {{"sheetId", "x"}, {"input", {{"row", 0}, {"col", 0}, {"value", 3}}}});
  ASSERT_FALSE(r.ok);
  ASSERT_TRUE(r.value.is_string());
  // `rfind` with position 0 tests only the start of the text. What follows the colon is the
  // parser's own message and is left open.
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `input` for command `cmd_celva_set_cell`: ", 0), 0u)
      << r.raw;
  // The single cell is an array with a row and no column.
  r = s().call("cmd_celva_set_cells_batch", {{"sheetId", "x"}, {"cells", Json::array({Json::array({1})})}});
  ASSERT_FALSE(r.ok);
  EXPECT_EQ(r.value.get<std::string>().rfind("invalid args `cells` for command `cmd_celva_set_cells_batch`: ", 0), 0u)
      << r.raw;
}

}  // namespace
}  // namespace vx::test
