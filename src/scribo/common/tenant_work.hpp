#pragma once
// The shape of every data command of the writing modules:
//
//   1. on the async worker, require the current tenant (no session: SessionRequired, whatever the
//      arguments hold — nothing else is looked at);
//   2. move the work to the blocking pool, where it holds one pooled connection of the tenant for
//      its whole duration (a pool failure is the reply, before any check of the arguments);
//   3. a step that throws answers Internal "task join: …".
//
//   return with_tenant_conn(holder, [=](TenantScopedConn& conn) -> std::expected<Document, StoreError> {
//     ...
//   });

#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/clock.hpp"
#include "scribo/common/checks.hpp"
#include "ipc/command.hpp"

namespace vx::scribo {

using vx::with_tenant_conn;

// AppError results of the database layer, as the writing modules answer them.
template <class T>
std::expected<T, StoreError> to_store(std::expected<T, AppError>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  return std::unexpected(store_error_from_app_error(r.error()));
}

// Soft-deletes one live row of the tenant: `sql` binds :now, :dev, :id and :thex. An empty id is
// refused first; NotFound (with the id) when no live row matched.
inline std::expected<void, StoreError> soft_delete_by_id(TenantScopedConn& conn, std::string_view sql,
                                                         std::string_view id) {
  VX_SCRIBO_CHECK(check_non_empty(id, "empty id"));
  auto now = now_epoch_ms();
  VX_SCRIBO_TRY(std::string dev, to_store(conn.device_id_hex()));
  VX_SCRIBO_TRY(auto changed,
                to_store(conn.execute(sql, {{":now", now}, {":dev", dev}, {":id", id}, {":thex", conn.tenant_hex()}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  return {};
}

}  // namespace vx::scribo
