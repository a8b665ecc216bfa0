// The migration runner and the schema the migrations build.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"
#include "db_test_util.hpp"

namespace vx {
namespace {

using test::LogCapture;
using test::memory_db;
using test::scalar;
using test::schema_of;

TEST(MigrationList, VersionsAreOneToLatestWithoutGap) {
  auto list = migrations();
  ASSERT_EQ(list.size(), static_cast<std::size_t>(LATEST_SCHEMA_VERSION));
  // A migration's place in the list fixes its version: index 0 holds version 1, and index 4 below
  // holds version 5. A gap, a duplicate or a swapped pair fails at the first index that is off.
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].version, static_cast<std::int64_t>(i + 1));
    EXPECT_TRUE(list[i].sql.starts_with("--")) << list[i].name << " starts without a describing comment";
  }
  EXPECT_EQ(list.front().name, "init");
  EXPECT_EQ(list[4].name, "add_tenant_id");
}

TEST(MigrationRunner, EmptyDatabaseReachesLatestWithOneLogLinePerMigration) {
  auto c = memory_db();
  LogCapture log;
  // Without a list, the call runs the program's own migrations up to the latest version.
  auto r = run_migrations_up_to(c);
  ASSERT_TRUE(r) << r.error().message;
  auto lines = log.lines_with("Applying migration ");
  const auto list = migrations();
  ASSERT_EQ(lines.size(), list.size());
  EXPECT_EQ(lines.front(), "Applying migration 001 (init)");
  EXPECT_EQ(lines[4], "Applying migration 005 (add_tenant_id)");
  for (std::size_t i = 0; i < list.size(); ++i) {
    // The version is padded with zeros to three digits, so 5 is logged as 005.
    EXPECT_EQ(lines[i], fmt::format("Applying migration {:03} ({})", list[i].version, list[i].name));
  }
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_version"), LATEST_SCHEMA_VERSION);
  EXPECT_EQ(scalar(c, "SELECT max(version) FROM schema_version"), LATEST_SCHEMA_VERSION);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_version WHERE applied_at <= 0"), 0);
  // Foreign keys have to be enforced on this connection once the run is over, whatever the runner
  // does with them while it works.
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  auto v = current_schema_version(c);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, LATEST_SCHEMA_VERSION);
}

TEST(MigrationRunner, UpToDateDatabaseRunsNothing) {
  auto c = memory_db();
  ASSERT_TRUE(run_migrations_up_to(c));
  // The sum stands in for the whole table: the stamps are above zero, so one more row would raise
  // it.
  auto before = scalar(c, "SELECT sum(applied_at) FROM schema_version");
  LogCapture log;
  ASSERT_TRUE(run_migrations_up_to(c));
  EXPECT_TRUE(log.lines_with("Applying migration").empty());
  EXPECT_EQ(scalar(c, "SELECT sum(applied_at) FROM schema_version"), before);
}

// Old databases (and old backups) reach the latest schema through every intermediate one; the
// result must not depend on where they started.
TEST(MigrationRunner, EveryIntermediateVersionMigratesToTheFreshSchema) {
  // The schema built from an empty database is the reference that each upgraded one is compared
  // with.
  auto fresh = memory_db();
  ASSERT_TRUE(run_migrations_up_to(fresh));
  const std::string want = schema_of(fresh);
  // A schema text that came out empty on both sides would make every comparison below succeed;
  // finding a known table in it rules that out.
  ASSERT_NE(want.find("celva_spreadsheet_settings"), std::string::npos);

  // Each round stops a new database at version n, then lets a second run take it to the end. The
  // latest version is left out, since nothing would remain to be run from there.
  for (std::int64_t n = 1; n < LATEST_SCHEMA_VERSION; ++n) {
    SCOPED_TRACE("from version " + std::to_string(n));
    auto c = memory_db();
    ASSERT_TRUE(run_migrations(c, migrations(), n));
    auto v = current_schema_version(c);
    ASSERT_TRUE(v);
    // Checked first, so that a limit the runner ignored could not pass for an upgrade from version
    // n.
    ASSERT_EQ(*v, n);
    auto r = run_migrations_up_to(c);
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_version"), LATEST_SCHEMA_VERSION);
    EXPECT_EQ(schema_of(c), want);
  }
}

// An event's zone, kept in its metadata by the window before events had a column for it, becomes
// the zone its series repeats in; metadata that is no object, or an all-day event, keeps none.
TEST(MigrationRunner, AnEventsZoneMovesFromItsMetadataToItsColumn) {
  auto c = memory_db();
  // Version 41 still lacks the column, so the rows are written as an older program left them.
  ASSERT_TRUE(run_migrations(c, migrations(), 41));
  // Four rows, one for each way out: an object with a zone, valid JSON that is no object, no
  // metadata, and an all-day event that does name a zone.
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, metadata, created_at, updated_at) VALUES "
      "(x'01', x'aa', 'Paris', 0, 1, '{\"timezone\":\"Europe/Paris\",\"x\":1}', 1, 1),"
      "(x'02', x'aa', 'Nombre', 0, 1, '42', 1, 1),"
      "(x'03', x'aa', 'Rien', 0, 1, NULL, 1, 1);"
      "INSERT INTO dayra_events (id, tenant_id, title, starts_at, ends_at, all_day, metadata, created_at, updated_at) "
      "VALUES (x'04', x'aa', 'Journée', 0, 86400000, 1, '{\"timezone\":\"Europe/Paris\"}', 1, 1);"));
  ASSERT_TRUE(run_migrations_up_to(c));
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dayra_events WHERE tzid = 'Europe/Paris' AND id = x'01'"), 1);
  // Of the four rows only x'01' gets a zone. For x'04' the all-day flag outweighs the zone in its
  // metadata.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM dayra_events WHERE tzid IS NULL"), 3);
}

// A database whose cell index held formulas' text comes out with the formulas left out and the
// other cells still found, and the index answers its contents.
TEST(MigrationRunner, FormulasLeaveTheCellIndex) {
  auto c = memory_db();
  // At version 63 the index still takes in the text of formulas, which the count of 3 below
  // confirms before the upgrade.
  ASSERT_TRUE(run_migrations(c, migrations(), 63));
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO celva_spreadsheets (id, tenant_id, name, created_at, updated_at) VALUES ('w', 't', 'W', 1, 1);"
      "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at) "
      "  VALUES ('s', 'w', 't', 'S', 0, 1, 1);"
      "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, formatted_value, data_type, created_at, "
      "  updated_at) VALUES ('s', 't', 0, 0, 'Somme des ventes', NULL, 'text', 1, 1),"
      "  ('s', 't', 1, 0, '=SOMME(B1:B9)', NULL, 'formula', 1, 1),"
      "  ('s', 't', 2, 0, '=SOMME(C1)', 'vingt', 'formula', 1, 1);"));
  ASSERT_EQ(scalar(c, "SELECT count(*) FROM celva_cells_fts WHERE celva_cells_fts MATCH 'somme'"), 3);
  auto r = run_migrations_up_to(c);
  ASSERT_TRUE(r) << r.error().message;
  // This command fails when the index is damaged; with rank 1, FTS5 also compares an
  // external-content index with its content table. A formula taken out of one but not the other
  // would show here.
  EXPECT_TRUE(c.execute("INSERT INTO celva_cells_fts (celva_cells_fts, rank) VALUES ('integrity-check', 1)"));
  // Only the text cell 'Somme des ventes' is left. The two formulas matched by their SOMME( alone.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM celva_cells_fts WHERE celva_cells_fts MATCH 'somme'"), 1);
  // The third cell is a formula too, but its displayed value stays searchable: what leaves the
  // index is the formula's text, not the cell.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM celva_cells_fts WHERE celva_cells_fts MATCH 'vingt'"), 1);
}

// Rows written under an old schema come through the rebuilds intact and tenant-stamped.
TEST(MigrationRunner, OldRowsSurviveTheRebuilds) {
  auto c = memory_db();
  // The database is taken up in stages, to 4, 15, 30 and then the latest, with rows written at
  // each stop in the shape the tables have there. A later column named too early would make the
  // insert fail.
  ASSERT_TRUE(run_migrations(c, migrations(), 4));
  // These inserts give no tenant, as the column only comes with version 5; the migrations have to
  // fill it in. Folder x'21' lies under x'20', so the parent link has to survive as well.
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO gardo_users VALUES (x'01', 'Ana', 'ana@example.org', 1, 1);"
      "INSERT INTO gardo_users VALUES (x'02', 'Ben', NULL, 1, 1);"
      "INSERT INTO filra_disks VALUES (x'10', 'C', '/c', 'internal', 1, 1);"
      "INSERT INTO filra_folders (id, disk_id, canonical_path, parent_id, created_at) VALUES (x'20', x'10', '/c/Écoles', NULL, 1);"
      "INSERT INTO filra_folders (id, disk_id, canonical_path, parent_id, created_at) VALUES (x'21', x'10', '/c/Écoles/Sous', x'20', 1);"
      "INSERT INTO filra_files (id, disk_id, canonical_path, name, ext, size, mtime, created_at) "
      "  VALUES (x'30', x'10', '/c/Écoles/plan.pdf', 'plan.pdf', '.pdf', 10, 5, 1);"));
  ASSERT_TRUE(run_migrations(c, migrations(), 15));
  // The mention cites entity 'e1' by its id, so a rebuild of the entity table that renumbered its
  // rows would cut the link.
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO scribo_documents (id, tenant_id, title, content_json, created_at, updated_at) VALUES ('d1', 't', 'D', '{}', 1, 1);"
      "INSERT INTO scribo_entities (id, tenant_id, document_id, type, name, created_at, updated_at) VALUES ('e1', 't', 'd1', 'character', 'Zoé', 1, 1);"
      "INSERT INTO scribo_mentions VALUES ('m1', 't', 'd1', 'e1', 0, 3, 'Zoé', 1);"));
  ASSERT_TRUE(run_migrations(c, migrations(), 30));
  // Both titles contain the word searched for below, but the second note is marked deleted.
  ASSERT_TRUE(c.execute_batch(
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) "
      "  VALUES ('n1', 't', 'Forêt', 'x', 'arbres anciens', 1, 1);"
      "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at, deleted_at) "
      "  VALUES ('n2', 't', 'Forêt morte', 'x', 'arbres', 1, 1, 5);"));
  auto r = run_migrations_up_to(c);
  ASSERT_TRUE(r) << r.error().message;

  auto tenant = c.query_one("SELECT value_json FROM app_settings WHERE key = 'tenant_id'", {},
                            [](const db::Row& row) { return row.text(0); });
  ASSERT_TRUE(tenant && *tenant);
  // The value is stored as JSON: 32 hex digits and the two quotes around them.
  ASSERT_EQ((*tenant)->size(), 34u);
  // The users hold the tenant as 16 raw bytes and the setting as quoted hex, so the query turns
  // the bytes into the setting's form before comparing.
  EXPECT_EQ(scalar(c,
                   "SELECT count(*) FROM gardo_users WHERE '\"' || lower(hex(tenant_id)) || '\"' = "
                   "(SELECT value_json FROM app_settings WHERE key = 'tenant_id')"),
            2);
  for (const char* t : {"filra_disks", "filra_folders", "filra_files", "filra_settings"}) {
    // Counts the rows that break the rule, so 0 is the good answer. An empty table would give 0
    // too, which is why the rows of filra_settings are counted separately below.
    EXPECT_EQ(
        scalar(c, std::string("SELECT count(*) FROM ") + t +
                      " WHERE length(tenant_id) <> 16 OR tenant_id <> (SELECT tenant_id FROM gardo_users LIMIT 1)"),
        0)
        << t;
  }
  // The test never writes to this table: both rows come from the migrations.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM filra_settings"), 2);
  EXPECT_EQ(scalar(c,
                   "SELECT count(*) FROM filra_settings WHERE key = 'flat_view_columns' "
                   "AND value_json = '[\"name\",\"path\",\"modified\",\"size\",\"type\"]'"),
            1);
  // Backfilled full-text indexes find rows written before they existed, accents folded.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM filra_folders_fts WHERE filra_folders_fts MATCH 'ecoles'"), 2);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM filra_files_fts WHERE filra_files_fts MATCH 'plan'"), 1);
  // Both notes would match by title; the deleted one must not be in the index, hence 1 and not 2.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM nuvra_notes_fts WHERE nuvra_notes_fts MATCH 'foret'"), 1);
  // The entity rebuild kept the id the mention points at; the device stamp stays NULL.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM scribo_mentions m JOIN scribo_entities e ON e.id = m.entity_id"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM scribo_entities WHERE device_id IS NULL AND color_hex IS NULL"), 1);
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM pragma_foreign_key_check"), 0);
}

// The sound first step shared by the two tests below: it leaves a `parent` table for the second
// migration to write to or refer to.
const Migration kGood{1, "first", "-- one table\nCREATE TABLE parent (id INTEGER PRIMARY KEY);"};

TEST(MigrationRunner, FailingStatementRollsBackItsWholeMigration) {
  auto c = memory_db();
  // The second migration fails only at its last statement, after a table and a row were made, so
  // there is something to undo. The third must not be reached.
  const Migration list[] = {
      kGood,
      {2, "broken",
       "CREATE TABLE a (x INTEGER);\n"
       "INSERT INTO parent (id) VALUES (7);\n"
       "INSERT INTO missing_table VALUES (1);\n"},
      {3, "never", "CREATE TABLE never (x INTEGER);"},
  };
  auto r = run_migrations(c, list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Db);
  EXPECT_EQ(r.error().message, "no such table: missing_table");
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name IN ('a', 'never')"), 0);
  // Row 7 went into a table that an earlier migration had committed: the table stays, the row
  // goes.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM parent"), 0);
  EXPECT_EQ(scalar(c, "SELECT max(version) FROM schema_version"), 1);
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  // A transaction left open would make the caller's next BEGIN on this connection fail.
  EXPECT_FALSE(c.in_transaction());
}

TEST(MigrationRunner, ForeignKeyViolationIsReportedAfterCommit) {
  auto c = memory_db();
  // With foreign keys enforced, the first insert into `child` would fail on the spot. The rows get
  // in because the runner does not enforce them during a migration and looks for orphans
  // afterwards.
  const Migration list[] = {
      kGood,
      {2, "orphans",
       "CREATE TABLE child (id INTEGER PRIMARY KEY, parent_id INTEGER REFERENCES parent (id));\n"
       "INSERT INTO child VALUES (4, 99);\n"
       "INSERT INTO child VALUES (5, 98);\n"},
      {3, "after", "CREATE TABLE after_t (x INTEGER);"},
  };
  auto r = run_migrations(c, list);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AppError::Kind::Db);
  // Each group gives the table, the rowid, the table referred to and the number of the foreign key
  // within its table. The missing ids, 99 and 98, are not in the message.
  EXPECT_EQ(
      r.error().message,
      "FK violations after migration 2 (orphans): [(\"child\", 4, \"parent\", 0), (\"child\", 5, \"parent\", 0)]");
  // Committed and recorded; the next run does not check it again and goes on.
  EXPECT_EQ(scalar(c, "SELECT max(version) FROM schema_version"), 2);
  // The error ends the run, so the third migration is still to be done although the second one is
  // recorded.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM sqlite_master WHERE name = 'after_t'"), 0);
  EXPECT_EQ(scalar(c, "PRAGMA foreign_keys"), 1);
  // The check covers the whole database, so the rows left behind show again after the next one.
  auto again = run_migrations(c, list);
  ASSERT_FALSE(again);
  // rfind with position 0 only looks at the start of the text, so this tests for a prefix.
  EXPECT_EQ(again.error().message.rfind("FK violations after migration 3 (after): [(\"child\", 4", 0), 0u)
      << again.error().message;
  // The second run reports an error too, yet its migration is committed and recorded: a failed
  // result here does not mean that nothing was applied.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_version"), 3);
}

TEST(MigrationRunner, EmptyVersionTableOnAnExistingDatabaseFailsOnTheFirstMigration) {
  auto c = memory_db();
  ASSERT_TRUE(run_migrations_up_to(c));
  // The table stays but loses its rows, which reads as version 0 just as a missing table does.
  ASSERT_TRUE(c.execute_batch("DELETE FROM schema_version;"));
  auto v = current_schema_version(c);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 0);
  auto r = run_migrations_up_to(c);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "table gardo_users already exists");
  // The first migration stops at a table that already exists, and its version must not be
  // recorded: the list is not marked as applied merely because the tables are there.
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM schema_version"), 0);
}

TEST(MigrationRunner, NoVersionTableMeansVersionZero) {
  auto c = memory_db();
  // A missing version table is an answer here, not an error; a new database depends on that to
  // start at the first migration.
  auto v = current_schema_version(c);
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, 0);
}

}  // namespace
}  // namespace vx
