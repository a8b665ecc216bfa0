#pragma once
// The tenant id of an opened database, as the accounts module answers it.

#include <expected>

#include "auth/errors.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"

namespace vx {

// The tenant id stored in app_settings of the database behind `pool`; AuthError Database
// "read tenant_id: {}" on any failure.
inline Expected<TenantId, AuthError> read_tenant_id(const DbPool& pool) {
  auto id = read_stored_tenant_id(pool);
  if (!id) return std::unexpected(AuthError::database("read tenant_id: " + id.error().display()));
  return *id;
}

}  // namespace vx
