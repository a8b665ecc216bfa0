#pragma once
// Shared plumbing of the action store: the result type and the conversion of the shared services'
// failures (pool, device id, statements) into the module's error.

#include <expected>
#include <utility>

#include "base/expected.hpp"
#include "db/sqlite.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "db/write_scope.hpp"
#include "plan_action/errors.hpp"

namespace vx::plan_action {

template <class T>
using Result = Expected<T, ActionError>;

using db::WriteScope;

}  // namespace vx::plan_action
