#pragma once
// Shared plumbing of the note store: result type, error conversion and the write scope that
// groups a multi-statement write into one transaction.

#include <expected>
#include <optional>
#include <string>
#include <utility>

#include "db/sqlite.hpp"
#include "db/tenant.hpp"
#include "ipc/errors.hpp"
#include "scribo/common/checks.hpp"

namespace vx::nuvra {

template <class T>
using Result = std::expected<T, StoreError>;

// Database and device-id failures reach the commands as StoreError.
template <class T>
Result<T> store(std::expected<T, AppError>&& r) {
  return map_app_error<StoreError>(std::move(r));
}

// One transaction around a multi-statement write: BEGIN IMMEDIATE on a connection in autocommit
// mode (so two writers queue up instead of interleaving), a savepoint when the caller already
// holds a transaction (so the scope nests). Destroyed without commit(): everything it wrote is
// undone.
class WriteScope {
 public:
  static Result<WriteScope> open(db::Connection& conn);
  WriteScope(WriteScope&& o) noexcept;
  WriteScope& operator=(WriteScope&&) = delete;
  ~WriteScope();

  Result<void> commit();

 private:
  WriteScope(db::Connection& conn, bool nested, std::optional<db::Transaction> tx);
  db::Connection* conn_;
  bool nested_;
  bool open_ = true;
  std::optional<db::Transaction> tx_;
};

}  // namespace vx::nuvra

// Propagation of StoreError results (shared with the other writing modules).
#define VX_NUVRA_TRY(decl, expr) VX_SCRIBO_TRY(decl, expr)
#define VX_NUVRA_CHECK(expr) VX_SCRIBO_CHECK(expr)
