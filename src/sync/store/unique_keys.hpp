#pragma once
// The rows a remote row meets through a UNIQUE index beside its table's key: the same tag, alias or
// named range added on two machines under two ids. The merge keeps the one born first on both
// sides (docs/sync.md, merge rules).

#include <string>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "sync/store/schema.hpp"

namespace vx::sync {

// The keys (as sync stores them) of this database's rows of `shape` that hold, in one of the
// table's UNIQUE indexes beside its key, the values `row` would hold there. Read from the
// schema's own text of each index, expressions and partial indexes included.
Expected<std::vector<std::string>, AppError> unique_collisions(
    TenantScopedConn& conn, const TableShape& shape, const std::vector<std::pair<std::string, db::Value>>& row);

}  // namespace vx::sync
