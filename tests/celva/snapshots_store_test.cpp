// Snapshots and restores on a migrated database, with payload rows written by SQL where a case
// needs a payload the builder would never write.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "celva/payload.hpp"
#include "celva_fixture.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"

namespace vx::celva::test {
namespace {

// Every test starts from one spreadsheet whose first sheet holds a text cell, a bold format and a
// sheet setting, plus one setting on the spreadsheet itself. A restore therefore has something to
// keep, replace or clear in each list. Most tests take the builder's payload through
// `edited_payload`, change the parsed struct, and insert the text with `store_payload`. That puts
// it in the table without going through `create_spreadsheet_snapshot`, and
// `restore_spreadsheet_snapshot` or `auto_snapshot` then reads it back.
class CelvaSnapshots : public CelvaStoreTest {
 protected:
  void SetUp() override {
    book = make_spreadsheet("Comptes");
    sheet = first_sheet(book);
    ASSERT_TRUE(set_cells_batch(conn(), sheet.id, {cell(0, 0, "avant")}));
    auto m = format_at(sheet.id, 0, 0);
    m.font_weight = "bold";
    ASSERT_TRUE(set_cell_metadata(conn(), m));
    ASSERT_TRUE(set_sheet_setting(conn(), sheet.id, "frozen", "{\"rows\":1}"));
    // The value is JSON text, so the script's quotes are part of what is stored. The refused-key
    // test compares with this exact text, quotes included.
    ASSERT_TRUE(set_spreadsheet_setting(conn(), book.id, "python_script", "\"print(1)\""));
  }
  // A snapshot row holding `payload` as given.
  std::string store_payload(const std::string& payload, const std::string& spreadsheet_id) {
    std::string id = new_uuid_v7_hex();
    exec(
        "INSERT INTO celva_spreadsheet_snapshots (id, tenant_id, spreadsheet_id, name, payload_json, snapshot_at, kind) "
        "VALUES (:id, :thex, :sid, 'n', :p, 1, 'manual')",
        {{":id", id}, {":thex", conn().tenant_hex()}, {":sid", spreadsheet_id}, {":p", payload}});
    return id;
  }
  // The builder's payload of `book` with `edit` applied to it.
  std::string edited_payload(const std::function<void(SnapshotPayload&)>& edit) {
    auto built = build_snapshot_payload(conn(), book.id);
    // These are EXPECT and not ASSERT because a GoogleTest ASSERT returns with no value, which
    // does not compile in a function that returns a string.
    EXPECT_TRUE(built);
    auto p = read_snapshot_payload(built->second);
    EXPECT_TRUE(p);
    edit(*p);
    return write_snapshot_payload(*p);
  }
  // Only `:s` is passed although the query also names `:thex`, so this relies on `count` binding
  // the tenant itself.
  std::int64_t formats_of(const std::string& sheet_id) {
    return count("SELECT COUNT(*) FROM celva_cell_metadata WHERE tenant_id = :thex AND sheet_id = :s",
                 {{":s", sheet_id}});
  }
  std::int64_t settings_of(const std::string& sheet_id) {
    return count("SELECT COUNT(*) FROM celva_sheet_settings WHERE tenant_id = :thex AND sheet_id = :s",
                 {{":s", sheet_id}});
  }

  Spreadsheet book;
  Sheet sheet;
};

// The three payload lists are optional. An absent list leaves the current rows alone, while a list
// that is present but has no entries replaces them with nothing.
TEST_F(CelvaSnapshots, MissingListsKeepTheCurrentOnesAndEmptyListsClear) {
  const std::string keep = store_payload(edited_payload([](SnapshotPayload& p) {
                                           // `reset` removes the list from the payload altogether.
                                           // This is a different state from the empty vectors
                                           // assigned in the second payload.
                                           p.cell_metadata.reset();
                                           p.sheet_settings.reset();
                                           p.spreadsheet_settings.reset();
                                         }),
                                         book.id);
  const std::string clear = store_payload(edited_payload([](SnapshotPayload& p) {
                                            p.cell_metadata = std::vector<CellMetadata>{};
                                            p.sheet_settings = std::vector<SnapshotSheetSetting>{};
                                            p.spreadsheet_settings = std::vector<SheetSetting>{};
                                          }),
                                          book.id);
  // Added after both payloads were built, so neither of them carries this sheet. The restore has
  // to remove it, and its format must not be mistaken for one worth keeping.
  Sheet later = add_sheet(book, "Après");
  auto m = format_at(later.id, 1, 1);
  m.text_align = "center";
  ASSERT_TRUE(set_cell_metadata(conn(), m));

  // The keeping payload goes first. Restoring the clearing one before it would leave no formats or
  // settings for the absent lists to preserve.
  auto restored = restore_spreadsheet_snapshot(conn(), keep);
  ASSERT_TRUE(restored) << restored.error().message;
  EXPECT_EQ(formats_of(sheet.id), 1) << "the returning sheet keeps its formats";
  EXPECT_EQ(settings_of(sheet.id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_sheets WHERE tenant_id = :thex AND id = :s", {{":s", later.id}}), 0);
  EXPECT_EQ(list_spreadsheet_settings(conn(), book.id)->size(), 1u) << "settings not carried stay";

  // The same sheet and spreadsheet still hold one row in each list here, so the zeros below come
  // from this restore and not from the previous one.
  ASSERT_TRUE(restore_spreadsheet_snapshot(conn(), clear));
  EXPECT_EQ(formats_of(sheet.id), 0);
  EXPECT_EQ(settings_of(sheet.id), 0);
  EXPECT_TRUE(list_spreadsheet_settings(conn(), book.id)->empty());
}

TEST_F(CelvaSnapshots, ARefusedSettingKeyAbortsTheWholeRestore) {
  // The payload mixes changes that are acceptable, the new cell value and the key `ok`, with a key
  // whose capital M falls outside `[a-z_]`. If the restore kept what it wrote before meeting the
  // bad key, one of the acceptable changes would show.
  const std::string bad = store_payload(edited_payload([](SnapshotPayload& p) {
                                          p.cells.front().value = "restauré";
                                          p.spreadsheet_settings =
                                              std::vector<SheetSetting>{{"ok", "1"}, {"Mauvaise", "1"}};
                                        }),
                                        book.id);
  auto r = restore_spreadsheet_snapshot(conn(), bad);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), invalid("setting key must match ^[a-z_]{1,40}$"));
  // The cell and the settings are both as `SetUp` left them, so neither `restauré` nor `ok` got
  // through.
  EXPECT_EQ(cells(sheet.id).front().value, "avant");
  EXPECT_EQ(*list_spreadsheet_settings(conn(), book.id),
            (std::vector<SheetSetting>{{"python_script", "\"print(1)\""}}));
}

// Three payloads stored under `book` point at `other` in different ways: by a stray cell, by a
// claimed spreadsheet id, and by a reused sheet id. The first and last must fail, the second must
// succeed under `book`, and `other` must come out unchanged.
TEST_F(CelvaSnapshots, AHostilePayloadCannotReachAnotherSpreadsheet) {
  Spreadsheet other = make_spreadsheet("Autre");
  Sheet theirs = first_sheet(other);
  ASSERT_TRUE(set_cells_batch(conn(), theirs.id, {cell(0, 0, "à eux")}));
  // The tuple holds the sheets, cells and spreadsheet row of `other` with their timestamps, so a
  // mere restamping would also break the equality.
  auto dump_other = [&] {
    return std::make_tuple(*list_sheets(conn(), other.id), cells(theirs.id), *find_spreadsheet(conn(), other.id));
  };
  // A cell aimed at the other spreadsheet's sheet: refused before anything is stamped.
  const std::string stray =
      store_payload(edited_payload([&](SnapshotPayload& p) {
                      // The payload's sheet list is left as built, so this cell names a sheet that
                      // the payload does not contain.
                      p.cells.push_back(Cell{theirs.id, 5, 5, "intrus", std::nullopt, "text", 1, 1});
                    }),
                    book.id);
  const auto before = dump_other();
  const auto book_before = *find_spreadsheet(conn(), book.id);
  auto r = restore_spreadsheet_snapshot(conn(), stray);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::internal("parse snapshot payload: cell (5,5) names sheet " + theirs.id +
                                            " outside the snapshot"));
  EXPECT_EQ(*find_spreadsheet(conn(), book.id), book_before) << "not even last_opened_at";

  // Sheets that claim the other spreadsheet, or reuse its sheet's id.
  const std::string claimed = store_payload(edited_payload([&](SnapshotPayload& p) {
                                              // The payload now says `other` both in its
                                              // spreadsheet and in each sheet, while the snapshot
                                              // row still says `book`. The row wins: the restore
                                              // succeeds and `book` ends with its one sheet.
                                              p.spreadsheet.id = other.id;
                                              for (auto& s : p.sheets) s.spreadsheet_id = other.id;
                                            }),
                                            book.id);
  ASSERT_TRUE(restore_spreadsheet_snapshot(conn(), claimed));
  EXPECT_EQ(list_sheets(conn(), book.id)->size(), 1u) << "sheets go under the snapshot's spreadsheet";
  const std::string reused = store_payload(edited_payload([&](SnapshotPayload& p) {
                                             // The cells must follow the sheet to its new id.
                                             // Otherwise they would name a sheet outside the
                                             // snapshot and be refused by the check seen above,
                                             // and the clash with the existing sheet id would not
                                             // be reached.
                                             p.sheets.front().id = theirs.id;
                                             for (auto& c : p.cells) c.sheet_id = theirs.id;
                                           }),
                                           book.id);
  auto clash = restore_spreadsheet_snapshot(conn(), reused);
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().kind, StoreError::Kind::DatabaseError);
  // `before` was taken ahead of the first restore, so this one comparison covers all three
  // payloads.
  EXPECT_EQ(dump_other(), before);
  // The failed restore also leaves `book` with its sheet, so whatever it had removed or written
  // was undone.
  EXPECT_EQ(list_sheets(conn(), book.id)->size(), 1u);
}

TEST_F(CelvaSnapshots, RestoredSheetsKeepTheirNamedRanges) {
  // Created before the snapshot so that the snapshot carries it. `newer` comes after and is
  // missing from it.
  Sheet gone_later = add_sheet(book, "Plus tard");
  const std::string snap = create_spreadsheet_snapshot(conn(), {book.id, std::nullopt, std::nullopt})->id;
  Sheet newer = add_sheet(book, "Nouvelle");
  // The ranges are inserted after the snapshot was taken, so it cannot be their source. Fixed
  // times of 10 and 20 reveal a range that was deleted and made again with fresh stamps.
  auto range = [&](const std::string& name, std::optional<std::string> sheet_id) {
    exec(
        "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, sheet_id, name, range_ref, description, "
        "created_at, updated_at) VALUES (:id, :thex, :ss, :sh, :n, 'A1:B2', 'd', 10, 20)",
        {{":id", new_uuid_v7_hex()},
         {":thex", conn().tenant_hex()},
         {":ss", book.id},
         {":sh", sheet_id},
         {":n", name}});
  };
  range("Ventes", sheet.id);
  range("Global", std::nullopt);
  range("Neuf", newer.id);
  // In SQL, joining text with NULL gives NULL, so a range without a sheet needs the `-` from
  // IFNULL to produce a readable line.
  auto ranges = [&] {
    std::vector<std::string> names;
    (void)conn().query(
        "SELECT name || '|' || IFNULL(sheet_id, '-') || '|' || created_at || '|' || updated_at "
        "FROM celva_named_ranges WHERE tenant_id = :thex ORDER BY name",
        {{":thex", conn().tenant_hex()}}, [&](const db::Row& r) { names.push_back(r.text(0)); });
    return names;
  };
  // Deleted between the snapshot and the restore, so the restore has to bring this sheet back and
  // not just keep it.
  ASSERT_TRUE(delete_sheet(conn(), gone_later.id));
  ASSERT_TRUE(restore_spreadsheet_snapshot(conn(), snap));
  // `Ventes` survives because its sheet returns under the same id, `Global` because it has no
  // sheet, and `Neuf` goes with the sheet that the snapshot does not know.
  EXPECT_EQ(ranges(), (std::vector<std::string>{"Global|-|10|20", "Ventes|" + sheet.id + "|10|20"}));
  EXPECT_TRUE(load_sheet(conn(), gone_later.id)) << "a deleted sheet comes back with its id";
}

// Two snapshots stamped with the same millisecond: the one made last has the greater id and is the
// latest, so the automatic rule compares with it.
TEST_F(CelvaSnapshots, AutomaticRuleComparesWithTheLastMadeOfOneMillisecond) {
  // Even with nothing to edit, the payload is parsed and written again. Both texts thus come from
  // the same writer and differ only by the cell value.
  const std::string current = edited_payload([](SnapshotPayload&) {});
  const std::string stale = edited_payload([](SnapshotPayload& p) { p.cells.at(0).value = "ancien"; });
  struct Case {
    const char* what;
    std::string first, second;
    bool creates;
  };
  // The two payloads swap places between the cases. Comparing with the earlier row would create a
  // snapshot in the first case and none in the second, so picking the wrong row fails both.
  const std::vector<Case> cases = {
      {"unchanged since the last made", stale, current, false},
      {"changed since the last made", current, stale, true},
  };
  for (const auto& c : cases) {
    // Empties the table for each case, which also removes the snapshot that `auto_snapshot` may
    // have added in the previous one.
    exec("DELETE FROM celva_spreadsheet_snapshots WHERE tenant_id = :thex", {{":thex", conn().tenant_hex()}});
    const std::string earlier = new_uuid_v7_hex(), later = new_uuid_v7_hex();
    // The test rests on ids made one after the other being strictly increasing as text, so this is
    // checked before the ids are used.
    ASSERT_LT(earlier, later);
    // The later one is inserted first, so neither the insertion order nor the row number decides.
    for (const auto& [id, payload] : {std::pair{later, c.second}, std::pair{earlier, c.first}}) {
      exec(
          "INSERT INTO celva_spreadsheet_snapshots (id, tenant_id, spreadsheet_id, name, payload_json, snapshot_at, "
          "kind) VALUES (:id, :thex, :sid, 'n', :p, 1000, 'manual')",
          {{":id", id}, {":thex", conn().tenant_hex()}, {":sid", book.id}, {":p", payload}});
    }
    auto r = auto_snapshot(conn(), book.id);
    ASSERT_TRUE(r) << c.what << ": " << r.error().message;
    // Creating nothing is a success with an empty optional, which is distinct from the error
    // checked just above.
    EXPECT_EQ(r->has_value(), c.creates) << c.what;
  }
}

TEST_F(CelvaSnapshots, PayloadAndOpening) {
  auto s = create_spreadsheet_snapshot(conn(), {book.id, "", std::nullopt});
  ASSERT_TRUE(s) << s.error().message;
  // An empty label is stored as empty text and not replaced by a default, whereas a kind left out
  // becomes `manual`.
  EXPECT_EQ(s->label, "");
  EXPECT_EQ(s->kind, "manual");
  auto p = read_snapshot_payload(s->payload_json);
  ASSERT_TRUE(p);
  // Read after the snapshot was made: taking one does not count as opening the spreadsheet, so the
  // payload and the row still agree.
  EXPECT_EQ(p->spreadsheet.last_opened_at, find_spreadsheet(conn(), book.id)->value().last_opened_at);
  // The kind is matched by exact case, so `Auto` is refused although `auto` is allowed.
  EXPECT_EQ(create_spreadsheet_snapshot(conn(), {book.id, std::nullopt, "Auto"}).error(),
            invalid("snapshot kind must be 'auto', 'manual' or 'variant', got 'Auto'"));
  EXPECT_EQ(create_spreadsheet_snapshot(conn(), {"", std::nullopt, std::nullopt}).error(),
            invalid("empty spreadsheet_id"));
  EXPECT_EQ(create_spreadsheet_snapshot(conn(), {"absent", std::nullopt, std::nullopt}).error(), not_found("absent"));
  EXPECT_EQ(restore_spreadsheet_snapshot(conn(), "").error(), invalid("empty snapshot_id"));
  EXPECT_EQ(restore_spreadsheet_snapshot(conn(), "inconnu").error(), not_found("inconnu"));
  // Renaming puts the word `snapshot` before the id in its error, while restoring an unknown id
  // reports the id alone.
  EXPECT_EQ(rename_spreadsheet_snapshot(conn(), "inconnu", "x").error(), not_found("snapshot inconnu"));
}

}  // namespace
}  // namespace vx::celva::test
