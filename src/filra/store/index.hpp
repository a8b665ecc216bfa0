#pragma once
// The index rows every command records through: one disk row per root, one folder row per
// folder. Both run inside the caller's transaction when there is one.

#include <optional>
#include <string>
#include <string_view>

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

// An id column read back; any other storage class is a database error.
Result<Id> id_column(const db::Row& row, int i);

}  // namespace vx::filra
