// Spreadsheet snapshots through the headless transport: the payload, the replay, the automatic
// rule, labels and summaries, and the restore.

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "scribo/scribo_session.hpp"

namespace vx::test {
namespace {

// The tests follow spreadsheet snapshots from creation to restore through the command layer. Each
// one starts with a new spreadsheet and its first sheet, and small helpers take snapshots, count
// them and write cells in column 0. Content is changed between snapshots, so the answers show when
// an automatic one is taken, how the summaries count them and what a restore brings back. The
// tests share the session type but no ids, and commands that cover all spreadsheets are filtered
// by id.
class CelvaSnapshotsHeadless : public SharedScriboSession {
 protected:
  void SetUp() override {
    Json sp = s().ok("cmd_celva_create_spreadsheet", {{"input", {{"name", "Versions"}, {"description", "d"}}}});
    id = sp["id"];
    sheet = s().ok("cmd_celva_list_sheets", {{"spreadsheetId", id}})[0]["id"];
  }
  Json snapshot(const Json& input, const Json& extra = Json::object()) {
    Json args{{"input", input}};
    for (auto& [k, v] : extra.items()) args[k] = v;
    return s().ok("cmd_celva_create_snapshot", args);
  }
  // The answer is an object when a snapshot was taken and null when nothing relevant had changed.
  Json auto_snap() { return s().ok("cmd_celva_auto_snapshot", {{"spreadsheetId", id}}); }
  std::size_t count() { return s().ok("cmd_celva_list_snapshots", {{"spreadsheetId", id}}).size(); }
  void write(std::int64_t row, const std::string& value) {
    s().ok("cmd_celva_set_cell", {{"sheetId", sheet}, {"input", {{"row", row}, {"col", 0}, {"value", value}}}});
  }
  std::string id;
  std::string sheet;
};

TEST_F(CelvaSnapshotsHeadless, PayloadAndLabels) {
  write(0, "x");
  s().ok("cmd_celva_set_sheet_setting", {{"sheetId", sheet}, {"key", "frozen"}, {"valueJson", "{\"rows\":1}"}});
  Json snap = snapshot({{"spreadsheet_id", id}, {"label", ""}});
  std::vector<std::string> keys;
  for (auto it = snap.begin(); it != snap.end(); ++it) keys.push_back(it.key());
  // The expected keys are not in alphabetical order, so this also checks the order in which the
  // answer writes them.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"id", "spreadsheet_id", "name", "payload_json", "label", "snapshot_at", "kind"}));
  EXPECT_EQ(snap["label"], "");
  EXPECT_EQ(snap["kind"], "manual");
  ASSERT_TRUE(snap["payload_json"].is_string());
  // The payload travels as a string inside the answer, so it needs a second parse before its
  // members can be read.
  Json payload = *parse_json(snap["payload_json"].get<std::string>());
  keys.clear();
  for (auto it = payload.begin(); it != payload.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"spreadsheet", "sheets", "cells", "cell_metadata", "sheet_settings",
                                            "spreadsheet_settings"}));
  EXPECT_EQ(payload["sheet_settings"][0]["value_json"], "{\"rows\":1}") << "an escaped string, not an object";
  Json opened = s().ok("cmd_celva_list_spreadsheets");
  for (const auto& sp : opened) {
    if (sp["id"] == id) {
      // Creating the snapshot must not renew last_opened_at after the payload was taken, or the
      // two values would differ.
      EXPECT_EQ(sp["last_opened_at"], payload["spreadsheet"]["last_opened_at"]);
    }
  }
  // The array form may stop after the spreadsheet id. A label that was not sent is null, unlike
  // the empty label above, which is kept as an empty string.
  EXPECT_TRUE(snapshot(Json::array({id}))["label"].is_null());
  // Kinds are case-sensitive, so 'Auto' is refused although 'auto' is valid.
  EXPECT_EQ(s().err("cmd_celva_create_snapshot", {{"input", {{"spreadsheet_id", id}, {"kind", "Auto"}}}}),
            store_error("InvalidInput", "snapshot kind must be 'auto', 'manual' or 'variant', got 'Auto'"));

  const std::string sid = snap["id"];
  EXPECT_TRUE(s().ok("cmd_celva_rename_snapshot", {{"id", sid}, {"label", "   "}}).is_null());
  // These 200 characters take 400 bytes in UTF-8 and are accepted, while one more is refused: the
  // label limit counts characters, not bytes.
  std::string label;
  for (int i = 0; i < 200; ++i) label += "é";
  EXPECT_TRUE(s().ok("cmd_celva_rename_snapshot", {{"id", sid}, {"label", label}}).is_null());
  EXPECT_EQ(s().err("cmd_celva_rename_snapshot", {{"id", sid}, {"label", label + "é"}}),
            store_error("InvalidInput", "snapshot label too long"));
  EXPECT_EQ(s().err("cmd_celva_rename_snapshot", {{"id", "inconnu"}, {"label", "x"}}),
            store_error("NotFound", "snapshot inconnu"));
  // Deleting an unknown snapshot succeeds, while renaming one reports NotFound.
  EXPECT_TRUE(s().ok("cmd_celva_delete_snapshot", {{"id", "inconnu"}}).is_null());
  // Only the two successful creates count; the refused kind and the renames add nothing.
  EXPECT_EQ(count(), 2u);
}

TEST_F(CelvaSnapshotsHeadless, RepeatedCreateIsReplayed) {
  Json other = s().ok("cmd_celva_create_spreadsheet", {{"input", {{"name", "Autre"}}}});
  auto first = s().call("cmd_celva_create_snapshot", {{"input", {{"spreadsheet_id", id}}}, {"requestId", "snap-1"}});
  // The second call repeats the request id with another spreadsheet and another kind. It must
  // return the first answer unchanged and create nothing, so the id alone decides and the new
  // arguments are ignored.
  auto second = s().call("cmd_celva_create_snapshot",
                         {{"input", {{"spreadsheet_id", other["id"]}, {"kind", "variant"}}}, {"requestId", "snap-1"}});
  ASSERT_TRUE(first.ok && second.ok);
  EXPECT_EQ(first.value.dump(), second.value.dump());
  EXPECT_EQ(count(), 1u);
  EXPECT_EQ(s().ok("cmd_celva_list_snapshots", {{"spreadsheetId", other["id"]}}), Json::array());
}

TEST_F(CelvaSnapshotsHeadless, AutomaticRule) {
  // With no earlier snapshot to compare against, the first automatic one is taken.
  Json first = auto_snap();
  ASSERT_TRUE(first.is_object());
  EXPECT_EQ(first["kind"], "auto");
  EXPECT_TRUE(first["label"].is_null());
  EXPECT_TRUE(auto_snap().is_null());
  s().ok("cmd_celva_update_spreadsheet", {{"id", id}, {"patch", {{"name", "Renommé"}}}});
  EXPECT_TRUE(auto_snap().is_null()) << "the spreadsheet record alone does not count";
  // The active sheet is part of the spreadsheet record, so changing it does not call for a
  // snapshot either.
  s().ok("cmd_celva_set_active_sheet", {{"spreadsheetId", id}, {"sheetId", sheet}});
  EXPECT_TRUE(auto_snap().is_null());
  write(3, "changé");
  EXPECT_TRUE(auto_snap().is_object());
  EXPECT_EQ(count(), 2u);
  write(4, "encore");
  // The manual snapshot already holds the cell written just before, so the automatic call finds
  // nothing new. The count of 3 is two automatic snapshots and this one.
  snapshot({{"spreadsheet_id", id}});
  EXPECT_TRUE(auto_snap().is_null()) << "an unchanged manual snapshot counts too";
  EXPECT_EQ(count(), 3u);
}

TEST_F(CelvaSnapshotsHeadless, Summaries) {
  Json a = snapshot({{"spreadsheet_id", id}, {"kind", "auto"}});
  Json m1 = snapshot({{"spreadsheet_id", id}, {"label", "Jalon"}});
  Json m2 = snapshot({{"spreadsheet_id", id}});
  Json v = snapshot({{"spreadsheet_id", id}, {"kind", "variant"}});
  Json found;
  // The command takes no id and returns a summary per spreadsheet, so the right one has to be
  // picked out.
  for (const auto& x : s().ok("cmd_celva_snapshot_summaries")) {
    if (x["spreadsheet_id"] == id) found = x;
  }
  ASSERT_TRUE(found.is_object());
  // The three versions are the automatic snapshot and the two manual ones; the variant is counted
  // apart. The milestones are the two manual ones.
  EXPECT_EQ(found["versions"], 3);
  EXPECT_EQ(found["milestones"], 2);
  EXPECT_EQ(found["variants"], 1);
  // The newer manual snapshot has no label, so the last name comes from the one before it.
  EXPECT_EQ(found["last_milestone"], "Jalon");
  // The latest time does include variants, here the last snapshot taken.
  EXPECT_EQ(found["last_at"], v["snapshot_at"]);

  // A label turns an automatic snapshot into a milestone; clearing it keeps the kind.
  s().ok("cmd_celva_rename_snapshot", {{"id", a["id"]}, {"label", "Nommé"}});
  // Leaving the label out clears it, but the snapshot stays manual.
  s().ok("cmd_celva_rename_snapshot", {{"id", a["id"]}});
  s().ok("cmd_celva_rename_snapshot", {{"id", v["id"]}, {"label", "Variante"}});
  for (const auto& x : s().ok("cmd_celva_list_snapshots", {{"spreadsheetId", id}})) {
    if (x["id"] == a["id"]) {
      EXPECT_EQ(x["kind"], "manual");
      EXPECT_TRUE(x["label"].is_null());
    }
    if (x["id"] == v["id"]) {
      // A label does not change the kind of a variant, unlike that of an automatic snapshot.
      EXPECT_EQ(x["kind"], "variant");
    }
  }
  auto list = s().ok("cmd_celva_list_snapshots", {{"spreadsheetId", id}});
  // The list runs from newest to oldest; equal times are allowed because snapshots may fall on the
  // same clock tick.
  for (std::size_t i = 1; i < list.size(); ++i) EXPECT_GE(list[i - 1]["snapshot_at"], list[i]["snapshot_at"]);
}

TEST_F(CelvaSnapshotsHeadless, Restore) {
  Json second = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", id}, {"name", "Deux"}});
  write(0, "ancien");
  Json snap = snapshot({{"spreadsheet_id", id}});
  // After the snapshot: a new sheet with content, a deleted sheet, a changed cell, an active sheet.
  Json later = s().ok("cmd_celva_create_sheet", {{"spreadsheetId", id}, {"name", "Plus tard"}});
  s().ok("cmd_celva_set_cell", {{"sheetId", later["id"]}, {"input", {{"row", 0}, {"col", 0}, {"value", "tard"}}}});
  s().ok("cmd_celva_delete_sheet", {{"sheetId", second["id"]}});
  write(0, "nouveau");
  s().ok("cmd_celva_set_active_sheet", {{"spreadsheetId", id}, {"sheetId", sheet}});
  // This second snapshot records the changed state, so the test can also restore forward after
  // going back.
  Json newer = snapshot({{"spreadsheet_id", id}});

  Json restored = s().ok("cmd_celva_restore_snapshot", {{"snapshotId", snap["id"]}});
  ASSERT_TRUE(restored.is_object());
  EXPECT_EQ(restored["description"], "d");
  EXPECT_EQ(restored["active_sheet_id"], sheet);
  // The restored spreadsheet gets a new update time instead of the older one in its payload.
  EXPECT_GE(restored["updated_at"], newer["snapshot_at"]);
  std::set<std::string> ids;
  for (const auto& sh : s().ok("cmd_celva_list_sheets", {{"spreadsheetId", id}})) ids.insert(sh["id"]);
  // The deleted sheet returns under its old id, and the sheet added after the snapshot is gone
  // along with its cells.
  EXPECT_EQ(ids, (std::set<std::string>{sheet, second["id"]}));
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", later["id"]}}), Json::array());
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", sheet}})[0]["value"], "ancien");

  // Restoring the older snapshot must not have removed the newer one. Going forward brings back
  // the later sheet with its cell.
  s().ok("cmd_celva_restore_snapshot", {{"snapshotId", newer["id"]}});
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", sheet}})[0]["value"], "nouveau");
  EXPECT_EQ(s().ok("cmd_celva_list_cells", {{"sheetId", later["id"]}}).size(), 1u);
  // Neither restore adds or removes a snapshot.
  EXPECT_EQ(count(), 2u);
  EXPECT_EQ(s().err("cmd_celva_restore_snapshot", {{"snapshotId", ""}}),
            store_error("InvalidInput", "empty snapshot_id"));
  // The message is the bare id, without the word "snapshot" that the rename error puts before it.
  EXPECT_EQ(s().err("cmd_celva_restore_snapshot", {{"snapshotId", "inconnu"}}), store_error("NotFound", "inconnu"));
}

}  // namespace
}  // namespace vx::test
