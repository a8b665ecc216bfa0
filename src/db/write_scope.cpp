#include "db/write_scope.hpp"

#include <string>
#include <utility>

#include "base/try.hpp"

namespace vx::db {

namespace {
// Savepoints of one name nest: ROLLBACK TO and RELEASE address the innermost one.
constexpr const char* kSavepoint = "vx_write_scope";
}  // namespace

WriteScope::WriteScope(Connection& conn, bool nested, std::optional<Transaction> tx)
    : conn_(&conn), nested_(nested), tx_(std::move(tx)) {}

WriteScope::WriteScope(WriteScope&& o) noexcept
    : conn_(o.conn_), nested_(o.nested_), open_(o.open_), tx_(std::move(o.tx_)) {
  o.open_ = false;
}

Expected<WriteScope, AppError> WriteScope::open(Connection& conn) {
  if (conn.in_transaction()) {
    VX_CHECK(conn.execute_batch(std::string("SAVEPOINT ") + kSavepoint));
    return WriteScope(conn, true, std::nullopt);
  }
  VX_TRY(auto tx, Transaction::begin(conn, TxMode::Immediate));
  return WriteScope(conn, false, std::optional<Transaction>(std::move(tx)));
}

Expected<void, AppError> WriteScope::commit() {
  if (!open_) return std::unexpected(AppError::internal("write scope already closed"));
  open_ = false;
  if (nested_) return conn_->execute_batch(std::string("RELEASE ") + kSavepoint);
  return tx_->commit();
}

WriteScope::~WriteScope() {
  if (!open_) return;
  if (nested_) {
    // ROLLBACK TO keeps the savepoint open; RELEASE then drops it, leaving the outer transaction
    // as it was before the scope.
    (void)conn_->execute_batch(std::string("ROLLBACK TO ") + kSavepoint + "; RELEASE " + kSavepoint);
  }
  // A top-level transaction rolls back in Transaction's destructor.
}

}  // namespace vx::db
