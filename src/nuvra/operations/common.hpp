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

// The two text columns of a row, as a pair.
inline Expected<std::pair<std::string, std::string>, AppError> text_pair(const db::Row& r) {
  auto a = r.try_text(0);
  if (!a) return std::unexpected(a.error());
  auto b = r.try_text(1);
  if (!b) return std::unexpected(b.error());
  return std::pair{std::move(*a), std::move(*b)};
}

}  // namespace vx::nuvra
