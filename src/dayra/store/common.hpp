#pragma once
// Result type of the calendar's operations.

#include <expected>
#include <utility>

#include "base/expected.hpp"
#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"

namespace vx::dayra {

template <class T>
using Result = Expected<T, StoreError>;

}  // namespace vx::dayra
