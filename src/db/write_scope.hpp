#pragma once
// One transaction around a multi-statement write: BEGIN IMMEDIATE on a connection in autocommit
// mode (so two writers queue up instead of interleaving, and a read-then-write never fails half
// way because another connection committed in between), a savepoint when the caller already holds
// a transaction (so the scope nests: a batch called inside a duplication joins its transaction).
// Destroyed without commit(): everything it wrote is undone, the caller's transaction untouched.

#include <expected>
#include <optional>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx::db {

class WriteScope {
 public:
  static Expected<WriteScope, AppError> open(Connection& conn);
  WriteScope(WriteScope&& o) noexcept;
  WriteScope& operator=(WriteScope&&) = delete;
  ~WriteScope();

  Expected<void, AppError> commit();

 private:
  WriteScope(Connection& conn, bool nested, std::optional<Transaction> tx);
  Connection* conn_;
  bool nested_;
  bool open_ = true;
  std::optional<Transaction> tx_;
};

}  // namespace vx::db
