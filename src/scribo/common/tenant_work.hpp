#pragma once
// What the writing modules' stores and commands share: the store kit (the frame of a data command
// is vx::with_tenant_conn, db/store_kit.hpp), the shared checks and propagation, the soft delete.

#include <expected>
#include <memory>
#include <type_traits>
#include <utility>

#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/soft_delete.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/command.hpp"

namespace vx::scribo {

using vx::with_tenant_conn;

// Soft delete and restore of the stores' rows: db/soft_delete.hpp.
using db::restore_row;
using db::soft_delete_row;

}  // namespace vx::scribo
