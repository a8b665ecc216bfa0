/*
 * Keeps the index's file and folder rows in step with a path that was deleted, renamed, moved or
 * copied. Folder operations treat the folder's own row and the rows below it in separate
 * statements, because the condition from descendant_condition does not cover the own row of a
 * POSIX path. Renames and moves update rows in place, so ids and the parent links between folders
 * below stay valid, while a copy inserts rows under new ids and then brings the indexed text
 * along. Only the deletion opens a write scope; the others are one unit only inside a caller's
 * transaction.
 */
#include "filra/store/moves.hpp"

#include <algorithm>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "filra/paths.hpp"

namespace vx::filra {
namespace {

// A row already at the target path keeps its id and created_at, takes the copied values and turns
// active again, even if it was an orphan.
constexpr std::string_view kCopyFile =
    "INSERT INTO filra_files (id, tenant_id, disk_id, canonical_path, name, ext, size, mtime, state, created_at) "
    "VALUES (:id, :tenant, :disk, :path, :name, :ext, :size, :mtime, 'active', :now) "
    "ON CONFLICT(tenant_id, disk_id, canonical_path) DO UPDATE SET name = excluded.name, ext = excluded.ext, "
    "size = excluded.size, mtime = excluded.mtime, state = 'active', orphan_since = NULL";
constexpr std::string_view kTextOfRow = "SELECT body FROM filra_files_fts WHERE rowid = :row";
// The row is found by path because kCopyFile may have updated an older row instead of inserting
// one. This only updates, so it counts on the copy's full-text row being there already.
constexpr std::string_view kCopyText =
    "UPDATE filra_files_fts SET body = :body WHERE rowid = "
    "(SELECT rowid FROM filra_files WHERE tenant_id = :tenant AND disk_id = :disk AND canonical_path = :path)";

// A file row to copy.
struct CopiedFile {
  // The key of the original's text in filra_files_fts.
  std::int64_t rowid = 0;
  std::string path;
  std::string name;
  std::optional<std::string> ext;
  std::int64_t size = 0;
  std::int64_t mtime = 0;
};
const auto kCopiedRow =
    db::row_shape<CopiedFile>(db::col("rowid", &CopiedFile::rowid), db::col("canonical_path", &CopiedFile::path),
                              db::col("name", &CopiedFile::name), db::col("ext", &CopiedFile::ext),
                              db::col("size", &CopiedFile::size), db::col("mtime", &CopiedFile::mtime));
// Ends in "AND " for the caller to append its condition. It must stay below kCopiedRow, whose
// column list it reads during static initialization.
const std::string kCopiedFiles =
    fmt::format("SELECT {} FROM filra_files WHERE tenant_id = :tenant AND state = 'active' AND ", kCopiedRow.list());

// The rows below `from` take the prefix `to`, and the disk when one is given.
Result<void> repath_below(TenantScopedConn& conn, const std::string& from, const std::string& to, const Id* disk) {
  const std::string new_prefix = to + "/";
  // SQLite's SUBSTR counts characters, not bytes. With `from` "/a/é", the prefix "/a/é/" is 5
  // characters but 6 bytes: cut is 5, and SUBSTR from 6 turns "/a/é/x.txt" into "x.txt", which
  // then follows the new prefix.
  const auto cut = static_cast<std::int64_t>(vx::count_scalars(from + "/"));
  auto cond = descendant_condition("canonical_path", from, false);
  db::Params params = cond.params;
  params.insert(params.begin(), {{":prefix", new_prefix}, {":cut", cut}});
  // Bound only when the statement below also names :disk.
  if (disk) params.insert(params.begin() + 2, {":disk", db::Value(*disk)});
  for (const char* table : {"filra_folders", "filra_files"}) {
    VX_CHECK(from_app<FilraError>(
        conn.execute(fmt::format("UPDATE {} SET canonical_path = :prefix || SUBSTR(canonical_path, :cut + 1){} "
                                 "WHERE tenant_id = :tenant AND {}",
                                 table, disk ? ", disk_id = :disk" : "", cond.sql),
                     params)));
  }
  return {};
}

// The new path of `p`, which is `from` or lies below it.
std::string repathed(const std::string& p, const std::string& from, const std::string& to) {
  // Here the cut is in bytes on both sides: "/a/b/c" from "/a/b" to "/x" gives "/x/c", and `from`
  // itself gives `to`. A `p` shorter than `from` would make substr throw.
  return to + p.substr(from.size());
}

}  // namespace

Result<void> delete_index_rows(TenantScopedConn& conn, std::string_view path, bool is_file) {
  // The commit comes last, so a failed delete returns before it and the subtree's deletes are not
  // committed halfway.
  VX_TRY(auto scope, from_app<FilraError>(db::WriteScope::open(conn.connection())));
  if (is_file) {
    VX_CHECK(from_app<FilraError>(conn.execute(
        "DELETE FROM filra_files WHERE tenant_id = :tenant AND canonical_path = :path", {{":path", path}})));
  } else {
    auto cond = descendant_condition("canonical_path", path, false);
    VX_CHECK(from_app<FilraError>(
        conn.execute("DELETE FROM filra_files WHERE tenant_id = :tenant AND " + cond.sql, cond.params)));
    VX_CHECK(from_app<FilraError>(
        conn.execute("DELETE FROM filra_folders WHERE tenant_id = :tenant AND " + cond.sql, cond.params)));
    // The folder's own row, which the range above leaves out.
    VX_CHECK(from_app<FilraError>(conn.execute(
        "DELETE FROM filra_folders WHERE tenant_id = :tenant AND canonical_path = :path", {{":path", path}})));
  }
  return from_app<FilraError>(scope.commit());
}

Result<void> rename_folder_rows(TenantScopedConn& conn, const std::string& from, const std::string& to) {
  // The target must be free: these updates have no conflict clause, so a row already holding a new
  // path on the same disk makes them fail.
  VX_CHECK(from_app<FilraError>(
      conn.execute("UPDATE filra_folders SET canonical_path = :to WHERE tenant_id = :tenant AND canonical_path = :from",
                   {{":from", from}, {":to", to}})));
  return repath_below(conn, from, to, nullptr);
}

Result<void> rename_file_row(TenantScopedConn& conn, const std::string& from, const std::string& to,
                             std::string_view name, const std::optional<std::string>& ext) {
  // A path without a row changes nothing and is no error.
  VX_CHECK(
      from_app<FilraError>(conn.execute("UPDATE filra_files SET canonical_path = :to, name = :name, ext = :ext "
                                        "WHERE tenant_id = :tenant AND canonical_path = :from",
                                        {{":from", from}, {":to", to}, {":name", name}, {":ext", ext}})));
  return {};
}

Result<void> move_folder_rows(TenantScopedConn& conn, const std::string& from, const std::string& to, const Id& disk,
                              const std::optional<Id>& parent) {
  // parent_id is set outright, unlike in upsert_folder, where an absent parent keeps the stored
  // one.
  VX_CHECK(from_app<FilraError>(
      conn.execute("UPDATE filra_folders SET canonical_path = :to, disk_id = :disk, parent_id = :parent "
                   "WHERE tenant_id = :tenant AND canonical_path = :from",
                   {{":from", from},
                    {":to", to},
                    {":disk", db::Value(disk)},
                    {":parent", parent ? db::Value(*parent) : db::Value()}})));
  return repath_below(conn, from, to, &disk);
}

Result<void> move_file_row(TenantScopedConn& conn, const std::string& from, const std::string& to, const Id& disk) {
  // Name and extension come from the target path, so a move may rename the file too.
  const std::string name = file_name_of_path(to);
  VX_CHECK(from_app<FilraError>(conn.execute(
      "UPDATE filra_files SET canonical_path = :to, name = :name, ext = :ext, disk_id = :disk "
      "WHERE tenant_id = :tenant AND canonical_path = :from",
      {{":from", from}, {":to", to}, {":name", name}, {":ext", extension_of(name)}, {":disk", db::Value(disk)}})));
  return {};
}

Result<void> copy_index_rows(TenantScopedConn& conn, const std::string& from, const std::string& to, bool folder,
                             const Id& disk, const std::optional<Id>& parent) {
  // The folders first, each under the copy of its parent.
  if (folder) {
    auto cond = descendant_condition("canonical_path", from, false);
    VX_TRY(std::vector<std::string> folders,
           from_app<FilraError>(
               conn.query_all("SELECT canonical_path FROM filra_folders WHERE tenant_id = :tenant AND " + cond.sql,
                              cond.params, [](const db::Row& r) { return r.try_text(0); })));
    // A parent's path is shorter than its children's, so sorting by length puts "/a/b" before
    // "/a/b/c", and each parent's new id is in `made` when its child looks it up.
    std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::unordered_map<std::string, Id> made;
    VX_TRY(Id top, upsert_folder(conn, disk, to, parent));
    made.emplace(to, top);
    for (const auto& f : folders) {
      const std::string copy = repathed(f, from, to);
      auto up = made.find(parent_part(copy));
      // A folder whose parent has no row in the index is recorded without a parent.
      VX_TRY(Id id, upsert_folder(conn, disk, copy, up == made.end() ? std::nullopt : std::optional<Id>(up->second)));
      made.emplace(copy, std::move(id));
    }
  }
  std::vector<CopiedFile> rows;
  if (folder) {
    auto cond = descendant_condition("canonical_path", from, false);
    // All rows are read before the first insert, so the copies written below cannot turn up in
    // this query.
    VX_TRY(rows, from_app<FilraError>(conn.query_all(kCopiedFiles + cond.sql, cond.params, kCopiedRow)));
  } else {
    VX_TRY(rows, from_app<FilraError>(
                     conn.query_all(kCopiedFiles + "canonical_path = :path", {{":path", from}}, kCopiedRow)));
  }
  const auto now = now_epoch_ms();
  for (const auto& r : rows) {
    const std::string copy = repathed(r.path, from, to);
    // Files inside a copied folder keep their names; a single file may have been copied under a
    // new one.
    const std::string name = folder ? r.name : file_name_of_path(copy);
    VX_CHECK(from_app<FilraError>(conn.execute(kCopyFile, {{":id", db::Value(new_uuid_v7())},
                                                           {":disk", db::Value(disk)},
                                                           {":path", copy},
                                                           {":name", name},
                                                           {":ext", folder ? r.ext : extension_of(name)},
                                                           {":size", r.size},
                                                           {":mtime", r.mtime},
                                                           {":now", now}})));
    // The copy holds the same words: its text comes along (read again at its folder's next scan).
    VX_TRY(auto body, from_app<FilraError>(conn.query_one(kTextOfRow, {{":row", r.rowid}},
                                                          [](const db::Row& b) { return b.opt_text(0); })));
    // Nothing is written when the original has no full-text row, a null text or an empty one.
    if (body && *body && !(*body)->empty()) {
      VX_CHECK(from_app<FilraError>(
          conn.execute(kCopyText, {{":body", **body}, {":disk", db::Value(disk)}, {":path", copy}})));
    }
  }
  return {};
}

}  // namespace vx::filra
