// Two databases of one account (two devices) syncing through a target held in memory.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <tuple>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "memory_target.hpp"
#include "support/db_fixture.hpp"
#include "sync/chunks.hpp"
#include "sync/folder_target.hpp"
#include "sync/sealed.hpp"
#include "sync/store/rows.hpp"
#include "sync/store/schema.hpp"
#include "sync/store/state.hpp"
#include "sync/store/unique_keys.hpp"
#include "sync/sync.hpp"
#include "sync/tables.hpp"

namespace vx::sync {
namespace {

using test::MemoryTarget;

// The account's key files, made once (Argon2id is slow on purpose).
const NewAccountKeys& account_keys() {
  static const NewAccountKeys keys = [] {
    std::string pw = "mot de passe tres secret";
    auto k = make_new_account_keys(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(pw.data()), pw.size()));
    if (!k) throw std::runtime_error("keys");
    return std::move(*k);
  }();
  return keys;
}
constexpr std::string_view kPassword = "mot de passe tres secret";

struct Device {
  vx::test::DbFixture db;
  TenantContext ctx;
  std::filesystem::path auth_dir;

  Device(const TenantId& account, std::string_view name) : ctx{db.pool(), account}, auth_dir(db.folder() / "auth") {
    auto c = db.pool().get();
    if (!c || !adopt_account_id(**c, tenant_hex(account))) throw std::runtime_error("adopt");
    std::filesystem::create_directories(auth_dir);
    const auto& keys = account_keys();
    if (!write_argon2_params(auth_dir / kArgon2ParamsFile, keys.params) ||
        !write_key_envelopes(auth_dir / kKeyEnvelopesFile, keys.envelopes))
      throw std::runtime_error("key files");
    device_name = std::string(name);
  }
  std::string device_name;

  TenantScopedConn conn() const {
    auto c = ctx.conn();
    if (!c) throw std::runtime_error("conn");
    return std::move(*c);
  }
  void sql(std::string_view statement, const db::Params& params = {}) const {
    auto c = conn();
    auto r = c.execute(statement, params);
    if (!r) throw std::runtime_error(std::string(statement) + ": " + r.error().message);
  }
  std::int64_t count(std::string_view statement) const {
    auto c = conn();
    auto r = c.query_one(statement, db::Params{}, [](const db::Row& row) { return row.int64(0); });
    if (!r || !*r) throw std::runtime_error(std::string(statement));
    return **r;
  }
  std::optional<std::string> text(std::string_view statement, const db::Params& params = {}) const {
    auto c = conn();
    auto r = c.query_one(statement, params, [](const db::Row& row) { return row.opt_text(0); });
    if (!r) throw std::runtime_error(std::string(statement) + ": " + r.error().message);
    return r->value_or(std::nullopt);
  }
};

Key32 sync_key() { return derive_sync_key(account_keys().db_key); }

struct Pair : ::testing::Test {
  TenantId account = new_uuid_v7();
  Device a{account, "bureau"};
  Device b{account, "portable"};
  MemoryTarget target;
  Key32 key = sync_key();

  void SetUp() override {
    for (Device* d : {&a, &b}) {
      ASSERT_TRUE(set_up(d->ctx, key, target, d->auth_dir).has_value());
      d->sql("UPDATE sync_clock SET device_name = :n WHERE tenant_id = :thex", {{":n", d->device_name}});
    }
  }
  RunReport run(Device& d) {
    auto r = run_once(d.ctx, key, target);
    if (!r) throw std::runtime_error("run_once: " + r.error().message);
    return std::move(*r);
  }
  // A round on each side, then one more on the first: both have seen everything.
  void settle() {
    run(a);
    run(b);
    run(a);
  }
};

// Every synced table, every column but the tenant, rows sorted: equal dumps are equal data.
std::string dump(const Device& d) {
  auto conn = d.conn();
  auto shapes = load_shapes(conn.connection());
  if (!shapes) throw std::runtime_error("shapes");
  std::string out;
  for (const auto& s : *shapes) {
    std::string cols;
    for (const auto& c : s.columns) cols += (cols.empty() ? "quote(\"" : " || '|' || quote(\"") + c + "\")";
    std::vector<std::string> rows;
    auto r = conn.query("SELECT " + cols + " FROM \"" + s.name + "\"", db::Params{},
                        [&](const db::Row& row) { rows.push_back(row.text(0)); });
    if (!r) throw std::runtime_error("dump " + s.name + ": " + r.error().message);
    std::sort(rows.begin(), rows.end());
    for (const auto& row : rows) out += s.name + ": " + row + "\n";
  }
  return out;
}

void add_note(const Device& d, std::string_view id, std::string_view title, std::string_view text) {
  d.sql(
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) VALUES "
      "(:id, :thex, :t, :c, :c, 1, 1)",
      {{":id", std::string(id)}, {":t", std::string(title)}, {":c", std::string(text)}});
}

// One record of each synced module.
void add_records(const Device& d, std::string_view tag) {
  const std::string t(tag);
  add_note(d, "note-" + t, "Carnet " + t, "Texte du carnet " + t);
  d.sql("INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES (:id, :thex, :n, 'projet', 1)",
        {{":id", "tag-" + t}, {":n", "note-" + t}});
  d.sql(
      "INSERT INTO scribo_documents (id, tenant_id, title, content_json, content_text, created_at, updated_at) "
      "VALUES (:id, :thex, :t, '{}', :t, 1, 1)",
      {{":id", "doc-" + t}, {":t", "Roman " + t}});
  d.sql("INSERT INTO celva_spreadsheets (id, tenant_id, name, created_at, updated_at) VALUES (:id, :thex, :n, 1, 1)",
        {{":id", "book-" + t}, {":n", "Budget " + t}});
  d.sql(
      "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at) VALUES "
      "(:id, :b, :thex, 'Feuille 1', 0, 1, 1)",
      {{":id", "sheet-" + t}, {":b", "book-" + t}});
  d.sql(
      "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, created_at, updated_at) VALUES (:s, :thex, 0, "
      "0, :v, 1, 1)",
      {{":s", "sheet-" + t}, {":v", "cellule " + t}});
  // A row inserted at the top: the sheet's layout, a blob, goes with its cells.
  d.sql(
      "INSERT INTO celva_sheet_layouts (sheet_id, tenant_id, axis, extents, updated_at) VALUES (:s, :thex, 'row', "
      "x'000000000000000001000000000000000000000000000040"
      "0100000000000000FFFFFFFFFFFFFF1F0000000000000000', 1)",
      {{":s", "sheet-" + t}});
  d.sql(
      "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, created_at, updated_at) VALUES (:id, "
      ":tenant, :t, 10, 20, 1, 1)",
      {{":id", db::Value(new_uuid_v7())}, {":t", "Rendez-vous " + t}});
  d.sql("INSERT INTO actions (id, tenant_id, title, created_at, updated_at) VALUES (:id, :thex, :t, 1, 1)",
        {{":id", "task-" + t}, {":t", "Tache " + t}});
  d.sql(
      "INSERT INTO slidra_decks (tenant_id, id, name, deck_json, created_at, updated_at) VALUES (:thex, :id, :n, "
      "'{}', 1, 1)",
      {{":id", "deck-" + t}, {":n", "Diapos " + t}});
  d.sql(
      "INSERT INTO bi_dashboards (tenant_id, id, name, definition_json, created_at, updated_at) VALUES (:thex, :id, "
      ":n, '{}', 1, 1)",
      {{":id", "dash-" + t}, {":n", "Tableau " + t}});
}

TEST_F(Pair, RecordsOfEveryModuleEndEqualAfterEditsAndDeletesOnBothSides) {
  add_records(a, "alpha");
  add_records(b, "beta");
  settle();
  EXPECT_TRUE(dump(a) == dump(b));
  EXPECT_NE(dump(a).find("Roman beta"), std::string::npos);

  // Offline on one side: several rounds of edits queue up on b before it syncs.
  a.sql("UPDATE nuvra_notes SET title = 'Carnet renomme' WHERE id = 'note-beta' AND tenant_id = :thex");
  a.sql("DELETE FROM actions WHERE id = 'task-beta' AND tenant_id = :thex");
  run(a);
  b.sql("UPDATE celva_cells SET value = 'cellule changee' WHERE sheet_id = 'sheet-alpha' AND tenant_id = :thex");
  b.sql("DELETE FROM slidra_decks WHERE id = 'deck-alpha' AND tenant_id = :thex");
  b.sql("UPDATE scribo_documents SET title = 'Roman revu' WHERE id = 'doc-alpha' AND tenant_id = :thex");
  add_records(b, "gamma");
  settle();
  EXPECT_TRUE(dump(a) == dump(b));
  EXPECT_EQ(a.count("SELECT count(*) FROM actions WHERE id = 'task-beta'"), 0);
  EXPECT_EQ(b.text("SELECT title FROM nuvra_notes WHERE id = 'note-beta'"), "Carnet renomme");
  EXPECT_EQ(a.text("SELECT value FROM celva_cells WHERE sheet_id = 'sheet-alpha'"), "cellule changee");
  EXPECT_EQ(b.text("SELECT hex(extents) FROM celva_sheet_layouts WHERE sheet_id = 'sheet-alpha'"),
            a.text("SELECT hex(extents) FROM celva_sheet_layouts WHERE sheet_id = 'sheet-alpha'"));
  EXPECT_EQ(a.count("SELECT length(extents) FROM celva_sheet_layouts WHERE sheet_id = 'sheet-gamma'"), 48);
  EXPECT_EQ(a.count("SELECT count(*) FROM slidra_decks WHERE id = 'deck-alpha'"), 0);
  // Nothing left to send on either side.
  EXPECT_EQ(status(a.ctx)->pending_rows, 0);
  EXPECT_EQ(status(b.ctx)->pending_rows, 0);
}

TEST_F(Pair, RolledBackWriteIsNeverSent) {
  {
    auto c = a.conn();
    auto scope = db::WriteScope::open(c.connection());
    ASSERT_TRUE(scope.has_value());
    ASSERT_TRUE(c.execute("INSERT INTO nuvra_notes (id, tenant_id, title, content_md, created_at, updated_at) VALUES "
                          "('n-kept-out', :thex, 'Jamais', 'jamais', 1, 1)")
                    .has_value());
    EXPECT_EQ(count_outbox_rows(c).value_or(-1), 1);
  }  // never committed
  EXPECT_EQ(status(a.ctx)->pending_rows, 0);
  run(a);
  run(b);
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 0);
}

// The merge rules, one case per line: what each side does between two syncs (a first, then b,
// so b's write is the later one), and what both hold afterwards.
TEST_F(Pair, ConflictRules) {
  struct Case {
    const char* what;
    const char* on_a;
    const char* on_b;
    const char* title;    // the note's title on both afterwards, or nullptr when it is gone
    const char* content;  // its text
    int versions;         // versions "conflit — ..." kept for it
  };
  const Case cases[] = {
      {"different fields both kept", "UPDATE nuvra_notes SET title = 'Titre A' WHERE id = :id",
       "UPDATE nuvra_notes SET pinned = 1 WHERE id = :id", "Titre A", "base", 0},
      {"same field: the later wins", "UPDATE nuvra_notes SET title = 'Titre A' WHERE id = :id",
       "UPDATE nuvra_notes SET title = 'Titre B' WHERE id = :id", "Titre B", "base", 0},
      {"a delete wins over an older edit", "UPDATE nuvra_notes SET title = 'Titre A' WHERE id = :id",
       "DELETE FROM nuvra_notes WHERE id = :id", nullptr, nullptr, 0},
      {"a newer edit wins over a delete", "DELETE FROM nuvra_notes WHERE id = :id",
       "UPDATE nuvra_notes SET title = 'Titre B' WHERE id = :id", "Titre B", "base", 0},
      {"text on both sides: the later kept, the other a version",
       "UPDATE nuvra_notes SET content_md = 'texte A' WHERE id = :id",
       "UPDATE nuvra_notes SET content_md = 'texte B' WHERE id = :id", "base", "texte B", 1},
      {"text on one side only: no version", "UPDATE nuvra_notes SET content_md = 'texte A' WHERE id = :id",
       "UPDATE nuvra_notes SET title = 'Titre B' WHERE id = :id", "Titre B", "texte A", 0},
  };
  int n = 0;
  for (const auto& c : cases) {
    const std::string id = fmt::format("case-{}", n++);
    add_note(a, id, "base", "base");
    settle();
    a.sql(std::string(c.on_a) + " AND tenant_id = :thex", {{":id", id}});
    b.sql(std::string(c.on_b) + " AND tenant_id = :thex", {{":id", id}});
    // b syncs second and so meets a's change while its own is still waiting.
    run(a);
    run(b);
    run(a);
    for (Device* d : {&a, &b}) {
      EXPECT_EQ(d->text("SELECT title FROM nuvra_notes WHERE id = :id", {{":id", id}}),
                c.title ? std::optional<std::string>(c.title) : std::nullopt)
          << c.what;
      if (c.content) {
        EXPECT_EQ(d->text("SELECT content_md FROM nuvra_notes WHERE id = :id", {{":id", id}}), c.content) << c.what;
      }
    }
    auto ca = conflicts(a.ctx);
    ASSERT_TRUE(ca.has_value());
    const auto versions =
        std::count_if(ca->begin(), ca->end(), [&](const Conflict& k) { return k.row == quote_value(db::Value(id)); });
    EXPECT_EQ(versions, c.versions) << c.what;
    if (c.versions > 0) {
      auto it =
          std::find_if(ca->begin(), ca->end(), [&](const Conflict& k) { return k.row == quote_value(db::Value(id)); });
      EXPECT_EQ(it->name, "conflit — bureau") << c.what;
      EXPECT_EQ(it->text, "texte A") << c.what;
    }
    EXPECT_TRUE(dump(a) == dump(b)) << c.what;
  }
}

TEST_F(Pair, DocumentEditedOnBothSidesKeepsTheOtherTextAsANamedVersion) {
  add_records(a, "livre");
  settle();
  a.sql(
      "UPDATE scribo_documents SET content_json = '{\"v\":\"A\"}', content_text = 'version du bureau' WHERE id = "
      "'doc-livre' AND tenant_id = :thex");
  b.sql(
      "UPDATE scribo_documents SET content_json = '{\"v\":\"B\"}', content_text = 'version du portable' WHERE id "
      "= 'doc-livre' AND tenant_id = :thex");
  settle();
  for (Device* d : {&a, &b}) {
    EXPECT_EQ(d->text("SELECT content_text FROM scribo_documents WHERE id = 'doc-livre'"), "version du portable");
    EXPECT_EQ(d->text("SELECT label FROM scribo_document_snapshots WHERE document_id = 'doc-livre'"),
              "conflit — bureau");
    EXPECT_EQ(d->text("SELECT content_text FROM scribo_document_snapshots WHERE document_id = 'doc-livre'"),
              "version du bureau");
    EXPECT_EQ(status(d->ctx)->open_conflicts, 1);
  }
  EXPECT_TRUE(dump(a) == dump(b));
}

TEST_F(Pair, CellEditedOnBothSidesKeepsTheLaterAndListsTheOther) {
  add_records(a, "x");
  settle();
  a.sql("UPDATE celva_cells SET value = '10' WHERE sheet_id = 'sheet-x' AND tenant_id = :thex");
  b.sql("UPDATE celva_cells SET value = '20' WHERE sheet_id = 'sheet-x' AND tenant_id = :thex");
  settle();
  EXPECT_EQ(a.text("SELECT value FROM celva_cells WHERE sheet_id = 'sheet-x'"), "20");
  auto list = conflicts(a.ctx);
  ASSERT_TRUE(list.has_value());
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].table, "celva_cells");
  EXPECT_EQ((*list)[0].text, "10");
  EXPECT_EQ(status(b.ctx)->open_conflicts, 1);
  ASSERT_TRUE(dismiss_conflict(b.ctx, (*list)[0].id).has_value());
  settle();
  EXPECT_EQ(status(a.ctx)->open_conflicts, 0);
  EXPECT_TRUE(dump(a) == dump(b));
}

std::string device_of(const Device& d) { return *d.text("SELECT device_id FROM sync_clock"); }

// The same tag, alias or range name added on both machines under two ids (the other's insert is
// refused by a UNIQUE index): the one born first stays on both sides, whatever its letter case.
TEST_F(Pair, TheSameRowAddedOnBothSidesUnderTwoIdsEndsAsTheFirstOne) {
  add_records(a, "u");
  settle();
  struct Case {
    std::string_view table;
    std::string first, second;  // the insert on a, then the same on b
    std::string kept;  // a's id
  };
  const Case cases[] = {
      {"nuvra_note_tags",
       "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('t-a', :thex, 'note-u', 'Urgent', 1)",
       "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('t-b', :thex, 'note-u', 'urgent', 2)",
       "t-a"},
      {"nuvra_note_aliases",
       "INSERT INTO nuvra_note_aliases (id, tenant_id, note_id, alias, created_at) VALUES ('al-a', :thex, 'note-u', 'Carnet', 1)",
       "INSERT INTO nuvra_note_aliases (id, tenant_id, note_id, alias, created_at) VALUES ('al-b', :thex, 'note-u', 'CARNET', 2)",
       "al-a"},
      {"celva_named_ranges",
       "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, name, range_ref, created_at, updated_at) VALUES "
       "('nr-a', :thex, 'book-u', 'total', 'A1:A3', 1, 1)",
       "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, name, range_ref, created_at, updated_at) VALUES "
       "('nr-b', :thex, 'book-u', 'total', 'B1:B3', 2, 2)",
       "nr-a"},
  };
  // A row's birth as its own machine stamped it ("<hlc> <device>", in the order of clocks).
  const auto born = [](const Device& d, std::string_view table, const std::string& id) {
    return *d.text("SELECT printf('%020d ', born_hlc) || born_device FROM sync_rows WHERE tbl = :t AND pk = :k",
                   {{":t", std::string(table)}, {":k", "'" + id + "'"}});
  };
  std::vector<std::string> kept;
  for (const auto& c : cases) {
    a.sql(c.first);
    b.sql(c.second);
    // Both may fall within one millisecond: then the device decides.
    const std::string other = c.kept.substr(0, c.kept.size() - 1) + "b";
    kept.push_back(born(a, c.table, c.kept) < born(b, c.table, other) ? c.kept : other);
  }
  settle();
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    for (const Device* d : {&a, &b}) {
      // The row born first is the one both keep.
      EXPECT_EQ(d->text(fmt::format("SELECT group_concat(id) FROM {} WHERE id GLOB '{}?'", c.table,
                                    c.kept.substr(0, c.kept.size() - 1))),
                kept[i])
          << c.table << " on " << d->device_name;
    }
  }
  // Neither side sends the other's row back as new, and the rounds after change nothing more.
  EXPECT_TRUE(dump(a) == dump(b));
  settle();
  EXPECT_EQ(run(a).rows_applied + run(b).rows_applied, 0u);
  EXPECT_TRUE(dump(a) == dump(b));
}

// A row edited into a value another row holds through a UNIQUE index on the other side (a tag
// renamed to one added there, two tags renamed to one name) merges as the same row added twice
// does: the row born first stays on both sides, with the value it was given.
TEST_F(Pair, ARowEditedIntoAUniqueValueTheOtherSideHoldsEndsAsTheFirstOne) {
  add_records(a, "u");
  a.sql(
      "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('t1', :thex, 'note-u', 'alpha', 1)");
  a.sql(
      "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('t2', :thex, 'note-u', 'beta', 1)");
  a.sql(
      "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, name, range_ref, created_at, updated_at) VALUES "
      "('nr-old', :thex, 'book-u', 'total', 'A1:A3', 1, 1)");
  settle();
  struct Case {
    std::string_view what;
    std::string on_a, on_b;
    std::string rows;  // "id=value,…" of the rows that stay, on both sides
    std::string query;
  };
  const std::string tags =
      "SELECT group_concat(id || '=' || tag, ',') FROM (SELECT id, tag FROM nuvra_note_tags WHERE ";
  const Case cases[] = {
      {"a tag renamed to one the other side added", "UPDATE nuvra_note_tags SET tag = 'urgent' WHERE id = 'tag-u'",
       "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('t-new', :thex, 'note-u', 'Urgent', 2)",
       "tag-u=urgent", tags + "id IN ('tag-u', 't-new') ORDER BY id)"},
      {"two tags renamed to one name, the later one on this side",
       "UPDATE nuvra_note_tags SET tag = 'gamma' WHERE id = 't2'",
       "UPDATE nuvra_note_tags SET tag = 'Gamma' WHERE id = 't1'", "t1=Gamma",
       tags + "id IN ('t1', 't2') ORDER BY id)"},
      {"a named range renamed to one the other side added",
       "UPDATE celva_named_ranges SET name = 'somme' WHERE id = 'nr-old'",
       "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, name, range_ref, created_at, updated_at) VALUES "
       "('nr-new', :thex, 'book-u', 'somme', 'B1:B3', 2, 2)",
       "nr-old=somme",
       "SELECT group_concat(id || '=' || name, ',') FROM (SELECT id, name FROM celva_named_ranges WHERE id IN "
       "('nr-old', 'nr-new') ORDER BY id)"},
  };
  for (const auto& c : cases) {
    a.sql(c.on_a);
    b.sql(c.on_b);
  }
  settle();
  for (const auto& c : cases) {
    for (const Device* d : {&a, &b}) EXPECT_EQ(d->text(c.query), c.rows) << c.what << " on " << d->device_name;
  }
  EXPECT_TRUE(dump(a) == dump(b));
  settle();
  EXPECT_EQ(run(a).rows_applied + run(b).rows_applied, 0u);
  EXPECT_TRUE(dump(a) == dump(b));
}

// The workbook's version panel lists its own cells edited on both sides, on both machines: the
// cell's place, the value that lost with its machine, the value in the cell now.
TEST_F(Pair, CellConflictsAreListedForTheirWorkbookOnBothMachines) {
  add_records(a, "x");
  add_records(a, "y");
  a.sql(
      "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at) VALUES "
      "('sheet-x2', 'book-x', :thex, 'Recettes', 1, 1, 1)");
  a.sql(
      "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, created_at, updated_at) VALUES "
      "('sheet-x2', :thex, 2, 27, 'base', 1, 1)");
  settle();
  a.sql("UPDATE celva_cells SET value = '10' WHERE sheet_id = 'sheet-x' AND tenant_id = :thex");
  a.sql("UPDATE celva_cells SET value = 'bureau' WHERE sheet_id = 'sheet-x2' AND tenant_id = :thex");
  a.sql("UPDATE celva_cells SET value = 'ailleurs a' WHERE sheet_id = 'sheet-y' AND tenant_id = :thex");
  b.sql("UPDATE celva_cells SET value = '20' WHERE sheet_id = 'sheet-x' AND tenant_id = :thex");
  b.sql("UPDATE celva_cells SET value = 'portable' WHERE sheet_id = 'sheet-x2' AND tenant_id = :thex");
  b.sql("UPDATE celva_cells SET value = 'ailleurs b' WHERE sheet_id = 'sheet-y' AND tenant_id = :thex");
  settle();
  for (Device* d : {&a, &b}) {
    auto conn = d->conn();
    auto listed = list_cell_conflicts(conn, "book-x");
    ASSERT_TRUE(listed.has_value()) << listed.error().message;
    // Only book-x's two cells, by sheet order; b's later edits stayed in the cells.
    ASSERT_EQ(listed->size(), 2u) << d->device_name;
    const auto& first = (*listed)[0];
    EXPECT_EQ(first.sheet_name, "Feuille 1");
    // add_records inserted a row at the top of that sheet: the cell stored at row key 0 shows in
    // row 1, and is listed there.
    EXPECT_EQ(std::tuple(first.row, first.col), std::tuple(1, 0));
    EXPECT_EQ(first.conflict.text, "10");
    EXPECT_EQ(first.conflict.name, "conflit — bureau");
    EXPECT_EQ(first.current, "20");
    const auto& second = (*listed)[1];
    EXPECT_EQ(second.sheet_name, "Recettes");
    EXPECT_EQ(std::tuple(second.row, second.col), std::tuple(2, 27));
    EXPECT_EQ(second.conflict.text, "bureau");
    EXPECT_EQ(second.current, "portable");
    EXPECT_GT(first.conflict.created_at, 0);
  }
  // Settled on one machine (the value taken back is an ordinary edit), gone from both lists.
  auto conn = b.conn();
  auto listed = list_cell_conflicts(conn, "book-x");
  b.sql("UPDATE celva_cells SET value = '10' WHERE sheet_id = 'sheet-x' AND tenant_id = :thex");
  ASSERT_EQ(*dismiss_conflict_row(conn, (*listed)[0].conflict.id), 1u);
  settle();
  auto on_a = a.conn();
  auto left = list_cell_conflicts(on_a, "book-x");
  ASSERT_EQ(left->size(), 1u);
  EXPECT_EQ((*left)[0].sheet_name, "Recettes");
  EXPECT_EQ(a.text("SELECT value FROM celva_cells WHERE sheet_id = 'sheet-x'"), "10");
  EXPECT_EQ(list_cell_conflicts(on_a, "book-y")->size(), 1u);
  EXPECT_TRUE(list_cell_conflicts(on_a, "book-none")->empty());
  EXPECT_TRUE(dump(a) == dump(b));
}

// What a crash mid-write leaves aside in a real folder is swept by the device that left it, at its
// next round, once old enough; another device's leftovers and a write under way are left alone.
TEST(PartSweep, EachDeviceSweepsOnlyItsOwnOldLeftovers) {
  namespace fs = std::filesystem;
  const TenantId account = new_uuid_v7();
  Device a{account, "bureau"};
  Device b{account, "portable"};
  const fs::path folder = a.db.folder() / "cible";
  fs::create_directories(folder);
  auto target = FolderTarget::open(folder);
  ASSERT_TRUE(target.has_value());
  const Key32 key = sync_key();
  for (Device* d : {&a, &b}) ASSERT_TRUE(set_up(d->ctx, key, **target, d->auth_dir).has_value());
  add_note(a, "n1", "Titre", "texte");
  for (Device* d : {&a, &b}) ASSERT_TRUE(run_once(d->ctx, key, **target).has_value());
  const std::string da = device_of(a), db_ = device_of(b);
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(30);
  const std::vector<std::string> planted = {
      "heads/.vx-part-" + da + "-0123456789abcdef", "segments/" + da + "/.vx-part-000000000009-aa-0123456789abcdef",
      "heads/.vx-part-" + db_ + "-0123456789abcdef", "segments/" + db_ + "/.vx-part-000000000009-bb-0123456789abcdef",
      "snapshots/" + da + "/.vx-part-000000000001-cc-fedcba9876543210"};
  for (const auto& p : planted) {
    fs::create_directories((folder / p).parent_path());
    std::ofstream(folder / p) << "coupé";
    fs::last_write_time(folder / p, old);
  }
  const std::string fresh = "heads/.vx-part-" + da + "-fedcba9876543210";
  std::ofstream(folder / fresh) << "en cours";

  auto ra = run_once(a.ctx, key, **target);
  ASSERT_TRUE(ra.has_value());
  EXPECT_EQ(ra->parts_swept, 3u);
  EXPECT_FALSE(fs::exists(folder / planted[0]));
  EXPECT_FALSE(fs::exists(folder / planted[1]));
  EXPECT_FALSE(fs::exists(folder / planted[4]));
  EXPECT_TRUE(fs::exists(folder / planted[2]));
  EXPECT_TRUE(fs::exists(folder / planted[3]));
  EXPECT_TRUE(fs::exists(folder / fresh));
  auto rb = run_once(b.ctx, key, **target);
  ASSERT_TRUE(rb.has_value());
  EXPECT_EQ(rb->parts_swept, 2u);
  EXPECT_TRUE(fs::exists(folder / fresh));
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 1);
}

TEST_F(Pair, ApplyingASegmentAgainChangesNothing) {
  add_records(a, "once");
  run(a);
  run(b);
  const std::string before = dump(b);
  b.sql(
      "UPDATE sync_applied SET seq = 0, chain = :z WHERE tenant_id = :thex AND device_id <> (SELECT device_id FROM "
      "sync_clock)",
      {{":z", std::string(64, '0')}});
  auto again = run(b);
  EXPECT_GE(again.files_applied, 1u);
  EXPECT_EQ(again.rows_applied, 0u);
  EXPECT_EQ(dump(b), before);
}

// A machine away for many rounds takes the newest snapshot and then only the segments after it.
TEST_F(Pair, LongAbsenceTakesTheSnapshotThenTheSegmentsSince) {
  add_note(a, "first", "Premier", "un");
  settle();
  for (int i = 0; i < 70; ++i) {
    add_note(a, fmt::format("away-{}", i), "Pendant l'absence", "texte");
    run(a);
  }
  std::vector<std::string> phases;
  auto r = run_once(b.ctx, key, target, [&](const Progress& p) { phases.emplace_back(p.phase); });
  ASSERT_TRUE(r.has_value());
  EXPECT_NE(std::find(phases.begin(), phases.end(), "snapshot"), phases.end());
  // The snapshot written with a's 64th segment (its first: its first segments carried all it
  // held), then its 65th to 71st.
  EXPECT_EQ(r->files_applied, 1u + 7u);
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 71);
  run(a);
  EXPECT_TRUE(dump(a) == dump(b));
}

std::string segment_of(const MemoryTarget& t, std::string_view device, int seq) {
  const std::string prefix = fmt::format("segments/{}/{:012}-", device, seq);
  for (const auto& [name, _] : t.files)
    if (name.rfind(prefix, 0) == 0) return name;
  return {};
}

// Each hostile change to a's files, made before b reads them: b refuses the file with its
// reason and its data is what it was.
TEST_F(Pair, HostileFilesAreRefusedWithTheirReasonAndChangeNothing) {
  add_note(a, "n1", "Premier", "un");
  run(a);
  add_note(a, "n2", "Second", "deux");
  run(a);
  const std::string dev = device_of(a);
  const std::string seg1 = segment_of(target, dev, 1);
  const std::string seg2 = segment_of(target, dev, 2);
  ASSERT_FALSE(seg2.empty());

  // Files of another account: its own key, its own id.
  Key32 other_key;
  other_key[0] = 0x42;
  const std::string other_account(32, 'b');
  const DeviceId a_device = *device_from_hex(dev);
  const std::string plain2 = fmt::format(R"({{"v":1,"seq":2,"prev":"{}","rows":[]}})", std::string(64, '0'));
  const std::string foreign_key = seal(other_key, tenant_hex(account), FileKind::segment, 2, a_device, plain2);
  const std::string foreign_account = seal(key, other_account, FileKind::segment, 2, a_device, plain2);
  // Sealed with this account's key, but not the link after the first segment (a device's
  // history forked, or an old segment sealed again).
  const std::string off_chain = seal(key, tenant_hex(account), FileKind::segment, 2, a_device, plain2);
  auto put_as_second = [&](MemoryTarget& t, const std::string& bytes) {
    t.files.erase(seg2);
    t.files[stored_name(FileKind::segment, a_device, 2, bytes)] = bytes;
  };

  struct Case {
    const char* what;
    std::function<void(MemoryTarget&)> change;
    Refusal reason;
  };
  const Case cases[] = {
      {"a bit flipped", [&](MemoryTarget& t) { t.files[seg2][70] ^= 0x04; }, Refusal::altered},
      {"truncated", [&](MemoryTarget& t) { t.files[seg2].resize(t.files[seg2].size() - 10); }, Refusal::truncated},
      {"sealed with another account's key", [&](MemoryTarget& t) { put_as_second(t, foreign_key); }, Refusal::foreign},
      {"sealed for another account", [&](MemoryTarget& t) { put_as_second(t, foreign_account); }, Refusal::foreign},
      {"renamed: the first segment again as the second",
       [&](MemoryTarget& t) {
         const std::string first = t.files[seg1];
         t.files.erase(seg2);
         t.files[seg2.substr(0, seg2.size() - 32) + seg1.substr(seg1.size() - 32)] = first;
       },
       Refusal::renamed},
      {"replayed: a segment of this device off its chain", [&](MemoryTarget& t) { put_as_second(t, off_chain); },
       Refusal::replayed},
      {"missing", [&](MemoryTarget& t) { t.files.erase(seg2); }, Refusal::missing},
  };
  for (const auto& c : cases) {
    Device reader{account, "lecteur"};
    ASSERT_TRUE(set_up(reader.ctx, key, target, reader.auth_dir).has_value());
    MemoryTarget copy = target;
    c.change(copy);
    const std::string before = dump(reader);
    auto r = run_once(reader.ctx, key, copy);
    ASSERT_TRUE(r.has_value()) << c.what;
    ASSERT_FALSE(r->refused.empty()) << c.what;
    EXPECT_EQ(refusal_name(r->refused.front().reason), refusal_name(c.reason)) << c.what;
    // The first segment applies; nothing of the refused one does.
    EXPECT_EQ(reader.count("SELECT count(*) FROM nuvra_notes WHERE id = 'n1'"), 1) << c.what;
    EXPECT_EQ(reader.count("SELECT count(*) FROM nuvra_notes WHERE id = 'n2'"), 0) << c.what;
    EXPECT_NE(dump(reader), before) << c.what;
  }
}

// Rounds that cross: b's round sees nothing of a's yet (a folder another tool keeps in step may
// show a's files late), so neither side still has its own edit waiting when it meets the other's.
// The text edited on both sides keeps both all the same, as one version between the two machines.
TEST_F(Pair, TextEditedOnBothSidesInRoundsThatCrossKeepsOneVersion) {
  add_note(a, "x", "base", "base");
  settle();
  a.sql("UPDATE nuvra_notes SET content_md = 'texte A' WHERE id = 'x' AND tenant_id = :thex");
  b.sql("UPDATE nuvra_notes SET content_md = 'texte B' WHERE id = 'x' AND tenant_id = :thex");
  run(a);
  const std::string head = head_name(*device_from_hex(device_of(a)));
  const std::string late = target.files.at(head);
  target.files.erase(head);
  run(b);
  target.files[head] = late;
  settle();
  run(b);
  for (Device* d : {&a, &b}) {
    EXPECT_EQ(d->text("SELECT content_md FROM nuvra_notes WHERE id = 'x'"), "texte B");
    auto list = conflicts(d->ctx);
    ASSERT_TRUE(list.has_value());
    ASSERT_EQ(list->size(), 1u);
    EXPECT_EQ((*list)[0].text, "texte A");
    EXPECT_EQ((*list)[0].name, "conflit — bureau");
  }
  EXPECT_TRUE(dump(a) == dump(b));
}

TEST_F(Pair, HeadOlderThanOneReadIsRefused) {
  add_note(a, "n1", "Premier", "un");
  run(a);
  const std::string head = head_name(*device_from_hex(device_of(a)));
  const std::string old_head = target.files.at(head);
  add_note(a, "n2", "Second", "deux");
  run(a);
  run(b);
  target.files[head] = old_head;
  auto r = run(b);
  ASSERT_EQ(r.refused.size(), 1u);
  EXPECT_EQ(r.refused[0].reason, Refusal::rolled_back);
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 2);
}

TEST_F(Pair, AnotherAccountsHeadIsRefusedAndAnotherAccountsTargetIsNotTaken) {
  TenantId other_account = new_uuid_v7();
  Device stranger{other_account, "ailleurs"};
  Key32 other_key;
  other_key[0] = 0x42;
  MemoryTarget theirs;
  ASSERT_TRUE(set_up(stranger.ctx, other_key, theirs, stranger.auth_dir).has_value());
  add_note(stranger, "n9", "Intrus", "intrus");
  ASSERT_TRUE(run_once(stranger.ctx, other_key, theirs).has_value());
  // Their files copied in beside ours, under their own names.
  for (const auto& [name, bytes] : theirs.files)
    if (name.rfind("account/", 0) != 0) target.files[name] = bytes;
  auto r = run(b);
  ASSERT_FALSE(r.refused.empty());
  EXPECT_EQ(r.refused[0].reason, Refusal::foreign);
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 0);
  // A target of another account is not joined by set_up.
  auto mixed = set_up(b.ctx, key, theirs, b.auth_dir);
  ASSERT_FALSE(mixed.has_value());
  EXPECT_EQ(mixed.error().kind, SyncError::Kind::OtherAccount);
}

// A round cut off at each of its steps in turn (the target stops answering, as when the process
// is killed there; the database keeps what it committed), then run again: nothing sent is lost,
// nothing is applied twice, both sides end equal.
TEST_F(Pair, RoundCutAtEveryStepLosesNothingAndAppliesNothingTwice) {
  add_records(a, "one");
  add_records(b, "two");
  settle();
  int cuts = 0;
  for (int step = 0; step < 40; ++step, ++cuts) {
    const std::string id = fmt::format("cut-{}", step);
    add_note(a, id + "-a", "Coupure A", "a");
    add_note(b, id + "-b", "Coupure B", "b");
    a.sql("UPDATE celva_sheets SET row_count = row_count + 1 WHERE id = 'sheet-two' AND tenant_id = :thex");
    Device& cut = step % 2 ? a : b;
    target.fail_after = step / 2;
    auto r = run_once(cut.ctx, key, target);
    target.fail_after.reset();
    settle();
    run(b);
    ASSERT_TRUE(dump(a) == dump(b)) << step;
    ASSERT_EQ(b.count("SELECT row_count FROM celva_sheets WHERE id = 'sheet-two'"), 1000 + step + 1) << step;
    ASSERT_EQ(b.count("SELECT count(*) FROM nuvra_notes WHERE title LIKE 'Coupure%'"), 2 * (step + 1)) << step;
    if (r.has_value() && step > 4) break;  // the round got through: every step has been cut once
  }
  EXPECT_GE(cuts, 8);  // a round has that many steps at least: every one was cut on both sides
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_pending"), 0);
  EXPECT_EQ(b.count("SELECT count(*) FROM sync_outbox"), 0);
}

TEST_F(Pair, NothingOnTheTargetReadsInTheClear) {
  add_records(a, "confidentiel");
  add_note(b, "n-secret", "Lettre a Margaux", "Le tresor est sous le chene");
  settle();
  for (const auto& [name, bytes] : target.files) {
    const std::array<std::string_view, 6> words = {"confidentiel", "Margaux", "tresor", "chene", "Roman", kPassword};
    for (std::string_view word : words) {
      EXPECT_EQ(bytes.find(word), std::string::npos) << name << " holds " << word;
      EXPECT_EQ(name.find(word), std::string::npos) << name;
    }
  }
}

TEST(Join, SecondMachineBecomesTheSameAccountWithItsOwnDevice) {
  const auto& keys = account_keys();
  MemoryTarget target;
  TenantId account = new_uuid_v7();
  Device first{account, "bureau"};
  const Key32 key = derive_sync_key(keys.db_key);
  ASSERT_TRUE(set_up(first.ctx, key, target, first.auth_dir).has_value());
  first.sql(
      "INSERT INTO gardo_users (id, tenant_id, display_name, email, created_at, updated_at) VALUES (:id, "
      ":tenant, 'Ada', 'ada@example.org', 1, 1)",
      {{":id", db::Value(new_uuid_v7())}});
  add_records(first, "partage");
  ASSERT_TRUE(run_once(first.ctx, key, target).has_value());
  add_note(first, "after", "Apres l'instantane", "ensuite");
  ASSERT_TRUE(run_once(first.ctx, key, target).has_value());

  vx::test::DbFixture scratch;  // only for a folder that goes away
  const auto home = scratch.folder() / "second";

  auto wrong = join(target, JoinRequest{home / "auth", home / "valtrix.db", SecretString("pas le bon"), false});
  ASSERT_FALSE(wrong.has_value());
  EXPECT_EQ(wrong.error().kind, SyncError::Kind::WrongSecret);
  EXPECT_FALSE(std::filesystem::exists(home / "auth" / kKeyEnvelopesFile));

  std::vector<std::string> phases;
  auto joined =
      join(target, JoinRequest{home / "auth", home / "valtrix.db", SecretString(std::string(kPassword)), false},
           [&](const Progress& p) { phases.emplace_back(p.phase); });
  ASSERT_TRUE(joined.has_value()) << joined.error().message;
  EXPECT_EQ(joined->tenant, account);
  // A small account's first machine has written segments only: the join reads them.
  EXPECT_NE(std::find(phases.begin(), phases.end(), "pull"), phases.end());
  EXPECT_TRUE(std::filesystem::exists(home / "auth" / kKeyEnvelopesFile));

  // The key files written open the new database with the password, as a login does.
  auto envelopes = read_key_envelopes(home / "auth" / kKeyEnvelopesFile);
  auto params = read_argon2_params(home / "auth" / kArgon2ParamsFile);
  ASSERT_TRUE(envelopes && params);
  auto db_key = unwrap_database_key(
      *envelopes, *params, kRolePrimary,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kPassword.data()), kPassword.size()));
  ASSERT_TRUE(db_key.has_value());
  DbKey raw{};
  std::copy(db_key->data(), db_key->data() + raw.size(), raw.begin());
  auto pool = open_pool(home / "valtrix.db", raw);
  ASSERT_TRUE(pool.has_value());
  auto tenant = read_stored_tenant_id(*pool);
  ASSERT_TRUE(tenant.has_value());
  EXPECT_EQ(*tenant, account);
  TenantContext second{*pool, account};
  auto conn = second.conn();
  ASSERT_TRUE(conn.has_value());
  auto dev = conn->device_id_hex();
  ASSERT_TRUE(dev.has_value());
  EXPECT_NE(*dev, device_of(first));
  auto notes = conn->query_one("SELECT count(*) FROM nuvra_notes WHERE tenant_id = :thex", db::Params{},
                               [](const db::Row& r) { return r.int64(0); });
  ASSERT_TRUE(notes && *notes);
  EXPECT_EQ(**notes, 2);
  auto user = conn->query_one("SELECT email FROM gardo_users WHERE tenant_id = :tenant", db::Params{},
                              [](const db::Row& r) { return r.text(0); });
  ASSERT_TRUE(user && *user);
  EXPECT_EQ(**user, "ada@example.org");

  // An edit on the second machine reaches the first.
  ASSERT_TRUE(conn->execute("UPDATE nuvra_notes SET title = 'Vu ailleurs' WHERE id = 'after' AND tenant_id = :thex")
                  .has_value());
  ASSERT_TRUE(run_once(second, key, target).has_value());
  ASSERT_TRUE(run_once(first.ctx, key, target).has_value());
  EXPECT_EQ(first.text("SELECT title FROM nuvra_notes WHERE id = 'after'"), "Vu ailleurs");

  // The recovery phrase joins as well; a folder already holding an account is refused.
  auto again =
      join(target, JoinRequest{home / "auth", home / "other.db", SecretString(keys.recovery_phrase.str()), true});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().kind, SyncError::Kind::AlreadyInitialized);
  const auto third = scratch.folder() / "third";
  auto by_phrase =
      join(target, JoinRequest{third / "auth", third / "valtrix.db", SecretString(keys.recovery_phrase.str()), true});
  ASSERT_TRUE(by_phrase.has_value()) << by_phrase.error().message;
}

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

ino_t inode_of(const std::filesystem::path& p) {
  struct stat st{};
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(Join, AfterANewPasswordOnlyTheNewPasswordJoins) {
  const auto& keys = account_keys();
  vx::test::DbFixture scratch;  // only for folders that go away
  const auto shared = scratch.folder() / "cle";
  std::filesystem::create_directories(shared);
  auto target = FolderTarget::open(shared);
  ASSERT_TRUE(target.has_value());
  const TenantId account = new_uuid_v7();
  Device desk{account, "bureau"};
  Device laptop{account, "portable"};  // joined earlier: the key files as they were then
  const Key32 key = derive_sync_key(keys.db_key);
  for (Device* d : {&desk, &laptop}) ASSERT_TRUE(set_up(d->ctx, key, **target, d->auth_dir).has_value());
  add_note(desk, "n1", "Avant", "avant le changement");
  ASSERT_TRUE(run_once(desk.ctx, key, **target).has_value());
  EXPECT_FALSE(*publish_key_envelope(desk.ctx, **target, desk.auth_dir));  // nothing changed yet

  // The password changed on the desk.
  constexpr std::string_view kNewPassword = "un tout nouveau mot de passe";
  auto rewrapped = rewrap_primary_envelope(keys.db_key, bytes_of(kNewPassword), keys.params, keys.envelopes);
  ASSERT_TRUE(rewrapped.has_value());
  ASSERT_TRUE(write_key_envelopes(desk.auth_dir / kKeyEnvelopesFile, *rewrapped).has_value());
  const auto envelope = shared / std::string(kAccountEnvelopeName);
  const ino_t before = inode_of(envelope);
  ASSERT_NE(before, 0u);
  EXPECT_FALSE(*publish_key_envelope(laptop.ctx, **target, laptop.auth_dir));
  EXPECT_TRUE(*publish_key_envelope(desk.ctx, **target, desk.auth_dir));
  EXPECT_FALSE(*publish_key_envelope(desk.ctx, **target, desk.auth_dir));
  // The laptop's files, older, never go back over the new envelope.
  EXPECT_FALSE(*publish_key_envelope(laptop.ctx, **target, laptop.auth_dir));
  // Written aside and moved into place: a file rewritten in place keeps its inode.
  EXPECT_NE(inode_of(envelope), before);

  const auto home = scratch.folder() / "nouveau";
  auto old =
      join(**target, JoinRequest{home / "auth", home / "valtrix.db", SecretString(std::string(kPassword)), false});
  ASSERT_FALSE(old.has_value());
  EXPECT_EQ(old.error().kind, SyncError::Kind::WrongSecret);
  EXPECT_FALSE(std::filesystem::exists(home / "auth" / kKeyEnvelopesFile));
  auto joined =
      join(**target, JoinRequest{home / "auth", home / "valtrix.db", SecretString(std::string(kNewPassword)), false});
  ASSERT_TRUE(joined.has_value()) << joined.error().message;
  // The recovery phrase, which did not change, still joins.
  const auto third = scratch.folder() / "phrase";
  EXPECT_TRUE(
      join(**target, JoinRequest{third / "auth", third / "valtrix.db", SecretString(keys.recovery_phrase.str()), true})
          .has_value());
}

// The seqs of `device`'s files of one kind ("segments" or "snapshots") on the target.
std::vector<std::int64_t> seqs_of(const MemoryTarget& t, std::string_view kind, std::string_view device) {
  std::vector<std::int64_t> out;
  const std::string prefix = fmt::format("{}/{}/", kind, device);
  for (const auto& [name, _] : t.files)
    if (name.rfind(prefix, 0) == 0) out.push_back(std::stoll(name.substr(prefix.size(), 12)));
  return out;
}

// A reader close behind finds segments of a gone (another device's tool removed them; a snapshot
// covers them): it takes that device's snapshot, then the segments after it, and refuses nothing.
TEST_F(Pair, SegmentsGoneUnderASnapshotAreTakenFromIt) {
  add_note(a, "first", "Premier", "un");
  settle();
  for (int i = 0; i < 70; ++i) {
    add_note(a, fmt::format("n{}", i), "Suite", "texte");
    run(a);
    if (i < 60) run(b);
  }
  const std::string dev = device_of(a);
  const auto snapshots = seqs_of(target, "snapshots", dev);
  ASSERT_FALSE(snapshots.empty());
  const std::int64_t covered = *std::max_element(snapshots.begin(), snapshots.end());
  const std::int64_t b_has = b.count(fmt::format("SELECT seq FROM sync_applied WHERE device_id = '{}'", dev));
  ASSERT_LT(b_has, covered);
  for (std::int64_t seq = b_has + 1; seq <= covered; ++seq)
    target.files.erase(segment_of(target, dev, static_cast<int>(seq)));
  auto r = run_once(b.ctx, key, target);
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(r->refused.empty()) << refusal_name(r->refused.front().reason) << " " << r->refused.front().name;
  run(a);
  EXPECT_TRUE(dump(a) == dump(b));
}

// The whole state read table by table, and a batch of rows read at once, are each row's state as
// read alone: rows of every module (composite keys, a tenant kept as bytes, a blob), fields edited
// since their birth, a tombstone, and a row sync knows alive that its table lost.
TEST_F(Pair, RowStatesReadTogetherAreEachRowsStateReadAlone) {
  add_records(a, "etat");
  add_records(b, "autre");
  settle();
  a.sql("UPDATE nuvra_notes SET title = 'Renomme' WHERE id = 'note-etat'");
  a.sql("UPDATE celva_cells SET value = 'modifiee' WHERE sheet_id = 'sheet-autre'");
  a.sql("DELETE FROM nuvra_notes WHERE id = 'note-autre'");
  a.sql(
      "INSERT INTO sync_rows (tenant_id, tbl, pk, hlc, device_id, deleted, born_hlc, born_device) VALUES (:thex, "
      "'actions', '''perdue''', 5, 'x', 0, 5, 'x')");
  auto conn = a.conn();
  auto shapes = load_shapes(conn.connection());
  ASSERT_TRUE(shapes.has_value());
  auto all = read_all_row_states(conn, *shapes);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(static_cast<std::int64_t>(all->size()), a.count("SELECT count(*) FROM sync_rows"));
  std::size_t with_clocks = 0, dead = 0;
  for (const auto& row : *all) {
    const TableShape* shape = find_shape(*shapes, row["t"].get<std::string>());
    ASSERT_NE(shape, nullptr);
    auto alone = read_row_state(conn, *shape, row["k"].get<std::string>());
    ASSERT_TRUE(alone.has_value() && alone->has_value());
    EXPECT_EQ(row, **alone) << row.dump();
    with_clocks += row.contains("c") && !row["c"].empty() ? 1 : 0;
    dead += row["l"][2].get<bool>() ? 1 : 0;
  }
  EXPECT_GE(with_clocks, 2u);
  EXPECT_GE(dead, 2u);

  // The same rows named in a batch, as the outbox names them, and one sync knows nothing of.
  std::vector<std::pair<std::string, std::string>> named;
  for (const auto& row : *all) {
    named.emplace_back(row["t"].get<std::string>(), row["k"].get<std::string>());
    if (named.size() == 3) named.emplace_back("nuvra_notes", "'inconnue'");
  }
  auto batch = read_row_states(conn, *shapes, named);
  ASSERT_TRUE(batch.has_value());
  EXPECT_EQ(*batch, *all);
}

void add_many_notes(const Device& d, std::string_view prefix, int n) {
  d.sql(
      "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < :n) INSERT INTO nuvra_notes (id, "
      "tenant_id, title, content_md, content_text, created_at, updated_at) SELECT :p || n, :thex, 'Lot ' || n, "
      "'texte', 'texte', 1, 1 FROM i",
      {{":n", n}, {":p", std::string(prefix)}});
}

// A backlog that is most of the account (a first round, a return after long) goes as one
// snapshot standing for the next seq, not as segments and the snapshot again: a reader close
// behind, a new device and the segments written after it all read on.
TEST_F(Pair, ALargeBacklogGoesAsOneSnapshotThatEveryReaderTakes) {
  add_note(a, "first", "Premier", "un");
  add_note(b, "b-first", "De b", "deux");
  settle();
  const std::string dev = device_of(a);
  add_many_notes(a, "lot-", 1500);
  const auto pushed = run(a);
  EXPECT_EQ(pushed.rows_pushed, 1500u);
  EXPECT_EQ(seqs_of(target, "segments", dev), (std::vector<std::int64_t>{1}));
  // The snapshot its first round left, and the one standing for seq 2.
  EXPECT_EQ(seqs_of(target, "snapshots", dev), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_outbox"), 0);
  EXPECT_EQ(a.count("SELECT count(*) FROM sync_pending"), 0);

  auto taken = run(b);
  EXPECT_TRUE(taken.refused.empty()) << refusal_name(taken.refused.front().reason) << " " << taken.refused.front().name;
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 1502);
  Device c{account, "tablette"};
  ASSERT_TRUE(set_up(c.ctx, key, target, c.auth_dir).has_value());
  run(c);
  EXPECT_EQ(c.count("SELECT count(*) FROM nuvra_notes"), 1502);

  // The chain goes on from the link the snapshot stands for.
  add_note(a, "after", "Ensuite", "trois");
  run(a);
  EXPECT_EQ(seqs_of(target, "segments", dev), (std::vector<std::int64_t>{1, 3}));
  for (Device* d : {&b, &c}) {
    auto next = run(*d);
    EXPECT_TRUE(next.refused.empty()) << refusal_name(next.refused.front().reason) << " " << next.refused.front().name;
  }
  settle();
  run(c);
  EXPECT_TRUE(dump(a) == dump(b));
  EXPECT_TRUE(dump(a) == dump(c));

  // Cut at each of its steps, the round after sends it whole, once.
  for (int step = 0; step < 8; ++step) {
    a.sql("UPDATE nuvra_notes SET title = :t", {{":t", fmt::format("Coupure {}", step)}});
    target.fail_after = step;
    auto cut = run_once(a.ctx, key, target);
    target.fail_after.reset();
    run(a);
    auto r = run(b);
    ASSERT_TRUE(r.refused.empty()) << step << " " << refusal_name(r.refused.front().reason) << " "
                                   << r.refused.front().name;
    ASSERT_EQ(b.count(fmt::format("SELECT count(*) FROM nuvra_notes WHERE title = 'Coupure {}'", step)), 1503) << step;
    ASSERT_EQ(a.count("SELECT count(*) FROM sync_outbox"), 0) << step;
    if (cut.has_value()) break;
  }
  EXPECT_TRUE(dump(a) == dump(b));
}

// Notes of about 3 KiB of text each: a snapshot of 2,000 of them takes several chunks.
void add_long_notes(const Device& d, std::string_view prefix, int n) {
  d.sql(
      "WITH RECURSIVE i(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM i WHERE n < :n) INSERT INTO nuvra_notes (id, "
      "tenant_id, title, content_md, content_text, created_at, updated_at) SELECT :p || n, :thex, 'Long ' || n, "
      "hex(randomblob(1536)), 'texte', 1, 1 FROM i",
      {{":n", n}, {":p", std::string(prefix)}});
}

// The names of the chunks of `device`'s snapshot `seq` on the target, in order.
std::vector<std::string> chunks_of(const MemoryTarget& t, std::string_view device, std::int64_t seq) {
  std::vector<std::string> out;
  const std::string prefix = fmt::format("chunks/{}/{:012}-", device, seq);
  for (const auto& [name, _] : t.files)
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  return out;
}

std::string snapshot_of(const MemoryTarget& t, std::string_view device, std::int64_t seq) {
  const std::string prefix = fmt::format("snapshots/{}/{:012}-", device, seq);
  for (const auto& [name, _] : t.files)
    if (name.rfind(prefix, 0) == 0) return name;
  return {};
}

// A target that, when a snapshot's first chunk comes, runs `beside` (the user writing while the
// round sends) before taking the chunk.
class TargetWritingBeside : public MemoryTarget {
 public:
  std::function<void()> beside;
  TargetResult<void> put_new(std::string_view name, std::string_view bytes) override {
    if (beside && name.starts_with("chunks/")) std::exchange(beside, nullptr)();
    return MemoryTarget::put_new(name, bytes);
  }
};

// The user's writes go on while a large backlog is read and sent, however long the server takes:
// with more chunks than may wait to be sent, the reading is still going when the first is put,
// and a write made then must not find the database locked.
TEST_F(Pair, ABacklogBeingSentHoldsBackNoWrite) {
  add_note(a, "first", "Premier", "un");
  run(a);
  add_long_notes(a, "long-", 12'000);
  TargetWritingBeside slow;
  slow.files = target.files;
  std::string refused = "never ran";
  slow.beside = [&] {
    auto c = a.conn();
    ASSERT_TRUE(c.connection().set_busy_timeout(std::chrono::milliseconds(0)).has_value());
    auto w = c.execute(
        "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) VALUES "
        "('beside', :thex, 'Pendant', 'pendant', 'pendant', 1, 1)");
    refused = w ? "" : w.error().message;
    ASSERT_TRUE(c.connection().set_busy_timeout(std::chrono::milliseconds(5000)).has_value());
  };
  auto r = run_once(a.ctx, key, slow);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(refused, "");
  ASSERT_GE(chunks_of(slow, device_of(a), 2).size(), 10u);
  // What was written beside goes with the next round.
  target.files = slow.files;
  settle();
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes WHERE id = 'beside'"), 1);
  EXPECT_TRUE(dump(a) == dump(b));
}

constexpr int kLongNotes = 2000;

// a's first round (its rows once, as segment 1), then a backlog of long notes that goes as a
// snapshot (seq 2) in chunks.
void push_long_backlog(Device& a, MemoryTarget& target, const Key32& key) {
  add_note(a, "first", "Premier", "un");
  ASSERT_TRUE(run_once(a.ctx, key, target).has_value());
  add_long_notes(a, "long-", kLongNotes);
  ASSERT_TRUE(run_once(a.ctx, key, target).has_value());
  const std::string dev = device_of(a);
  ASSERT_EQ(seqs_of(target, "segments", dev), (std::vector<std::int64_t>{1}));
  ASSERT_EQ(seqs_of(target, "snapshots", dev), (std::vector<std::int64_t>{2}));
  ASSERT_GE(chunks_of(target, dev, 2).size(), 2u);
}

// A snapshot in chunks reads whole on a new device; a round cut between its chunks leaves nothing
// half-sent that a reader takes, and the round after sends it whole.
TEST_F(Pair, ASnapshotInChunksIsReadWholeAndARoundCutBetweenChunksSendsItAgain) {
  push_long_backlog(a, target, key);
  const std::string dev = device_of(a);
  // Every chunk of the snapshot is its own sealed file, none in the clear.
  for (const auto& name : chunks_of(target, dev, 2)) EXPECT_EQ(target.files[name].find("Long 1"), std::string::npos);
  Device c{account, "tablette"};
  ASSERT_TRUE(set_up(c.ctx, key, target, c.auth_dir).has_value());
  auto taken = run(c);
  EXPECT_TRUE(taken.refused.empty()) << refusal_name(taken.refused.front().reason) << " " << taken.refused.front().name;
  EXPECT_EQ(c.count("SELECT count(*) FROM nuvra_notes"), kLongNotes + 1);
  run(a);
  EXPECT_TRUE(dump(a) == dump(c));

  // Every note renamed is a backlog again: a snapshot of the next seq, cut at each of its steps.
  bool cut_in_chunks = false;
  for (int step = 0; step < 12; ++step) {
    a.sql("UPDATE nuvra_notes SET title = :t", {{":t", fmt::format("Coupure {}", step)}});
    const std::int64_t seq = a.count(fmt::format("SELECT seq FROM sync_applied WHERE device_id = '{}'", dev)) + 1;
    target.fail_after = step;
    auto cut = run_once(a.ctx, key, target);
    target.fail_after.reset();
    // Cut while its chunks went: some are there, the manifest is not.
    if (!cut.has_value() && snapshot_of(target, dev, seq).empty() && !chunks_of(target, dev, seq).empty())
      cut_in_chunks = true;
    auto between = run(c);
    ASSERT_TRUE(between.refused.empty()) << step << " " << refusal_name(between.refused.front().reason);
    run(a);
    auto r = run(c);
    ASSERT_TRUE(r.refused.empty()) << step << " " << refusal_name(r.refused.front().reason) << " "
                                   << r.refused.front().name;
    ASSERT_EQ(c.count(fmt::format("SELECT count(*) FROM nuvra_notes WHERE title = 'Coupure {}'", step)), kLongNotes + 1)
        << step;
    ASSERT_EQ(a.count("SELECT count(*) FROM sync_outbox"), 0) << step;
    if (cut.has_value()) break;
  }
  EXPECT_TRUE(cut_in_chunks);
  EXPECT_TRUE(dump(a) == dump(c));
}

// Each hostile change to the chunks of a's snapshot, made before a new device reads it: the
// chunk is refused with its reason and nothing of the snapshot applies; the same device then
// reads the untouched target whole.
TEST_F(Pair, HostileSnapshotChunksAreRefusedWithTheirReasonAndChangeNothing) {
  push_long_backlog(a, target, key);
  const std::string dev = device_of(a);
  const DeviceId a_device = *device_from_hex(dev);
  const auto chunks = chunks_of(target, dev, 2);
  const std::string empty_rows = R"({"rows":[]})";
  // A chunk this device sealed for an older snapshot (seq 1) at the same place.
  const std::string older_chunk = seal(key, tenant_hex(account), FileKind::chunk, 1, a_device, empty_rows, 1);
  const std::string other_account = seal(key, std::string(32, 'b'), FileKind::chunk, 2, a_device, empty_rows, 1);
  const std::string sealed_again = seal(key, tenant_hex(account), FileKind::chunk, 2, a_device, empty_rows, 1);

  struct Case {
    const char* what;
    std::function<void(MemoryTarget&)> change;
    Refusal reason;
  };
  const Case cases[] = {
      {"a bit flipped", [&](MemoryTarget& t) { t.files[chunks[1]][200] ^= 0x10; }, Refusal::altered},
      {"truncated", [&](MemoryTarget& t) { t.files[chunks[1]].resize(t.files[chunks[1]].size() - 100); },
       Refusal::truncated},
      {"missing", [&](MemoryTarget& t) { t.files.erase(chunks[1]); }, Refusal::missing},
      {"swapped: the older snapshot's chunk in its place", [&](MemoryTarget& t) { t.files[chunks[1]] = older_chunk; },
       Refusal::altered},
      {"swapped: another chunk of the same snapshot", [&](MemoryTarget& t) { t.files[chunks[1]] = t.files[chunks[0]]; },
       Refusal::altered},
      {"replayed from another account", [&](MemoryTarget& t) { t.files[chunks[1]] = other_account; }, Refusal::altered},
      {"sealed again for its place", [&](MemoryTarget& t) { t.files[chunks[1]] = sealed_again; }, Refusal::altered},
  };
  for (const auto& c : cases) {
    Device reader{account, "lecteur"};
    ASSERT_TRUE(set_up(reader.ctx, key, target, reader.auth_dir).has_value());
    MemoryTarget copy = target;
    c.change(copy);
    auto r = run_once(reader.ctx, key, copy);
    ASSERT_TRUE(r.has_value()) << c.what;
    ASSERT_FALSE(r->refused.empty()) << c.what;
    EXPECT_EQ(refusal_name(r->refused.front().reason), refusal_name(c.reason)) << c.what;
    EXPECT_EQ(r->refused.front().name, chunks[1]) << c.what;
    // The first segment applies; nothing of the snapshot does, not even its first chunk's rows.
    EXPECT_EQ(reader.count("SELECT count(*) FROM nuvra_notes WHERE id = 'first'"), 1) << c.what;
    EXPECT_EQ(reader.count("SELECT count(*) FROM nuvra_notes WHERE id LIKE 'long-%'"), 0) << c.what;
    auto again = run_once(reader.ctx, key, target);
    ASSERT_TRUE(again.has_value()) << c.what;
    EXPECT_TRUE(again->refused.empty()) << c.what;
    EXPECT_EQ(reader.count("SELECT count(*) FROM nuvra_notes"), kLongNotes + 1) << c.what;
  }
}

// A snapshot in the first layout (its rows in the file itself, as devices wrote them before
// chunks) still reads: a's chunked snapshot rewritten so, and its head naming it.
TEST_F(Pair, ASnapshotInTheFirstLayoutStillReads) {
  push_long_backlog(a, target, key);
  const std::string dev = device_of(a);
  const DeviceId a_device = *device_from_hex(dev);
  const std::string account_hex = tenant_hex(account);
  const std::string manifest_name = snapshot_of(target, dev, 2);
  auto manifest = parse_json(*open_sealed(key, account_hex, manifest_name, target.files.at(manifest_name)));
  ASSERT_TRUE(manifest.has_value());
  auto rows = read_chunks(key, account_hex, target, a_device, 2, (*manifest)["chunks"].get<std::vector<std::string>>());
  ASSERT_TRUE(rows.has_value());
  ASSERT_EQ(rows->size(), static_cast<std::size_t>(kLongNotes + 1));
  Json whole = Json::object();
  whole["v"] = 1;
  whole["seq"] = 2;
  whole["applied"] = (*manifest)["applied"];
  whole["rows"] = std::move(*rows);
  const std::string bytes = seal(key, account_hex, FileKind::snapshot, 2, a_device, write_json(whole));
  const std::string name = stored_name(FileKind::snapshot, a_device, 2, bytes);
  target.files.erase(manifest_name);
  for (const auto& chunk : chunks_of(target, dev, 2)) target.files.erase(chunk);
  target.files[name] = bytes;
  const std::string head = head_name(a_device);
  auto head_json = parse_json(*open_sealed(key, account_hex, head, target.files.at(head)));
  ASSERT_TRUE(head_json.has_value());
  (*head_json)["snapshot"] = name;
  target.files[head] = seal(key, account_hex, FileKind::head, (*head_json)["seq"].get<std::uint64_t>(), a_device,
                            write_json(*head_json));

  auto r = run(b);
  EXPECT_TRUE(r.refused.empty()) << refusal_name(r.refused.front().reason) << " " << r.refused.front().name;
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), kLongNotes + 1);
  EXPECT_TRUE(dump(a) == dump(b));
}

// The first machine's first round of a small account sends its rows once, as segments: its
// snapshot waits its turn, and a new device reads the segments.
TEST_F(Pair, AFirstMachinesSmallFirstRoundSendsItsRowsOnce) {
  add_records(a, "seul");
  const std::string dev = device_of(a);
  run(a);
  EXPECT_EQ(seqs_of(target, "segments", dev), (std::vector<std::int64_t>{1}));
  EXPECT_TRUE(seqs_of(target, "snapshots", dev).empty());
  auto taken = run(b);
  EXPECT_TRUE(taken.refused.empty()) << refusal_name(taken.refused.front().reason) << " " << taken.refused.front().name;
  EXPECT_TRUE(dump(a) == dump(b));
}

// A snapshot whose PUT landed but was never recorded (its answer lost, or a crash before the
// record) is removed by the round that writes it again; readers take the one the head names.
TEST_F(Pair, ASnapshotLeftUnnamedIsRemovedByTheRoundAfter) {
  add_note(a, "first", "Premier", "un");
  settle();
  const std::string dev = device_of(a);
  add_many_notes(a, "lot-", 1500);
  target.lose_put_answer = "snapshots/";
  EXPECT_FALSE(run_once(a.ctx, key, target).has_value());
  ASSERT_FALSE(target.lose_put_answer.has_value());
  const auto left = seqs_of(target, "snapshots", dev);
  ASSERT_EQ(left.size(), 1u);
  run(a);
  EXPECT_EQ(seqs_of(target, "snapshots", dev), left);
  EXPECT_NE(target.files.find(*a.text("SELECT snapshot_name FROM sync_clock")), target.files.end());
  auto taken = run(b);
  EXPECT_TRUE(taken.refused.empty()) << refusal_name(taken.refused.front().reason) << " " << taken.refused.front().name;
  EXPECT_EQ(b.count("SELECT count(*) FROM nuvra_notes"), 1501);
}

// What sync knows of every row, in one text.
std::string bookkeeping(const Device& d) {
  auto conn = d.conn();
  std::string out;
  auto r = conn.query(
      "SELECT tbl || ' ' || pk || ' ' || hlc || ' ' || device_id || ' ' || deleted || ' ' || born_hlc || ' ' || "
      "born_device FROM sync_rows UNION ALL SELECT tbl || ' ' || pk || ' ' || col || ' ' || hlc || ' ' || device_id || "
      "' ' || base_hlc || ' ' || base_device FROM sync_fields ORDER BY 1",
      db::Params{}, [&](const db::Row& row) { out += row.text(0) + "\n"; });
  if (!r) throw std::runtime_error("bookkeeping");
  return out;
}

// A file's rows merged by batches end as merged one by one: past a batch's end, and with a key
// named twice in one batch, the later (older) edit losing to the first, and a delete older than
// the row's birth.
TEST_F(Pair, RowsMergedByBatchesEndAsMergedOneByOne) {
  add_records(a, "lot");
  add_many_notes(a, "n", static_cast<int>(kMergeBatch) + 40);
  auto conn = a.conn();
  auto shapes = load_shapes(conn.connection());
  ASSERT_TRUE(shapes.has_value());
  auto all = read_all_row_states(conn, *shapes);
  ASSERT_TRUE(all.has_value());
  Json rows = Json::array();
  for (const auto& row : *all) {
    rows.push_back(row);
    if (row["t"] != "nuvra_notes" || !row.contains("v")) continue;
    const std::int64_t born = row["b"][0].get<std::int64_t>();
    Json newer = row, older = row, dead = row;
    newer["v"]["title"] = "Plus récent";
    newer["c"]["title"] = Json::array({born + 1000, "ffff", 0, ""});
    older["v"]["title"] = "Plus ancien";
    older["c"]["title"] = Json::array({born + 10, "ffff", 0, ""});
    dead.erase("v");
    dead.erase("c");
    dead["l"] = Json::array({born - 1, "ffff", true});
    for (Json* again : {&newer, &older, &dead}) rows.push_back(*again);
  }
  ASSERT_GT(rows.size(), 2 * kMergeBatch);

  Device batched{account, "lots"}, alone{account, "seul"};
  MemoryTarget elsewhere;
  for (Device* d : {&batched, &alone}) {
    ASSERT_TRUE(set_up(d->ctx, key, elsewhere, d->auth_dir).has_value());
    auto c = d->conn();
    MergeContext mc;
    mc.self = device_of(*d);
    auto scope = db::WriteScope::open(c.connection());
    ASSERT_TRUE(scope.has_value());
    ASSERT_TRUE(begin_applying(c).has_value());
    if (d == &batched) {
      ASSERT_TRUE(merge_rows(c, *shapes, rows, mc, [](const MergeOutcome&) {}).has_value());
    } else {
      for (const auto& row : rows) ASSERT_TRUE(merge_row(c, *shapes, row, mc).has_value());
    }
    ASSERT_TRUE(end_applying(c).has_value());
    ASSERT_TRUE(scope->commit().has_value());
  }
  EXPECT_EQ(batched.count("SELECT count(*) FROM nuvra_notes WHERE title = 'Plus récent'"),
            static_cast<std::int64_t>(kMergeBatch) + 41);
  EXPECT_TRUE(dump(batched) == dump(alone));
  EXPECT_TRUE(bookkeeping(batched) == bookkeeping(alone));
}

// Three devices: a writes for long; b keeps up, but is a few segments behind at the end; c stays
// away. a's old files go once its snapshot covers them and b has them; what b still needs stays;
// c, back, takes the snapshot; all three end equal.
TEST(Prune, OldFilesGoOnceNoDeviceNeedsThem) {
  const TenantId account = new_uuid_v7();
  Device a{account, "bureau"};
  Device b{account, "portable"};
  Device c{account, "tablette"};
  MemoryTarget target;
  const Key32 key = sync_key();
  auto run = [&](Device& d) {
    auto r = run_once(d.ctx, key, target);
    if (!r) throw std::runtime_error("run_once: " + r.error().message);
    EXPECT_TRUE(r->refused.empty()) << refusal_name(r->refused.front().reason) << " " << r->refused.front().name;
    return std::move(*r);
  };
  for (Device* d : {&a, &b, &c}) ASSERT_TRUE(set_up(d->ctx, key, target, d->auth_dir).has_value());
  add_note(a, "first", "Premier", "un");
  add_note(b, "from-b", "Du portable", "deux");
  add_note(c, "from-c", "De la tablette", "trois");
  for (Device* d : {&a, &b, &c, &a, &b}) run(*d);
  for (int i = 0; i < 80; ++i) {
    add_note(a, fmt::format("n{}", i), "Pendant l'absence", "texte");
    run(a);
    if (i < 76) run(b);
  }
  const std::string dev = device_of(a);
  const std::string applied_of_a = fmt::format("SELECT seq FROM sync_applied WHERE device_id = '{}'", dev);
  const std::int64_t last = a.count(applied_of_a);
  const std::int64_t b_has = b.count(applied_of_a);
  const auto snapshots = seqs_of(target, "snapshots", dev);
  ASSERT_EQ(snapshots.size(), 1u);  // the older ones went
  for (const auto seq : seqs_of(target, "chunks", dev)) EXPECT_EQ(seq, snapshots.front());  // and their chunks
  const auto segments = seqs_of(target, "segments", dev);
  // Every segment b still needs, and every one after the snapshot, is there; older ones went.
  for (std::int64_t seq = std::min(b_has, snapshots.front()) + 1; seq <= last; ++seq)
    EXPECT_NE(std::find(segments.begin(), segments.end(), seq), segments.end()) << seq;
  EXPECT_LT(segments.size(), static_cast<std::size_t>(last / 2));
  EXPECT_EQ(std::find(segments.begin(), segments.end(), 2), segments.end());

  EXPECT_EQ(run(b).files_applied, static_cast<std::size_t>(last - b_has));
  run(c);  // far behind: the snapshot, then what came after it
  for (Device* d : {&a, &b, &c, &a, &b}) run(*d);
  EXPECT_EQ(c.count("SELECT count(*) FROM nuvra_notes"), 83);
  EXPECT_TRUE(dump(a) == dump(b));
  EXPECT_TRUE(dump(a) == dump(c));
}

// A UNIQUE index beside a synced table's key lets two machines each add "the same" row under its
// own id. The tables where that can happen, found from the schema, each index read well enough to
// look for the row a remote one meets (a new index here is one the merge must read too).
TEST(SyncedTables, UniqueIndexesBesideTheKeyAreReadForTheMerge) {
  vx::test::DbFixture db;
  auto conn = db.conn();
  auto shapes = load_shapes(conn.connection());
  ASSERT_TRUE(shapes.has_value());
  std::vector<std::string> found;
  for (const auto& t : synced_tables()) {
    auto unique =
        conn.query_all("SELECT name FROM pragma_index_list(:t) WHERE \"unique\" = 1 AND origin <> 'pk' ORDER BY name",
                       {{":t", std::string(t.name)}}, [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(unique.has_value()) << t.name;
    if (unique->empty()) continue;
    for (const auto& index : *unique) found.push_back(std::string(t.name) + " " + index);
    const TableShape* shape = find_shape(*shapes, t.name);
    ASSERT_NE(shape, nullptr) << t.name;
    auto none = unique_collisions(conn, *shape, {});
    ASSERT_TRUE(none.has_value()) << t.name << ": " << none.error().message;
    EXPECT_TRUE(none->empty()) << t.name;
  }
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{
                       "carnet_contacts idx_carnet_contacts_uid", "celva_named_ranges uq_celva_named_ranges_name",
                       "gardo_users idx_gardo_users_tenant_email", "nuvra_bridges uq_nuvra_bridges_note_artefact",
                       "nuvra_note_aliases uq_nuvra_note_aliases_tenant_alias",
                       "nuvra_note_attachments uq_nuvra_note_attachments_note_name",
                       "nuvra_note_tags uq_nuvra_note_tags_note_tag",
                       "slidra_slide_overlays sqlite_autoindex_slidra_slide_overlays_2"}));
}

}  // namespace
}  // namespace vx::sync

namespace vx::sync {
namespace {

// A new table is a decision: synced, or kept on this machine. Search indexes (virtual tables and
// the tables they keep) are rebuilt from the rows and need neither.
TEST(SyncedTables, EveryTableOfTheSchemaIsInOneList) {
  vx::test::DbFixture db;
  auto conn = db.conn();
  auto names = conn.query_all("SELECT name, sql FROM sqlite_master WHERE type = 'table' ORDER BY name", db::Params{},
                              [](const db::Row& r) { return std::pair{r.text(0), r.opt_text(1).value_or("")}; });
  ASSERT_TRUE(names.has_value());
  std::vector<std::string> virtual_tables;
  for (const auto& [name, sql] : *names)
    if (sql.rfind("CREATE VIRTUAL TABLE", 0) == 0) virtual_tables.push_back(name);
  auto listed = [](std::string_view name) {
    if (find_synced_table(name)) return true;
    auto local = device_local_tables();
    return std::find(local.begin(), local.end(), name) != local.end();
  };
  for (const auto& [name, sql] : *names) {
    const bool index = std::any_of(virtual_tables.begin(), virtual_tables.end(),
                                   [&](const std::string& v) { return name == v || name.rfind(v + "_", 0) == 0; });
    if (index) continue;
    EXPECT_TRUE(listed(name)) << name << " is neither synced nor kept on this machine (src/sync/tables.cpp)";
  }
  for (const auto& t : synced_tables()) {
    const bool present = std::any_of(names->begin(), names->end(), [&](const auto& n) { return n.first == t.name; });
    EXPECT_TRUE(present) << t.name;
  }
}

}  // namespace
}  // namespace vx::sync
