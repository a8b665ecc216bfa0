// Rows and columns inserted and deleted through the sheet's layout: the records behind a change
// keep their keys, and every reader shows them where a plain renumbering would have put them.
// Checked against a plain map of positions that every change renumbers whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <map>
#include <random>
#include <set>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "celva/store/layout.hpp"
#include "celva_fixture.hpp"

namespace vx::celva::test {
namespace {

using Key = std::pair<std::int64_t, std::int64_t>;

// The end of the interface's bands of rows: every column it can hold.
constexpr std::int64_t kLoadingEnd = (std::int64_t{1} << 53) - 1;

// The plain sheet: values and bold formats by position.
struct Plain {
  std::map<Key, std::string> values;
  std::set<Key> bold;

  // Rebuilds the whole container with each key moved along one axis. An insertion moves positions
  // from index on up by count; a deletion drops the band and moves what follows down. Deleting 2
  // at 4 keeps 3, drops 4 and 5, and turns 6 into 4.
  template <class T>
  static T renumbered(const T& in, bool rows, bool insert, std::int64_t index, std::int64_t count) {
    T out;
    for (const auto& entry : in) {
      Key k;
      if constexpr (std::is_same_v<T, std::set<Key>>) {
        k = entry;
      } else {
        k = entry.first;
      }
      // A reference into the local copy k, so changing p changes the key that is written out
      // below.
      std::int64_t& p = rows ? k.first : k.second;
      if (insert) {
        if (p >= index) p += count;
      } else if (p >= index && p < index + count) {
        continue;
      } else if (p >= index + count) {
        p -= count;
      }
      if constexpr (std::is_same_v<T, std::set<Key>>) {
        out.insert(k);
      } else {
        out.emplace(k, entry.second);
      }
    }
    return out;
  }
  // Values and formats move together, as a format belongs to a position whether or not a cell is
  // there.
  void change(bool rows, bool insert, std::int64_t index, std::int64_t count) {
    values = renumbered(values, rows, insert, index, count);
    bold = renumbered(bold, rows, insert, index, count);
  }
};

class CelvaLayout : public CelvaStoreTest {
 protected:
  // Makes a new spreadsheet each time it runs. The table-driven test also calls it by hand to
  // start each case on an untouched sheet.
  void SetUp() override {
    book_ = make_spreadsheet();
    sheet_ = first_sheet(book_);
  }

  // The plain sheet is updated only after the store has accepted the write; on failure the
  // assertion returns first.
  void write(std::int64_t row, std::int64_t col, const std::string& value) {
    auto r = set_cells_batch(conn(), sheet_.id, {cell(row, col, value)});
    ASSERT_TRUE(r) << r.error().message;
    plain_.values[{row, col}] = value;
  }
  void embolden(std::int64_t row, std::int64_t col) {
    auto m = format_at(sheet_.id, row, col);
    m.font_weight = "bold";
    auto r = set_cell_metadata(conn(), m);
    ASSERT_TRUE(r) << r.error().message;
    plain_.bold.insert({row, col});
  }
  void change(bool rows, bool insert, std::int64_t index, std::int64_t count) {
    StructuralChangeInput in;
    in.sheet_id = sheet_.id;
    in.axis = rows ? StructuralAxis::Row : StructuralAxis::Col;
    in.mode = insert ? StructuralMode::Insert : StructuralMode::Delete;
    in.index = index;
    in.count = count;
    // Gathered before plain_ is renumbered, because the deleted cells are expected at the
    // positions they had before the change. For an insertion the band stays empty, so nothing may
    // be handed back.
    std::map<Key, std::string> band;
    if (!insert) {
      for (const auto& [k, v] : plain_.values) {
        const std::int64_t p = rows ? k.first : k.second;
        if (p >= index && p < index + count) band.emplace(k, v);
      }
    }
    auto r = apply_structural_change(conn(), in);
    ASSERT_TRUE(r) << r.error().message;
    std::map<Key, std::string> handed;
    for (const Cell& c : r->deleted_cells) handed.emplace(Key{c.row, c.col}, c.value.value_or(""));
    EXPECT_EQ(handed, band) << "a deletion hands back its band's cells where they were";
    plain_.change(rows, insert, index, count);
  }

  // Everything a reader shows, compared with the plain sheet.
  void expect_same(const std::string& at) {
    std::map<Key, std::string> shown;
    // The map sorts whatever it receives, so the order in which the reader returned the cells is
    // kept separately.
    std::vector<Key> order;
    for (const Cell& c : cells(sheet_.id)) {
      shown.emplace(Key{c.row, c.col}, c.value.value_or(""));
      order.emplace_back(c.row, c.col);
    }
    ASSERT_EQ(shown, plain_.values) << at;
    EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << at << ": by row, then column";
    // Counts the table's rows directly, so a record that no reader shows any more but that was
    // left behind is still noticed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cells WHERE sheet_id = :s AND tenant_id = :thex", {{":s", sheet_.id}}),
              static_cast<std::int64_t>(plain_.values.size()))
        << at << ": a deleted band's cells are gone from the table";
    // A window of rows and columns, as the grid asks for them.
    const CellRange window{2, 9, 1, 6};
    std::map<Key, std::string> want;
    for (const auto& [k, v] : plain_.values) {
      if (k.first >= 2 && k.first < 9 && k.second >= 1 && k.second < 6) want.emplace(k, v);
    }
    auto in = list_cells(conn(), sheet_.id, window);
    ASSERT_TRUE(in) << in.error().message;
    std::map<Key, std::string> got;
    for (const Cell& c : *in) got.emplace(Key{c.row, c.col}, c.value.value_or(""));
    EXPECT_EQ(got, want) << at << ": the window";
    // Every row of a band of rows, as the sheet's loading asks for them.
    want.clear();
    // The column limit matters for the case that writes at kLoadingEnd + 5: that cell belongs to
    // the full listing but not to this band.
    for (const auto& [k, v] : plain_.values) {
      if (k.first >= 3 && k.first < 7 && k.second < kLoadingEnd) want.emplace(k, v);
    }
    auto band = list_cells(conn(), sheet_.id, CellRange{3, 7, 0, kLoadingEnd});
    ASSERT_TRUE(band) << band.error().message;
    got.clear();
    for (const Cell& c : *band) got.emplace(Key{c.row, c.col}, c.value.value_or(""));
    EXPECT_EQ(got, want) << at << ": the band of rows";
    std::set<Key> bold;
    auto formats = get_cell_metadata(conn(), sheet_.id, std::nullopt);
    ASSERT_TRUE(formats) << formats.error().message;
    // Each format record counts as bold here, which holds because embolden is the only thing in
    // these tests that writes one.
    for (const CellMetadata& m : *formats) bold.insert({m.row, m.col});
    EXPECT_EQ(bold, plain_.bold) << at << ": the formats";
    for (const auto& [k, v] : plain_.values) {
      auto one = find_cell(conn(), sheet_.id, k.first, k.second);
      // The first test is that the call succeeded, the second that it found a cell.
      ASSERT_TRUE(one && *one) << at << ", find_cell " << k.first << "," << k.second;
      EXPECT_EQ((*one)->value, v) << at;
      // The cell must carry the position it was asked for, not the key its record is stored under.
      EXPECT_EQ(std::pair((*one)->row, (*one)->col), k) << at;
    }
  }

  Spreadsheet book_;
  Sheet sheet_;
  Plain plain_;
};

struct Step {
  char what;  // 'r'/'c': insert rows/columns, 'R'/'C': delete them, 'w': write a cell, 'b': bold
  std::int64_t a;
  std::int64_t b;
};

TEST_F(CelvaLayout, ChangesAndWritesMatchAPlainSheet) {
  // In the third case two columns go in at 1 and columns 0 to 2 are then deleted, so the old
  // column 0 and both new ones vanish, and the old column 2, moved to 4, ends at 1. The undo case
  // must bring each cell back to where it started.
  const std::vector<std::pair<const char*, std::vector<Step>>> cases{
      {"insert a row above, write in it", {{'r', 2, 1}, {'w', 2, 0}, {'w', 3, 3}}},
      {"delete a row, write where it was", {{'R', 4, 1}, {'w', 4, 1}}},
      {"insert columns, then delete across them", {{'c', 1, 2}, {'w', 0, 1}, {'C', 0, 3}}},
      {"rows and columns mixed", {{'r', 0, 1}, {'c', 2, 1}, {'b', 3, 2}, {'R', 1, 2}, {'C', 0, 1}, {'w', 5, 5}}},
      {"a cell past the interface's columns", {{'c', 0, 1}, {'w', 4, kLoadingEnd + 5}, {'r', 0, 1}}},
      {"undo by the opposite change", {{'r', 3, 4}, {'R', 3, 4}, {'c', 0, 2}, {'C', 0, 2}}},
      {"delete past the data", {{'R', 30, 5}, {'C', 20, 1}}},
  };
  for (const auto& [name, steps] : cases) {
    // A new sheet and an empty plain sheet have to come together, or the comparison would include
    // cells of the case before.
    SetUp();
    plain_ = {};
    // Only the even columns are filled, so (1, 1) below is a bold position without a cell, while
    // (6, 4) has both.
    for (std::int64_t r = 0; r < 10; ++r) {
      for (std::int64_t c = 0; c < 6; c += 2) write(r, c, std::to_string(r) + ":" + std::to_string(c));
    }
    embolden(1, 1);
    embolden(6, 4);
    for (std::size_t i = 0; i < steps.size(); ++i) {
      const Step& s = steps[i];
      const std::string at = std::string(name) + ", step " + std::to_string(i + 1);
      switch (s.what) {
        case 'r': change(true, true, s.a, s.b); break;
        case 'R': change(true, false, s.a, s.b); break;
        case 'c': change(false, true, s.a, s.b); break;
        case 'C': change(false, false, s.a, s.b); break;
        // The step's own label is the value, so a cell that turns up in the wrong place tells
        // which step wrote it.
        case 'w': write(s.a, s.b, at); break;
        case 'b': embolden(s.a, s.b); break;
        default: FAIL() << s.what;
      }
      expect_same(at);
    }
  }
}

TEST_F(CelvaLayout, ARandomSequenceMatchesAPlainSheetThroughCompaction) {
  std::mt19937 rng(7);
  auto pick = [&](std::int64_t lo, std::int64_t hi) {
    return std::uniform_int_distribution<std::int64_t>(lo, hi)(rng);
  };
  for (std::int64_t r = 0; r < 12; ++r) write(r, r % 4, "v" + std::to_string(r));
  bool compacted = false;
  bool laid_out = false;
  // Each row inserted between two earlier ones adds two extents: the bound is passed on the way.
  const int spread = static_cast<int>(kCompactAfterExtents / 2) + 10;
  for (int i = 0; i < spread + 200; ++i) {
    const std::string at = "step " + std::to_string(i + 1);
    // After the spreading phase, four draws in ten insert rows, two delete rows, one changes a
    // column and three write a cell.
    const int kind = i < spread ? 0 : static_cast<int>(pick(0, 9));
    if (i < spread) {
      // After i steps the rows above 2 * i alternate new and old, so this row always lands between
      // two old ones, or above the first when i is 0. Inserting at one fixed place would let the
      // new rows join into one extent.
      change(true, true, 2 * i, 1);
    } else if (kind < 4) {
      change(true, true, pick(0, 14), pick(1, 2));
    } else if (kind < 6) {
      change(true, false, pick(0, 14), pick(1, 2));
    } else if (kind < 7) {
      change(false, pick(0, 1) == 0, pick(0, 5), 1);
    } else {
      write(pick(0, 16), pick(0, 5), "w" + std::to_string(i));
    }
    // A failed assertion inside a helper returns only from that helper, so the test has to stop
    // itself before the store and the plain sheet drift apart.
    if (HasFatalFailure()) return;
    const std::int64_t layouts = count(
        "SELECT COUNT(*) FROM celva_sheet_layouts WHERE sheet_id = :s AND tenant_id = :thex", {{":s", sheet_.id}});
    if (layouts > 0) laid_out = true;
    // Having no layout counts as compaction only once one has been seen, since the sheet also
    // starts without one.
    if (laid_out && layouts == 0) compacted = true;
    // The full comparison reads the sheet several times over, so it runs at every twentieth step
    // and once more at the end.
    if (i % 20 == 19) expect_same(at);
  }
  expect_same("at the end");
  EXPECT_TRUE(compacted) << "the layout grew past its bound and the sheet went back to the identity";
}

TEST_F(CelvaLayout, RecordsBehindAChangeAreNotWritten) {
  for (std::int64_t r = 0; r < 200; ++r) write(r, 0, "r" + std::to_string(r));
  embolden(150, 0);
  // Reads both tables directly, without the layout, and lists each record's rowid with its stored
  // row and column. Any renumbering or rewriting under a new rowid would change this text.
  auto stored = [&] {
    std::string out;
    auto q = conn().connection().query(
        "SELECT rowid, row, col, value, updated_at FROM celva_cells WHERE sheet_id = :s "
        "UNION ALL SELECT rowid, row, col, font_weight, 0 FROM celva_cell_metadata WHERE sheet_id = :s "
        "ORDER BY 1",
        {{":s", sheet_.id}},
        [&](const db::Row& row) { out += row.text(0) + "," + row.text(1) + "," + row.text(2) + ";"; });
    EXPECT_TRUE(q);
    return out;
  };
  const std::string before = stored();
  // Readers now show the rows from 10 on five lower, and the bold one at 155, while the tables
  // must stay the same.
  change(true, true, 10, 5);
  EXPECT_EQ(stored(), before) << "an insertion above the cells leaves their records as they were";
  change(true, false, 0, 3);  // deletes rows 0..2 only
  EXPECT_EQ(count("SELECT COUNT(*) FROM celva_cells WHERE sheet_id = :s AND tenant_id = :thex", {{":s", sheet_.id}}),
            197);
  expect_same("after both changes");
}

TEST_F(CelvaLayout, SearchSnapshotsAndCopiesShowThePositions) {
  for (std::int64_t r = 0; r < 6; ++r) write(r, 1, "ligne" + std::to_string(r));
  write(4, 3, "pomme");
  // The same insertion leaves "ligne0" at row 0 and moves "ligne1" to row 3; deleting column 0
  // then brings the whole "ligne" column to 0.
  change(true, true, 1, 2);   // "pomme" now at row 6
  change(false, false, 0, 1);  // and column 2

  auto hits = search_cell_text(conn(), "pomme", 10);
  ASSERT_TRUE(hits) << hits.error().message;
  ASSERT_EQ(hits->size(), 1U);
  // The record was written at (4, 3), so a search that returned stored keys would fail here.
  EXPECT_EQ(std::pair((*hits)[0].row, (*hits)[0].col), Key(6, 2));

  auto snap =
      create_spreadsheet_snapshot(conn(), SpreadsheetSnapshotInput{book_.id, std::string("avant"), std::nullopt});
  ASSERT_TRUE(snap) << snap.error().message;
  // Takes away "ligne0" and "ligne1" and moves "pomme" up to row 2, so the restored positions
  // below cannot come from the current state.
  change(true, false, 0, 4);  // changed again after the snapshot
  auto restored = restore_spreadsheet_snapshot(conn(), snap->id);
  ASSERT_TRUE(restored) << restored.error().message;
  auto back = cells(sheet_.id);
  std::map<Key, std::string> shown;
  for (const Cell& c : back) shown.emplace(Key{c.row, c.col}, c.value.value_or(""));
  EXPECT_EQ(shown.at(Key(6, 2)), "pomme");
  EXPECT_EQ(shown.at(Key(0, 0)), "ligne0");
  EXPECT_EQ(shown.at(Key(3, 0)), "ligne1");
  EXPECT_EQ(
      count("SELECT COUNT(*) FROM celva_sheet_layouts WHERE sheet_id = :s AND tenant_id = :thex", {{":s", sheet_.id}}),
      0)
      << "a restored sheet is written at its positions";

  change(true, true, 0, 1);  // laid out again, then copied
  auto copy = duplicate_spreadsheet(conn(), book_.id, "Copie");
  ASSERT_TRUE(copy) << copy.error().message;
  const Sheet copied = first_sheet(*copy);
  std::map<Key, std::string> in_copy;
  for (const Cell& c : cells(copied.id)) in_copy.emplace(Key{c.row, c.col}, c.value.value_or(""));
  std::map<Key, std::string> in_source;
  for (const Cell& c : cells(sheet_.id)) in_source.emplace(Key{c.row, c.col}, c.value.value_or(""));
  EXPECT_EQ(in_copy, in_source);
  // Two equal maps could both be wrong, so one known position is checked too: row 6 plus the row
  // just inserted.
  EXPECT_EQ(in_copy.at(Key(7, 2)), "pomme");
}

TEST_F(CelvaLayout, AStoredLayoutThatDoesNotHoldIsAnErrorNotAWrongSheet) {
  write(0, 0, "a");
  // Puts an eight-byte layout straight into the table, which reading must refuse by its size. The
  // error has to reach the caller of list_cells rather than the cells being shown as if no layout
  // existed.
  exec(
      "INSERT INTO celva_sheet_layouts (sheet_id, tenant_id, axis, extents, updated_at) "
      "VALUES (:s, :t, 'row', x'0100000000000000', 0)",
      {{":s", sheet_.id}, {":t", conn().tenant_hex()}});
  auto r = list_cells(conn(), sheet_.id, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreError::Kind::Internal);
  EXPECT_EQ(r.error().message, "stored sheet layout: bad size");
}

}  // namespace
}  // namespace vx::celva::test
