// The rules the schema itself enforces: CHECKs, unique keys, defaults, cascades and the
// full-text triggers. Each case runs on the same seeded database inside a savepoint that is
// rolled back afterwards, so the cases do not see each other.

#include <gtest/gtest.h>

#include <string>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "db_test_util.hpp"

namespace vx {
namespace {

// Order matters: foreign keys are enforced, so a parent row comes before the rows that point to
// it, as disk x'10' before its folders and folder x'20' before its child x'21'. Colour 3, used by
// x'20' and x'22', is not inserted here; the migrations must already have put it in the palette.
// Inserts without a column list depend on the table's exact columns, so adding or reordering a
// column there means editing this text too. Many expected values count these rows, so one more row
// can change results far from it.
constexpr const char* kSeed = R"sql(
INSERT INTO gardo_users VALUES (x'01', x'aa', 'Ana', 'ana@example.org', 1, 1);

INSERT INTO scribo_documents (id, tenant_id, title, content_json, created_at, updated_at)
  VALUES ('d1', 't', 'Roman', '{}', 1, 1), ('d2', 't', 'Essai', '{}', 1, 1);
INSERT INTO scribo_entities (id, tenant_id, document_id, type, name, created_at, updated_at)
  VALUES ('e1', 't', 'd1', 'character', 'Zoé', 1, 1), ('e2', 't', NULL, 'object', 'Épée', 1, 1);
INSERT INTO scribo_mentions VALUES ('m1', 't', 'd1', 'e1', 0, 3, 'Zoé', 1);
INSERT INTO scribo_narrative_time (id, tenant_id, document_id, label, story_order, created_at, updated_at)
  VALUES ('n1', 't', 'd1', 'Aube', 1, 1, 1);
INSERT INTO scribo_entity_facts (id, tenant_id, entity_id, fact_kind, value_ref_id, narrative_time_id,
                                 source_mention_id, created_at, updated_at)
  VALUES ('f1', 't', 'e1', 'possession', 'e2', 'n1', 'm1', 1, 1);
INSERT INTO scribo_document_profiles VALUES ('d1', 'romancier', 1);
INSERT INTO scribo_document_snapshots (id, tenant_id, document_id, title, content_json, snapshot_at)
  VALUES ('s1', 't', 'd1', 'Roman', '{}', 1);
INSERT INTO scribo_snapshot_blobs VALUES ('t', 'd1', 'h1', 'data:x', 1);
INSERT INTO slidra_overlay_settings VALUES ('d1', 't', 'blank', 1);
INSERT INTO slidra_slide_overlays VALUES ('o1', 't', 'd1', 0, '{}', 1, 1);

INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at)
  VALUES ('N1', 't', 'Forêt', 'x', 'arbres anciens', 1, 1), ('N2', 't', 'Rivière', 'y', 'eau', 1, 1);
INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at, deleted_at) VALUES ('T1', 't', 'N1', 'Roman', 1, 9);
INSERT INTO nuvra_note_aliases (id, tenant_id, note_id, alias, created_at) VALUES ('A1', 't', 'N1', 'Bois', 1);

INSERT INTO celva_spreadsheets (id, tenant_id, name, created_at, updated_at)
  VALUES ('sp1', 't', 'Budget', 1, 1), ('sp2', 't', 'Stock', 1, 1);
INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at)
  VALUES ('sh1', 'sp1', 't', 'Feuille 1', 0, 1, 1);
INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, created_at, updated_at) VALUES ('sh1', 't', 0, 0, '1', 1, 1);
INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, font_weight) VALUES ('sh1', 't', 0, 0, 'bold');
INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, sheet_id, name, range_ref, created_at, updated_at)
  VALUES ('r1', 't', 'sp1', NULL, 'Total', 'A1:A9', 1, 1), ('r2', 't', 'sp1', 'sh1', 'Local', 'B1', 1, 1);
INSERT INTO celva_spreadsheet_snapshots (id, tenant_id, spreadsheet_id, name, payload_json, snapshot_at)
  VALUES ('cs1', 't', 'sp1', 'Budget', '{}', 1);
INSERT INTO celva_sheet_settings VALUES ('t', 'sh1', 'frozen', '{}', 1, NULL);
INSERT INTO celva_spreadsheet_settings VALUES ('t', 'sp1', 'python_script', '""', 1, NULL);

INSERT INTO slidra_decks (tenant_id, id, name, deck_json, created_at, updated_at) VALUES ('t', 'k1', 'Deck', '{}', 1, 1);
INSERT INTO slidra_deck_snapshots (id, tenant_id, deck_id, name, deck_json, snapshot_at) VALUES ('ks1', 't', 'k1', 'Deck', '{}', 1);
INSERT INTO slidra_deck_blobs VALUES ('t', 'k1', 'h', 'data:y', 1);

INSERT INTO filra_disks VALUES (x'10', x'aa', 'C', '/c', 'internal', 1, 1);
INSERT INTO filra_folders (id, tenant_id, disk_id, canonical_path, parent_id, color_id, created_at)
  VALUES (x'20', x'aa', x'10', '/c/a', NULL, 3, 1), (x'21', x'aa', x'10', '/c/a/b', x'20', NULL, 1),
         (x'22', x'aa', x'10', '/c/z', NULL, 3, 1);
INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, size, mtime, created_at)
  VALUES (x'30', x'aa', x'10', '/c/a/f.txt', 'f.txt', 1, 1, 1);

INSERT INTO actions (id, tenant_id, title, created_at, updated_at) VALUES ('a1', 't', 'Écrire', 1, 1);
INSERT INTO dayra_reminder_fires VALUES ('t', 'ev', 100, 1);
INSERT INTO document_lineage VALUES ('t', 'scribo', 'd2', 'd1', 'jeunesse', 1);
)sql";

// A case takes one of three shapes: a statement that must be refused, one that must merely
// succeed, or one that must succeed and leave a given state behind. The last two members default
// to null so that the first two shapes can stop after error_contains.
struct Case {
  const char* name;
  // May hold several statements, run in order. The restored note case, for instance, sets
  // deleted_at to 5 and then back to NULL, so that the index loses the note and has to regain it.
  const char* sql;             // run as one batch
  // Matched as a substring, and the expected texts name only the kind of constraint, not the table
  // or column. Any other CHECK failing on the same row would also satisfy a CHECK case, so a
  // refused row should be valid in everything but the one value under test.
  const char* error_contains;  // nullptr: must succeed
  // Several facts are packed into one text with printf or ||, so that one comparison covers them
  // all. References that may have been cleared go through coalesce(..., 'NULL'), because in SQL a
  // NULL operand of || would turn the whole text into NULL.
  const char* check = nullptr; // a query yielding one text, compared with `want`
  // Must be set whenever check is set: the comparison reads it as a C string without testing for
  // null.
  const char* want = nullptr;
};

// The first case shows how to read the packed results. Deleting d1 empties seven dependent tables,
// hence seven zeros. Both entities stay, and e1 loses its document_id: "2 NULL". Fact f1 also
// stays, but its narrative time n1 and its mention m1 went with the document, so both references
// read NULL, while value_ref_id still names e2, which was not deleted: "1 NULL NULL e2". Likewise,
// deleting folder x'20' takes its child x'21' along and leaves x'22', so the count is 1. Cases can
// be added or moved freely, since each starts from the seeded rows.
const Case kCases[] = {
    // documents and story bible
    {"document delete cascades and nulls", "DELETE FROM scribo_documents WHERE id = 'd1';", nullptr,
     "SELECT printf('%d %d %d %d %d %d %d|%d %s|%d %s %s %s', "
     "(SELECT count(*) FROM scribo_mentions), (SELECT count(*) FROM scribo_narrative_time), "
     "(SELECT count(*) FROM scribo_document_profiles), (SELECT count(*) FROM scribo_document_snapshots), "
     "(SELECT count(*) FROM scribo_snapshot_blobs), (SELECT count(*) FROM slidra_slide_overlays), "
     "(SELECT count(*) FROM slidra_overlay_settings), "
     "(SELECT count(*) FROM scribo_entities), (SELECT coalesce(document_id, 'NULL') FROM scribo_entities WHERE id = 'e1'), "
     "(SELECT count(*) FROM scribo_entity_facts), (SELECT coalesce(narrative_time_id, 'NULL') FROM scribo_entity_facts), "
     "(SELECT coalesce(source_mention_id, 'NULL') FROM scribo_entity_facts), (SELECT value_ref_id FROM scribo_entity_facts))",
     "0 0 0 0 0 0 0|2 NULL|1 NULL NULL e2"},
    {"soft delete of a document removes nothing", "UPDATE scribo_documents SET deleted_at = 5 WHERE id = 'd1';",
     nullptr,
     "SELECT printf('%d %d', (SELECT count(*) FROM scribo_mentions), (SELECT count(*) FROM scribo_document_snapshots))",
     "1 1"},
    {"mention ending before its start", "INSERT INTO scribo_mentions VALUES ('m2', 't', 'd1', 'e1', 5, 4, NULL, 1);",
     "CHECK constraint failed"},
    {"entity type person",
     "INSERT INTO scribo_entities (id, tenant_id, type, name, created_at, updated_at) "
     "VALUES ('e9', 't', 'person', 'X', 1, 1);",
     "CHECK constraint failed"},
    {"entity type object accepted",
     "INSERT INTO scribo_entities (id, tenant_id, type, name, created_at, updated_at) "
     "VALUES ('e9', 't', 'object', 'X', 1, 1);",
     nullptr},
    {"fact origin ai",
     "INSERT INTO scribo_entity_facts (id, tenant_id, entity_id, fact_kind, origin, created_at, updated_at) "
     "VALUES ('f9', 't', 'e1', 'attribute', 'ai', 1, 1);",
     "CHECK constraint failed"},
    {"fact defaults",
     "INSERT INTO scribo_entity_facts (id, tenant_id, entity_id, fact_kind, created_at, updated_at) "
     "VALUES ('f9', 't', 'e1', 'order', 1, 1);",
     nullptr, "SELECT origin || is_transition FROM scribo_entity_facts WHERE id = 'f9'", "manual0"},
    {"profile poete", "INSERT INTO scribo_document_profiles VALUES ('d2', 'poete', 1);", "CHECK constraint failed"},
    {"mention of a missing entity", "INSERT INTO scribo_mentions VALUES ('m2', 't', 'd1', 'nope', 0, 1, NULL, 1);",
     "FOREIGN KEY constraint failed"},
    {"snapshot kind defaults to manual",
     "INSERT INTO scribo_document_snapshots (id, tenant_id, document_id, title, content_json, snapshot_at) "
     "VALUES ('s2', 't', 'd1', 'R', '{}', 2);",
     nullptr, "SELECT kind FROM scribo_document_snapshots WHERE id = 's2'", "manual"},
    {"strict table refuses a text time",
     "INSERT INTO scribo_documents (id, tenant_id, title, content_json, created_at, updated_at) "
     "VALUES ('d9', 't', 'x', '{}', 'hier', 1);",
     "cannot store TEXT value in INTEGER column"},

    // notes and their full-text index
    {"soft-deleted note leaves the index", "UPDATE nuvra_notes SET deleted_at = 5 WHERE id = 'N1';", nullptr,
     "SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'foret'", "0"},
    {"restored note is indexed again",
     "UPDATE nuvra_notes SET deleted_at = 5 WHERE id = 'N1'; UPDATE nuvra_notes SET deleted_at = NULL WHERE id = 'N1';",
     nullptr, "SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'foret AND anciens'", "1"},
    {"renaming a deleted note leaves the index untouched",
     "UPDATE nuvra_notes SET deleted_at = 5 WHERE id = 'N1'; UPDATE nuvra_notes SET title = 'Montagne' WHERE id = 'N1';",
     nullptr,
     "SELECT (SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'montagne OR foret') || ' ' || "
     "(SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'riviere')",
     "0 1"},
    {"edited live note is re-indexed", "UPDATE nuvra_notes SET title = 'Montagne' WHERE id = 'N1';", nullptr,
     "SELECT (SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'montagne') || ' ' || "
     "(SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'foret')",
     "1 0"},
    {"deleting a live note removes it from the index", "DELETE FROM nuvra_notes WHERE id = 'N2';", nullptr,
     "SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'riviere'", "0"},
    {"note found by title without plain text",
     "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, created_at, updated_at) VALUES ('N3', 't', 'Été', '', 1, 1);",
     nullptr, "SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'ete'", "1"},
    {"tag differing only in case from a tombstoned one",
     "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('T2', 't', 'N1', 'ROMAN', 2);",
     "UNIQUE constraint failed"},
    {"same tag on another note",
     "INSERT INTO nuvra_note_tags (id, tenant_id, note_id, tag, created_at) VALUES ('T2', 't', 'N2', 'roman', 2);",
     nullptr},
    {"alias differing only in case on another note",
     "INSERT INTO nuvra_note_aliases (id, tenant_id, note_id, alias, created_at) VALUES ('A2', 't', 'N2', 'BOIS', 2);",
     "UNIQUE constraint failed"},
    {"bridge kind scribo_doc",
     "INSERT INTO nuvra_bridges (id, tenant_id, note_id, artefact_kind, artefact_ref, created_at) "
     "VALUES ('B1', 't', 'N1', 'scribo_doc', 'd1', 1);",
     "CHECK constraint failed"},
    {"pinned defaults to 0", "", nullptr, "SELECT pinned FROM nuvra_notes WHERE id = 'N2'", "0"},

    // spreadsheets
    {"cell data type currency",
     "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, data_type, created_at, updated_at) VALUES ('sh1', 't', 1, 0, 'currency', 1, 1);",
     "CHECK constraint failed"},
    {"negative row",
     "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, created_at, updated_at) VALUES ('sh1', 't', -1, 0, 1, 1);",
     "CHECK constraint failed"},
    {"format colour 9",
     "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, color_id) VALUES ('sh1', 't', 2, 0, 9);",
     "CHECK constraint failed"},
    {"format alignment justify",
     "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col, text_align) VALUES ('sh1', 't', 2, 0, 'justify');",
     "CHECK constraint failed"},
    {"format without colours",
     "INSERT INTO celva_cell_metadata (sheet_id, tenant_id, row, col) VALUES ('sh1', 't', 2, 0);", nullptr},
    {"sheet size defaults", "", nullptr, "SELECT row_count || 'x' || col_count FROM celva_sheets WHERE id = 'sh1'",
     "1000x26"},
    {"named range name reused in its spreadsheet",
     "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, name, range_ref, created_at, updated_at) "
     "VALUES ('r3', 't', 'sp1', 'Total', 'C1', 1, 1);",
     "UNIQUE constraint failed"},
    {"named range name reused in another spreadsheet",
     "INSERT INTO celva_named_ranges (id, tenant_id, spreadsheet_id, name, range_ref, created_at, updated_at) "
     "VALUES ('r3', 't', 'sp2', 'Total', 'C1', 1, 1);",
     nullptr},
    {"spreadsheet delete cascades", "DELETE FROM celva_spreadsheets WHERE id = 'sp1';", nullptr,
     "SELECT printf('%d %d %d %d %d %d %d', (SELECT count(*) FROM celva_sheets), (SELECT count(*) FROM celva_cells), "
     "(SELECT count(*) FROM celva_cell_metadata), (SELECT count(*) FROM celva_named_ranges), "
     "(SELECT count(*) FROM celva_spreadsheet_snapshots), (SELECT count(*) FROM celva_sheet_settings), "
     "(SELECT count(*) FROM celva_spreadsheet_settings))",
     "0 0 0 0 0 0 0"},
    {"upsert of a cell on its key",
     "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, created_at, updated_at) VALUES ('sh1', 't', 0, 0, '2', 1, 2) "
     "ON CONFLICT(sheet_id, row, col) DO UPDATE SET value = excluded.value;",
     nullptr, "SELECT value FROM celva_cells", "2"},

    // decks, assistant, lineage, users
    {"second overlay for a slide", "INSERT INTO slidra_slide_overlays VALUES ('o2', 't', 'd1', 0, '{}', 1, 1);",
     "UNIQUE constraint failed"},
    {"master titlebar in the wrong case", "UPDATE slidra_overlay_settings SET master_id = 'titlebar';",
     "CHECK constraint failed"},
    {"deck delete removes snapshots and blobs", "DELETE FROM slidra_decks WHERE id = 'k1';", nullptr,
     "SELECT (SELECT count(*) FROM slidra_deck_snapshots) || ' ' || (SELECT count(*) FROM slidra_deck_blobs)", "0 0"},
    {"assistant level N3", "INSERT INTO mindro_settings (tenant_id, level, updated_at) VALUES ('t', 'N3', 1);",
     "CHECK constraint failed"},
    {"assistant level defaults to N0", "INSERT INTO mindro_settings (tenant_id, updated_at) VALUES ('t', 1);", nullptr,
     "SELECT level FROM mindro_settings", "N0"},
    {"audit outcome defaults to ok",
     "INSERT INTO mindro_audit_log (id, tenant_id, created_at, updated_at, provider, model, task_type, request_bytes, duration_ms) "
     "VALUES ('l1', 't', 1, 1, 'p', 'm', 'chat', 10, 5);",
     nullptr, "SELECT outcome FROM mindro_audit_log", "ok"},
    {"lineage of an already derived document",
     "INSERT INTO document_lineage VALUES ('t', 'scribo', 'd2', 'd9', 'x', 2);", "UNIQUE constraint failed"},
    {"two users without e-mail",
     "INSERT INTO gardo_users VALUES (x'02', x'aa', 'B', NULL, 1, 1), (x'03', x'aa', 'C', NULL, 1, 1);", nullptr},
    {"same e-mail twice in a tenant", "INSERT INTO gardo_users VALUES (x'02', x'aa', 'B', 'ana@example.org', 1, 1);",
     "UNIQUE constraint failed"},

    // files, calendar, tasks
    {"event ending before its start",
     "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, created_at, updated_at) VALUES (x'40', x'aa', 'E', 10, 5, 1, 1);",
     "CHECK constraint failed"},
    {"event all_day 2",
     "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, all_day, created_at, updated_at) VALUES (x'40', x'aa', 'E', 1, 5, 2, 1, 1);",
     "CHECK constraint failed"},
    {"events are searchable without accents",
     "INSERT INTO dayra_events (id, tenant_id, title, location, starts_at, ends_at, created_at, updated_at) "
     "VALUES (x'40', x'aa', 'Réunion', 'Café', 1, 5, 1, 1);",
     nullptr, "SELECT count(*) FROM dayra_events_fts WHERE dayra_events_fts MATCH 'reunion cafe'", "1"},
    {"disk delete removes folders and files", "DELETE FROM filra_disks;", nullptr,
     "SELECT (SELECT count(*) FROM filra_folders) || ' ' || (SELECT count(*) FROM filra_files) || ' ' || "
     "(SELECT count(*) FROM filra_folders_fts WHERE filra_folders_fts MATCH 'a')",
     "0 0 0"},
    {"folder delete removes its sub-folders", "DELETE FROM filra_folders WHERE id = x'20';", nullptr,
     "SELECT count(*) FROM filra_folders", "1"},
    {"colour delete clears the folders' colour", "DELETE FROM filra_folder_colors WHERE id = 3;", nullptr,
     "SELECT count(*) FROM filra_folders WHERE color_id IS NOT NULL", "0"},
    {"folder palette seeded", "", nullptr,
     "SELECT group_concat(name, ',') FROM (SELECT name FROM filra_folder_colors ORDER BY id)",
     "red,orange,amber,green,teal,blue,indigo,rose"},
    {"action depth 3",
     "INSERT INTO actions (id, tenant_id, title, depth, created_at, updated_at) VALUES ('a2', 't', 'x', 3, 1, 1);",
     "CHECK constraint failed"},
    {"action status blocked",
     "INSERT INTO actions (id, tenant_id, title, status, created_at, updated_at) VALUES ('a2', 't', 'x', 'blocked', 1, 1);",
     "CHECK constraint failed"},
    {"action priority urgent",
     "INSERT INTO actions (id, tenant_id, title, priority, created_at, updated_at) VALUES ('a2', 't', 'x', 'urgent', 1, 1);",
     "CHECK constraint failed"},
    {"action defaults", "", nullptr, "SELECT status || ' ' || priority || ' ' || depth FROM actions WHERE id = 'a1'",
     "todo medium 0"},
    {"child of a deleted parent becomes a root",
     "INSERT INTO actions (id, tenant_id, parent_id, title, depth, created_at, updated_at) VALUES ('a2', 't', 'a1', 'x', 1, 1, 1);"
     "DELETE FROM actions WHERE id = 'a1';",
     nullptr, "SELECT coalesce(parent_id, 'NULL') || ' ' || depth FROM actions WHERE id = 'a2'", "NULL 1"},
    {"second fire of an occurrence", "INSERT INTO dayra_reminder_fires VALUES ('t', 'ev', 100, 2);",
     "UNIQUE constraint failed"},
};

// Holds one migrated and seeded connection for the whole suite, so the migrations run once rather
// than for each case. The test walks the table of cases over that connection and undoes each one
// through a savepoint, which is what keeps the shared state equal to the seed. A further test
// added to this fixture would see the same database and must leave it as it found it.
class SchemaRules : public ::testing::Test {
 protected:
  // GoogleTest calls this once, before the first test of the suite. The migrations have to come
  // before the seed: they create the tables and the full-text triggers, and the triggers index
  // notes N1 and N2 as the seed inserts them.
  static void SetUpTestSuite() {
    // Savepoints belong to a connection, so a case's statements, its check query and its rollback
    // all have to go through this same one.
    conn_ = new db::Connection(test::memory_db());
    ASSERT_TRUE(run_migrations_up_to(*conn_));
    auto seeded = conn_->execute_batch(kSeed);
    // Stops at a failed seed and prints the database's message, since the expected counts mean
    // nothing on a partly filled database.
    ASSERT_TRUE(seeded) << seeded.error().message;
  }
  // Runs once after the last test of the suite and frees what the setup allocated.
  static void TearDownTestSuite() {
    delete conn_;
    // Leaves no dangling pointer behind; when the tests are repeated in one process, the setup
    // runs again and assigns a new connection.
    conn_ = nullptr;
  }
  // Static because the suite hooks are static and GoogleTest builds a new fixture object for each
  // test, so an ordinary member could not carry the connection from the setup to the tests.
  static db::Connection* conn_;
};
// Starts out null; the connection is opened in the setup, not during static initialisation.
db::Connection* SchemaRules::conn_ = nullptr;

// All the cases share one test, so the kind of assertion decides how far a failure reaches. An
// EXPECT records it and goes on to the next case, whereas an ASSERT leaves the function at once:
// the savepoint stays open and the remaining cases do not run.
TEST_F(SchemaRules, EachCase) {
  for (const Case& c : kCases) {
    // Adds the case's name to any failure reported in this turn of the loop; without it, failures
    // of different cases would point to the same source line with nothing to tell them apart.
    SCOPED_TRACE(c.name);
    // With no transaction open, SQLite starts one at the outermost savepoint, so nothing the case
    // writes is committed before the rollback below.
    ASSERT_TRUE(conn_->execute_batch("SAVEPOINT rule_case;"));
    // The result is kept and judged afterwards, because for many cases a failure is the right
    // outcome. A constraint failure undoes the failing statement but leaves the savepoint in
    // place, so the rollback below works for refused statements too.
    auto r = conn_->execute_batch(c.sql);
    if (c.error_contains == nullptr) {
      // Not fatal, so that the check and the rollback still run after an unexpected error.
      EXPECT_TRUE(r) << r.error().message;
    } else {
      // Fatal because the next line reads r.error(), which only makes sense for a failed result.
      // "accepted" in the output means that the schema let through a row it should refuse.
      ASSERT_FALSE(r) << "accepted";
      // On a mismatch the full message is printed, which shows which other rule stopped the
      // statement, such as a foreign key where a CHECK was expected.
      EXPECT_NE(r.error().message.find(c.error_contains), std::string::npos) << r.error().message;
    }
    // Runs before the rollback, while the case's changes are still visible. In the table, check is
    // used only with cases that must succeed.
    if (c.check != nullptr) {
      // Only the first column is read, and always as text, which is why even a bare count(*) is
      // compared with "0" or "1" rather than with a number.
      auto got = conn_->query_one(c.check, {}, [](const db::Row& row) { return row.text(0); });
      ASSERT_TRUE(got) << got.error().message;
      // Tells a query that ran but returned no row from one that failed, which the line above
      // catches. Both must be ruled out before the double dereference below.
      ASSERT_TRUE(*got);
      EXPECT_EQ(**got, c.want);
    }
    // Both statements are needed. ROLLBACK TO undoes the changes but keeps the savepoint on the
    // stack, so without RELEASE each turn would nest one level deeper. RELEASE alone would keep
    // the case's changes and, at the outermost level, commit them. The full-text index is stored
    // in tables of the same database, so its entries are rolled back together with the rows.
    ASSERT_TRUE(conn_->execute_batch("ROLLBACK TO rule_case; RELEASE rule_case;"));
  }
  // SQLite returns one row for each reference that points to no parent, so 0 means that every
  // foreign key still resolves. By now all the cases have been rolled back, so this looks at the
  // seed and at what the migrations inserted, not at the state a case passed through.
  EXPECT_EQ(test::scalar(*conn_, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

}  // namespace
}  // namespace vx
