/*
 * Runs the queries and writes on the file rows, plus id lookups for disks and folders. A scan uses
 * it in sequence: each_active_file_in streams the rows to compare, mark_file_orphan retires those
 * whose file is gone, and a FileRowsUpsert writes new and changed files in chunks. The upsert is
 * prepared once for a disk and a time, written any number of times and reset before the caller
 * commits. Rows are never deleted here; a lost file's row changes state and can become active
 * again.
 */
#include "filra/store/files.hpp"

#include <sqlite3.h>

#include <array>

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "filra/paths.hpp"

namespace vx::filra {
namespace {

const auto kFileRow = db::row_shape<FlatViewRow>(
    db::col("id", &FlatViewRow::id, hex_id_column), db::col("name", &FlatViewRow::name),
    db::col("canonical_path", &FlatViewRow::canonical_path), db::col("ext", &FlatViewRow::ext),
    db::col("size", &FlatViewRow::size), db::col("mtime", &FlatViewRow::mtime), db::col("state", &FlatViewRow::state));

const std::string kRecent = fmt::format(
    "SELECT {} FROM filra_files "
    "WHERE tenant_id = :tenant AND disk_id = :disk AND state = 'active' AND mtime > :since ORDER BY mtime DESC "
    "LIMIT :limit",
    kFileRow.list());
const std::string kAll = fmt::format(
    "SELECT {} FROM filra_files WHERE tenant_id = :tenant AND disk_id = :disk AND state = 'active'", kFileRow.list());
// The columns a scan compares, in the order IndexedFileView reads them.
constexpr std::string_view kScanColumns = "canonical_path, name, ext, size, mtime";
const std::string kActiveFilesOfDisk = fmt::format(
    "SELECT {} FROM filra_files WHERE tenant_id = :tenant AND disk_id = :disk AND state = 'active'", kScanColumns);
// The same rows narrowed to the folder's path range (POSIX paths only: a byte range is exact).
const std::string kActiveFilesBelow = kActiveFilesOfDisk + " AND canonical_path >= :from AND canonical_path < :to";
constexpr std::string_view kOrphan =
    "UPDATE filra_files SET state = 'orphan', orphan_since = :now "
    "WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path";
// Each element of :rows is one file as an array, read by position. WHERE true keeps SQLite from
// reading ON CONFLICT as a join condition of the SELECT. An existing row keeps its id and
// created_at, and an orphan becomes active again. The last WHERE leaves an identical row
// unwritten; it uses IS NOT because <> gives NULL when NULL meets "txt", and the change would be
// missed.
constexpr std::string_view kUpsertFiles =
    "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
    "SELECT unhex(r.value ->> 0), :tenant, :disk, r.value ->> 1, r.value ->> 2, r.value ->> 3, r.value ->> 4, "
    "r.value ->> 5, 'active', :now FROM json_each(:rows) AS r WHERE true "
    "ON CONFLICT(tenant_id, disk_id, canonical_path) DO UPDATE SET "
    "name = excluded.name, ext = excluded.ext, size = excluded.size, mtime = excluded.mtime, "
    "state = 'active', orphan_since = NULL "
    "WHERE filra_files.name IS NOT excluded.name OR filra_files.ext IS NOT excluded.ext "
    "OR filra_files.size IS NOT excluded.size OR filra_files.mtime IS NOT excluded.mtime "
    "OR filra_files.state IS NOT 'active' OR filra_files.orphan_since IS NOT NULL";
constexpr std::string_view kFolderId =
    "SELECT id FROM filra_folders WHERE tenant_id = :tenant AND canonical_path = :path";
constexpr std::string_view kFileId =
    "SELECT id FROM filra_files WHERE tenant_id = :tenant AND canonical_path = :path AND state = 'active'";

// None for a value of another type, instead of SQLite's conversion to text: a name stored as the
// integer 12 must not pass for the file name "12".
std::optional<std::string_view> text_at(const db::Row& r, int i) {
  if (r.column_type(i) != SQLITE_TEXT) return std::nullopt;
  return r.text_view(i);
}
std::optional<std::int64_t> integer_at(const db::Row& r, int i) {
  if (r.column_type(i) != SQLITE_INTEGER) return std::nullopt;
  return r.int64(i);
}

Result<std::optional<Id>> first_id(TenantScopedConn& conn, std::string_view sql, std::string_view path) {
  return from_app<FilraError>(conn.query_one(sql, {{":path", path}}, [](const db::Row& r) { return r.try_blob(0); }));
}

constexpr std::string_view kDisk = "SELECT id FROM filra_disks WHERE tenant_id = :tenant AND root_path = :root";

}  // namespace

Result<std::optional<Id>> disk_of_root(TenantScopedConn& conn, std::string_view root) {
  return from_app<FilraError>(conn.query_one(kDisk, {{":root", root}}, [](const db::Row& r) { return r.try_blob(0); }));
}

Result<std::vector<FlatViewRow>> recent_files(TenantScopedConn& conn, const Id& disk, std::int64_t since,
                                              std::int64_t limit) {
  return from_app<FilraError>(
      conn.query_all(kRecent, {{":disk", db::Value(disk)}, {":since", since}, {":limit", limit}}, kFileRow));
}

// Hands over the rows one by one, so the files of a whole disk need not be held in memory
// together.
Result<void> each_active_file(TenantScopedConn& conn, const Id& disk, const std::function<void(FlatViewRow&&)>& f) {
  return from_app<FilraError>(conn.query(kAll, {{":disk", db::Value(disk)}}, [&](const db::Row& r) {
    auto row = kFileRow.read(r);
    if (row) f(std::move(*row));
  }));
}

// Gives more than the folder's own files: on a POSIX path also those of deeper folders, otherwise
// all active files of the disk. The caller filters them. The views passed to f hold only during
// the call.
Result<void> each_active_file_in(TenantScopedConn& conn, const Id& disk, std::string_view folder,
                                 const std::function<void(const IndexedFileView&)>& f) {
  auto view = [&](const db::Row& r) -> Expected<void, AppError> {
    // The path identifies the row, so a wrong type here ends the query with an error, while the
    // other columns just read as none.
    if (r.column_type(0) != SQLITE_TEXT) {
      auto typed = r.try_text(0);  // the error text of a value of another type
      return std::unexpected(typed ? AppError::db("canonical_path is not text") : typed.error());
    }
    f(IndexedFileView{r.text_view(0), text_at(r, 1), text_at(r, 2), r.column_type(2) == SQLITE_NULL, integer_at(r, 3),
                      integer_at(r, 4)});
    return {};
  };
  if (is_posix_path(folder)) {
    auto range = descendant_pattern(folder);
    return from_app<FilraError>(conn.query(
        kActiveFilesBelow, {{":disk", db::Value(disk)}, {":from", range.prefix}, {":to", range.upper}}, view));
  }
  return from_app<FilraError>(conn.query(kActiveFilesOfDisk, {{":disk", db::Value(disk)}}, view));
}

Result<void> mark_file_orphan(TenantScopedConn& conn, const Id& disk, std::string_view path, std::int64_t now) {
  VX_CHECK(from_app<FilraError>(conn.execute(kOrphan, {{":disk", db::Value(disk)}, {":now", now}, {":path", path}})));
  return {};
}

Result<FileRowsUpsert> FileRowsUpsert::prepare(TenantScopedConn& conn, const Id& disk, std::int64_t now) {
  // Prepared once with what every chunk shares; each chunk binds only its rows (a reset keeps the
  // bindings).
  VX_TRY(auto st, from_app<FilraError>(conn.prepare_bound(kUpsertFiles, {{":disk", disk}, {":now", now}})));
  return FileRowsUpsert(std::move(st));
}

// SQLite refuses to bind to a statement that has run and was not reset, so the reset comes first.
// The disk and the time keep their values from prepare. The rows must form a closed JSON array.
Result<void> FileRowsUpsert::write(std::string_view rows) {
  st_->reset();
  const std::array<db::ParamRef, 1> chunk{db::ParamRef(":rows", rows)};
  VX_CHECK(from_app<FilraError>(st_.bind_all(chunk)));
  VX_CHECK(from_app<FilraError>(st_->run_no_rows()));
  return {};
}

void FileRowsUpsert::reset() { st_->reset(); }

Result<std::optional<Id>> folder_id_at(TenantScopedConn& conn, std::string_view path) {
  return first_id(conn, kFolderId, path);
}

// An orphan's path gives none here, as kFileId asks for an active row.
Result<std::optional<Id>> active_file_id_at(TenantScopedConn& conn, std::string_view path) {
  return first_id(conn, kFileId, path);
}

}  // namespace vx::filra
