#include "db/text_indexes.hpp"

#include <string>
#include <vector>

#include "base/try.hpp"

namespace vx::db {

namespace {

// Each index written from its table, with the rows the table's triggers keep in it.
struct Linked {
  const char* index;
  const char* fill;
};

constexpr Linked kLinked[] = {
    {"nuvra_notes_fts",
     "INSERT INTO nuvra_notes_fts (rowid, title, content_text) "
     "SELECT note_rowid, title, content_text FROM nuvra_notes_fts_text"},
    {"scribo_documents_fts",
     "INSERT INTO scribo_documents_fts (rowid, title, content_text) "
     "SELECT document_rowid, title, content_text FROM scribo_documents_fts_text"},
    {"dayra_events_fts",
     "INSERT INTO dayra_events_fts (rowid, title, description, location) "
     "SELECT rowid, title, description, location FROM dayra_events"},
    {"actions_fts",
     "INSERT INTO actions_fts (rowid, title, description) "
     "SELECT action_rowid, title, description FROM actions_fts_text"},
    {"celva_cells_fts",
     "INSERT INTO celva_cells_fts (rowid, value, formatted_value) "
     "SELECT cell_rowid, value, formatted_value FROM celva_cells_fts_text"},
    {"filra_folders_fts",
     "INSERT INTO filra_folders_fts (rowid, canonical_path) SELECT rowid, canonical_path FROM filra_folders"},
    {"mindro_messages_fts",
     "INSERT INTO mindro_messages_fts (rowid, content_text) SELECT rowid, content_text FROM mindro_messages"},
};

// The files whose index row is missing or names another file.
constexpr const char* kFilesAstray =
    "CREATE TEMP TABLE vx_files_astray AS "
    "SELECT f.rowid AS file_rowid, f.id AS file_id, f.canonical_path AS path "
    "FROM filra_files f LEFT JOIN filra_files_fts t ON t.rowid = f.rowid "
    "WHERE t.rowid IS NULL OR t.canonical_path IS NOT f.canonical_path OR t.name IS NOT f.name "
    "   OR t.ext IS NOT f.ext";

// The words the index holds, by the path they were read at: the same path on the same machine is
// the same file, whichever row held it.
constexpr const char* kTextsByPath =
    "CREATE TEMP TABLE vx_texts_by_path AS "
    "SELECT canonical_path AS path, body FROM filra_files_fts WHERE body <> ''";

}  // namespace

Expected<std::int64_t, AppError> relink_text_indexes(Connection& conn) {
  // An index that still answers its table's rows is left as it is: the check reads the table and
  // its index, and writes nothing (a restored file that was copied whole stays as it was).
  std::vector<const Linked*> astray_indexes;
  for (const Linked& l : kLinked) {
    const std::string index = l.index;
    if (!conn.execute("INSERT INTO " + index + " (" + index + ", rank) VALUES ('integrity-check', 1)")) {
      astray_indexes.push_back(&l);
    }
  }
  Transaction tx(conn);
  if (!tx) return std::unexpected(*tx.error());
  for (const Linked* l : astray_indexes) {
    const std::string index = l->index;
    VX_CHECK(conn.execute("INSERT INTO " + index + " (" + index + ") VALUES ('delete-all')"));
    VX_CHECK(conn.execute(l->fill));
  }
  VX_CHECK(conn.execute("DROP TABLE IF EXISTS temp.vx_files_astray"));
  VX_CHECK(conn.execute(kFilesAstray));
  VX_TRY(auto astray,
         conn.query_one("SELECT count(*) FROM temp.vx_files_astray", {}, [](const Row& r) { return r.int64(0); }));
  if (astray && *astray > 0) {
    VX_CHECK(conn.execute("DROP TABLE IF EXISTS temp.vx_texts_by_path"));
    VX_CHECK(conn.execute(kTextsByPath));
    VX_CHECK(conn.execute("CREATE INDEX temp.vx_texts_by_path_path ON vx_texts_by_path (path)"));
    VX_CHECK(
        conn.execute("DELETE FROM filra_files_fts WHERE rowid IN (SELECT file_rowid FROM temp.vx_files_astray) "
                     "OR rowid NOT IN (SELECT rowid FROM filra_files)"));
    VX_CHECK(
        conn.execute("INSERT INTO filra_files_fts (rowid, name, canonical_path, ext, body) "
                     "SELECT f.rowid, f.name, f.canonical_path, f.ext, "
                     "       coalesce((SELECT b.body FROM temp.vx_texts_by_path b WHERE b.path = a.path LIMIT 1), '') "
                     "FROM temp.vx_files_astray a JOIN filra_files f ON f.rowid = a.file_rowid"));
    // A file whose words were found under no path is read again.
    VX_CHECK(
        conn.execute("DELETE FROM filra_file_texts WHERE file_id IN (SELECT a.file_id FROM temp.vx_files_astray a "
                     "WHERE NOT EXISTS (SELECT 1 FROM temp.vx_texts_by_path b WHERE b.path = a.path))"));
    VX_CHECK(conn.execute("DROP TABLE temp.vx_texts_by_path"));
  } else {
    VX_CHECK(conn.execute("DELETE FROM filra_files_fts WHERE rowid NOT IN (SELECT rowid FROM filra_files)"));
  }
  VX_CHECK(conn.execute("DROP TABLE temp.vx_files_astray"));
  VX_CHECK(tx.commit());
  return astray.value_or(0);
}

}  // namespace vx::db
