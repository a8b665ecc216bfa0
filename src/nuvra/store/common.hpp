#pragma once
// Shared plumbing of the note store: the result type and the write scope that groups a
// multi-statement write into one transaction.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"
#include "db/write_scope.hpp"

namespace vx::nuvra {

template <class T>
using Result = Expected<T, StoreError>;

// Multi-statement writes of the note store run in the shared write scope.
using db::WriteScope;

}  // namespace vx::nuvra
