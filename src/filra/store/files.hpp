#pragma once
// The file rows: those of one disk as the flat view lists them, those of one folder as its scan
// compares them with the listing and writes them back, and a path's file or folder id.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"
#include "filra/store/index.hpp"

namespace vx::filra {

// The disk row of an indexed root; none when the root was never indexed.
Result<std::optional<Id>> disk_of_root(TenantScopedConn& conn, std::string_view root);

// The rows below hold what the index stores: their parent path and category are not set.

// The active files modified after `since`, the latest first, at most `limit`.
Result<std::vector<FlatViewRow>> recent_files(TenantScopedConn& conn, const Id& disk, std::int64_t since,
                                              std::int64_t limit);
// Each active file of the disk; a row that cannot be read is skipped, a failed step is the error.
Result<void> each_active_file(TenantScopedConn& conn, const Id& disk, const std::function<void(FlatViewRow&&)>& f);

// An active file row as a folder's scan compares it with the listing, read without a copy: the
// views last for the call. A column holding another type than the index writes reads as absent.
struct IndexedFileView {
  std::string_view path;
  std::optional<std::string_view> name;
  std::optional<std::string_view> ext;
  bool ext_is_null = false;
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> mtime;
};
// The active files of `disk` in the path range of `folder` (a POSIX path; any other, every active
// file of the disk). A path that is not text is the error.
Result<void> each_active_file_in(TenantScopedConn& conn, const Id& disk, std::string_view folder,
                                 const std::function<void(const IndexedFileView&)>& f);

// The file row at `path` turns 'orphan' since `now`.
Result<void> mark_file_orphan(TenantScopedConn& conn, const Id& disk, std::string_view path, std::int64_t now);

// The scan's file rows written a chunk at a time through one prepared statement, `rows` a JSON
// array of [id as hex, path, name, extension or null, size, mtime]. A row that already holds these
// values is left alone: no write, no full-text churn.
class FileRowsUpsert {
 public:
  static Result<FileRowsUpsert> prepare(TenantScopedConn& conn, const Id& disk, std::int64_t now);
  Result<void> write(std::string_view rows);
  // The statement let go of its last chunk.
  void reset();

 private:
  explicit FileRowsUpsert(db::CachedStatement st) : st_(std::move(st)) {}
  db::CachedStatement st_;
};

// The id of the folder row at `path`, or of the active file row there.
Result<std::optional<Id>> folder_id_at(TenantScopedConn& conn, std::string_view path);
Result<std::optional<Id>> active_file_id_at(TenantScopedConn& conn, std::string_view path);

}  // namespace vx::filra
