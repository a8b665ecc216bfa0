#pragma once
// Whether every row of a table is the caller's tenant's. A search whose plan depends on it (ranked
// on its full-text index alone when no one else holds rows there) asks first, then runs in the
// same snapshot, so that another tenant's row cannot slip in between.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"

namespace vx::db {

// Two probes of the tenant index of `table`, never a scan. `table` is a table of the schema (never
// outside text) whose tenant_id column leads an index. Unless the connection is in a transaction
// already, `read` is opened first (deferred): the caller keeps it while its search runs.
inline Expected<bool, AppError> sole_tenant(TenantScopedConn& conn, std::string_view table,
                                            std::optional<Transaction>& read) {
  if (!conn.connection().in_transaction()) {
    VX_TRY(auto tx, Transaction::begin(conn.connection(), TxMode::Deferred));
    read.emplace(std::move(tx));
  }
  const std::string t(table);
  VX_TRY(auto others, conn.query_one("SELECT EXISTS (SELECT 1 FROM " + t + " WHERE tenant_id < :thex) " +
                                         "OR EXISTS (SELECT 1 FROM " + t + " WHERE tenant_id > :thex)",
                                     {}, [](const Row& r) { return r.int64(0) != 0; }));
  return others && !*others;
}

}  // namespace vx::db
