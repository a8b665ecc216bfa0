#pragma once
// Soft delete and restore of one row of the tenant, for the stores whose rows go to a bin: the id
// must not be empty ("empty id"), the statement stamps the row with this device, and NotFound
// (the id as its message) answers a row that is not there to delete or to bring back.

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/errors.hpp"
#include "db/tenant.hpp"

namespace vx::db {

// `sql` marks one live row deleted; it binds :now, :dev, :id and :thex.
Expected<void, StoreError> soft_delete_row(TenantScopedConn& conn, std::string_view sql, std::string_view id);

// `sql` brings back one deleted row; it binds :dev, :id and :thex. The statement only, without
// reading the row back.
Expected<void, StoreError> restore_row_only(TenantScopedConn& conn, std::string_view sql, std::string_view id);

// Brings back one deleted row, then answers it as `read(conn, id)` finds it
// (std::expected<std::optional<T>, StoreError>); a row gone again in between is Internal `vanished`.
template <class Read>
auto restore_row(TenantScopedConn& conn, std::string_view sql, std::string_view id, Read read,
                 std::string_view vanished)
    -> Expected<typename std::invoke_result_t<Read&, TenantScopedConn&, std::string_view>::value_type::value_type,
                StoreError> {
  VX_CHECK(restore_row_only(conn, sql, id));
  VX_TRY(auto restored, read(conn, id));
  if (!restored) return std::unexpected(StoreError::internal(std::string(vanished)));
  return std::move(*restored);
}

}  // namespace vx::db
