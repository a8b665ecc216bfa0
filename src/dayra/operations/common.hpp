#pragma once
// Result type and error conversion of the calendar's operations.

#include <expected>
#include <utility>

#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"

namespace vx::dayra {

template <class T>
using Result = std::expected<T, StoreError>;

// Database, pool and device-id failures reach the commands as StoreError.
template <class T>
Result<T> store(std::expected<T, AppError>&& r) {
  return map_app_error<StoreError>(std::move(r));
}

}  // namespace vx::dayra
