#pragma once
// Result type of the calendar's operations.

#include <expected>
#include <utility>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"

namespace vx::dayra {

template <class T>
using Result = std::expected<T, StoreError>;

}  // namespace vx::dayra
