#pragma once
// The index rows every command records through: one disk row per root, one folder row per
// folder. Both run inside the caller's transaction when there is one.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "db/rows.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"
#include "filra/frame.hpp"

namespace vx::filra {

using Id = db::Blob;

// The disk row of `root` (created with its label and kind 'internal', else `last_seen` moved).
Result<Id> upsert_disk(TenantScopedConn& conn, std::string_view root);

// The folder row of `path` on `disk`. A given parent replaces the stored one; an absent parent
// keeps it; nothing else of an existing row changes.
Result<Id> upsert_folder(TenantScopedConn& conn, const Id& disk, std::string_view path,
                         const std::optional<Id>& parent);

// Whether the index holds a folder at `path` or below it (a POSIX path).
Result<bool> has_folder_at_or_below(TenantScopedConn& conn, std::string_view path);
// The paths of every folder row.
Result<void> each_folder_path(TenantScopedConn& conn, const std::function<void(std::string&&)>& f);

// An id column read back; any other storage class is a database error.
Result<Id> id_column(const db::Row& row, int i);

// An id column of a row shape, read as its hex text.
std::string hex_id_column(db::RowReader& r, int i);

// The condition on `column` for everything below `path`, its values named ":below_…" (so the
// condition may appear twice in one statement, for two tables, with one set of values): an
// exact byte range for POSIX paths, the escaped LIKE pattern (ASCII letters in either case)
// otherwise. With `exclude_self`, rows stored as the folder itself, with or without its trailing
// separator, are left out.
struct DescendantCondition {
  std::string sql;
  db::Params params;
};
DescendantCondition descendant_condition(std::string_view column, std::string_view path, bool exclude_self);

}  // namespace vx::filra
