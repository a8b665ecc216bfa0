// The full-text indexes and the contents they are read from agree whatever is deleted, so that the
// integrity check a restored backup runs finds every index sound and the restore writes none of
// them again.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "db/migrations.hpp"
#include "db/sqlite.hpp"
#include "db/text_indexes.hpp"
#include "db_test_util.hpp"
#include "support/sql.hpp"

namespace vx {
namespace {

using test::fts_sound;
using test::memory_db;
using test::scalar;

// One indexed table: a live row holding "zephyrin" and one holding "oublie", then the second one
// deleted as the application deletes it (to the bin where there is one), then purged.
struct Indexed {
  const char* index;
  const char* rows;
  const char* remove;
  const char* purge;
  // The calendar's index keeps deleted events (its searches leave them out).
  bool keeps_deleted;
};

const std::vector<Indexed>& indexed() {
  static const std::vector<Indexed> all = {
      {"nuvra_notes_fts",
       "INSERT INTO nuvra_notes (id, tenant_id, title, content_md, content_text, created_at, updated_at) VALUES "
       "('n1', 't', 'Carnet', 'x', 'le zephyrin bleu', 1, 1), ('n2', 't', 'Brouillon', 'x', 'un mot oublie', 1, 1)",
       "UPDATE nuvra_notes SET deleted_at = 5 WHERE id = 'n2'", "DELETE FROM nuvra_notes WHERE id = 'n2'", false},
      {"scribo_documents_fts",
       "INSERT INTO scribo_documents (id, tenant_id, title, content_json, content_text, created_at, updated_at) "
       "VALUES ('d1', 't', 'Texte', '{}', 'le zephyrin bleu', 1, 1), ('d2', 't', 'Oublie', '{}', NULL, 1, 1)",
       "UPDATE scribo_documents SET deleted_at = 5 WHERE id = 'd2'", "DELETE FROM scribo_documents WHERE id = 'd2'",
       false},
      {"actions_fts",
       "INSERT INTO actions (id, tenant_id, title, description, created_at, updated_at) VALUES "
       "('a1', 't', 'Zephyrin', NULL, 1, 1), ('a2', 't', 'Appeler', 'le mot oublie', 1, 1)",
       "UPDATE actions SET deleted_at = 5 WHERE id = 'a2'", "DELETE FROM actions WHERE id = 'a2'", false},
      {"dayra_events_fts",
       "INSERT INTO dayra_events (id, tenant_id, title, location, starts_at, ends_at, created_at, updated_at) VALUES "
       "(x'e1', 't', 'Zephyrin', NULL, 0, 1, 1, 1), (x'e2', 't', 'Rendez-vous', 'Oublie', 0, 1, 1, 1)",
       "UPDATE dayra_events SET deleted_at = 5 WHERE id = x'e2'", "DELETE FROM dayra_events WHERE id = x'e2'", true},
      {"celva_cells_fts",
       "INSERT INTO celva_spreadsheets (id, tenant_id, name, created_at, updated_at) VALUES ('w', 't', 'W', 1, 1);"
       "INSERT INTO celva_sheets (id, spreadsheet_id, tenant_id, name, order_index, created_at, updated_at) "
       "  VALUES ('s', 'w', 't', 'S', 0, 1, 1);"
       "INSERT INTO celva_cells (sheet_id, tenant_id, row, col, value, data_type, created_at, updated_at) VALUES "
       "('s', 't', 0, 0, 'zephyrin', 'text', 1, 1), ('s', 't', 1, 0, 'oublie', 'text', 1, 1)",
       "DELETE FROM celva_cells WHERE row = 1", nullptr, false},
      {"filra_folders_fts",
       "INSERT INTO filra_disks (id, tenant_id, label, root_path, kind, last_seen, created_at) "
       "  VALUES (x'10', x'aa', 'D', '/d', 'internal', 1, 1);"
       "INSERT INTO filra_folders (id, tenant_id, disk_id, canonical_path, created_at) VALUES "
       "(x'20', x'aa', x'10', '/d/zephyrin', 1), (x'21', x'aa', x'10', '/d/oublie', 1)",
       "DELETE FROM filra_folders WHERE id = x'21'", nullptr, false},
      {"mindro_messages_fts",
       "INSERT INTO mindro_conversations (id, tenant_id, title, created_at, updated_at) VALUES ('c', 't', 'C', 1, 1);"
       "INSERT INTO mindro_messages (id, tenant_id, conversation_id, seq, role, content_json, content_text, "
       "  created_at) VALUES ('m1', 't', 'c', 1, 'user', '[]', 'zephyrin', 1), "
       "  ('m2', 't', 'c', 2, 'assistant', '[]', 'oublie', 1)",
       "DELETE FROM mindro_messages WHERE id = 'm2'", nullptr, false},
  };
  return all;
}

std::int64_t found(db::Connection& c, const std::string& index, const std::string& word) {
  return scalar(c, "SELECT count(*) FROM " + index + " WHERE " + index + " MATCH '" + word + "'");
}

// The index's stored form, block by block: written again, even with the same words, it differs
// (one segment where the deletions had left two).
std::string stored(db::Connection& c, const std::string& index) {
  auto blocks = c.query_one(
      "SELECT group_concat(id || ':' || hex(block), ',') FROM (SELECT id, block FROM " + index + "_data ORDER BY id)",
      {}, [](const db::Row& r) { return r.text(0); });
  EXPECT_TRUE(blocks && *blocks) << index;
  return blocks && *blocks ? **blocks : std::string();
}

db::Connection migrated() {
  auto c = memory_db();
  auto r = run_migrations_up_to(c);
  EXPECT_TRUE(r) << (r ? "" : r.error().message);
  return c;
}

TEST(FtsContent, EveryIndexAnswersItsContentsOnceARowIsDeletedOrPurged) {
  for (const Indexed& t : indexed()) {
    SCOPED_TRACE(t.index);
    auto c = migrated();
    ASSERT_TRUE(c.execute_batch(t.rows));
    ASSERT_TRUE(fts_sound(c, t.index));
    ASSERT_TRUE(c.execute(t.remove));
    EXPECT_TRUE(fts_sound(c, t.index));
    EXPECT_EQ(found(c, t.index, "oublie"), t.keeps_deleted ? 1 : 0);
    EXPECT_EQ(found(c, t.index, "zephyrin"), 1);
    if (t.purge != nullptr) {
      ASSERT_TRUE(c.execute(t.purge));
      EXPECT_TRUE(fts_sound(c, t.index));
      EXPECT_EQ(found(c, t.index, "oublie"), 0);
    }
  }
}

// A row taken back from the bin is found again, its words quoted from its own text, and a row
// edited while in the bin stays out until then.
TEST(FtsContent, ARowBackFromTheBinIsFoundAndQuotedAgain) {
  struct Case {
    const char* index;
    const char* edit_deleted;
    const char* restore;
  };
  const Case cases[] = {
      {"nuvra_notes_fts", "UPDATE nuvra_notes SET content_text = 'le mot oublie revu' WHERE id = 'n2'",
       "UPDATE nuvra_notes SET deleted_at = NULL WHERE id = 'n2'"},
      {"scribo_documents_fts", "UPDATE scribo_documents SET content_text = 'le mot oublie revu' WHERE id = 'd2'",
       "UPDATE scribo_documents SET deleted_at = NULL WHERE id = 'd2'"},
      {"actions_fts", "UPDATE actions SET description = 'le mot oublie revu' WHERE id = 'a2'",
       "UPDATE actions SET deleted_at = NULL WHERE id = 'a2'"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.index);
    const std::string index = k.index;
    const Indexed* t = nullptr;
    for (const Indexed& i : indexed())
      if (index == i.index) t = &i;
    ASSERT_NE(t, nullptr);
    auto c = migrated();
    ASSERT_TRUE(c.execute_batch(t->rows));
    ASSERT_TRUE(c.execute(t->remove));
    ASSERT_TRUE(c.execute(k.edit_deleted));
    EXPECT_TRUE(fts_sound(c, index));
    EXPECT_EQ(found(c, index, "revu"), 0);
    ASSERT_TRUE(c.execute(k.restore));
    EXPECT_TRUE(fts_sound(c, index));
    auto quoted = c.query_one(
        "SELECT snippet(" + index + ", 1, '[', ']', '…', 8) FROM " + index + " WHERE " + index + " MATCH 'revu'", {},
        [](const db::Row& r) { return r.text(0); });
    ASSERT_TRUE(quoted && *quoted);
    EXPECT_EQ(**quoted, "le mot oublie [revu]");
  }
}

// After a restore the indexes are checked against their contents; with rows in every bin and
// deletions everywhere, none is written again.
TEST(FtsContent, RelinkingWritesNoIndexThatAnswersItsContents) {
  auto c = migrated();
  for (const Indexed& t : indexed()) {
    ASSERT_TRUE(c.execute_batch(t.rows)) << t.index;
    ASSERT_TRUE(c.execute(t.remove)) << t.index;
  }
  std::vector<std::string> before;
  for (const Indexed& t : indexed()) before.push_back(stored(c, t.index));
  auto relinked = db::relink_text_indexes(c);
  ASSERT_TRUE(relinked) << relinked.error().message;
  EXPECT_EQ(*relinked, 0);
  for (std::size_t i = 0; i < indexed().size(); ++i) {
    const std::string index = indexed()[i].index;
    EXPECT_EQ(stored(c, index), before[i]) << index;
    EXPECT_EQ(found(c, index, "zephyrin"), 1) << index;
  }
}

// A database written before the indexes read the live rows only comes out with the same hits, its
// indexes sound, and deleted rows still unfound.
TEST(MigrationRunner, IndexesOfLiveRowsReadTheLiveRowsOnly) {
  auto c = memory_db();
  ASSERT_TRUE(run_migrations(c, migrations(), 64));
  for (const Indexed& t : indexed()) {
    const std::string index = t.index;
    if (index != "nuvra_notes_fts" && index != "scribo_documents_fts" && index != "actions_fts") continue;
    ASSERT_TRUE(c.execute_batch(t.rows)) << index;
    ASSERT_TRUE(c.execute(t.remove)) << index;
    ASSERT_FALSE(fts_sound(c, index)) << index;
  }
  auto r = run_migrations_up_to(c);
  ASSERT_TRUE(r) << r.error().message;
  for (const char* index : {"nuvra_notes_fts", "scribo_documents_fts", "actions_fts"}) {
    SCOPED_TRACE(index);
    EXPECT_TRUE(fts_sound(c, index));
    EXPECT_EQ(found(c, index, "zephyrin"), 1);
    EXPECT_EQ(found(c, index, "oublie"), 0);
  }
}

}  // namespace
}  // namespace vx
