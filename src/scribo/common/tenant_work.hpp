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
#include "db/soft_delete.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/clock.hpp"
#include "scribo/common/checks.hpp"
#include "ipc/command.hpp"

namespace vx::scribo {

using vx::with_tenant_conn;

// Soft delete and restore of the stores' rows: db/soft_delete.hpp.
using db::restore_row;
using db::soft_delete_row;

}  // namespace vx::scribo
