/*
 * Gives multi-statement writes an all-or-nothing scope that can be opened inside another. open()
 * begins a transaction, or sets a savepoint when one is already running; commit() keeps the work,
 * and a scope destroyed without it undoes its own part.
 */
#include "nuvra/operations/common.hpp"

namespace vx::nuvra {

namespace {
// Nested scopes share this one name: SQLite applies RELEASE and ROLLBACK TO to the most recent
// savepoint so named, so scopes must close in reverse order of opening.
constexpr const char* kSavepoint = "nuvra_write";
}

WriteScope::WriteScope(db::Connection& conn, bool nested, std::optional<db::Transaction> tx)
    : conn_(&conn), nested_(nested), tx_(std::move(tx)) {}

WriteScope::WriteScope(WriteScope&& o) noexcept
    : conn_(o.conn_), nested_(o.nested_), open_(o.open_), tx_(std::move(o.tx_)) {
  // Otherwise the source's destructor would roll back the savepoint the new scope now owns.
  o.open_ = false;
}

Result<WriteScope> WriteScope::open(db::Connection& conn) {
  if (conn.in_transaction()) {
    auto r = conn.execute_batch(std::string("SAVEPOINT ") + kSavepoint);
    if (!r) return std::unexpected(store_error_from_app_error(r.error()));
    return WriteScope(conn, true, std::nullopt);
  }
  auto tx = db::Transaction::begin(conn, db::TxMode::Immediate);
  if (!tx) return std::unexpected(store_error_from_app_error(tx.error()));
  return WriteScope(conn, false, std::optional<db::Transaction>(std::move(*tx)));
}

Result<void> WriteScope::commit() {
  if (!open_) return std::unexpected(StoreError::internal("write scope already closed"));
  open_ = false;
  if (nested_) {
    // Releasing makes nothing durable by itself: the outer transaction can still roll these
    // changes back.
    auto r = conn_->execute_batch(std::string("RELEASE ") + kSavepoint);
    if (!r) return std::unexpected(store_error_from_app_error(r.error()));
    return {};
  }
  auto r = tx_->commit();
  if (!r) return std::unexpected(store_error_from_app_error(r.error()));
  return {};
}

WriteScope::~WriteScope() {
  if (!open_) return;
  if (nested_) {
    // ROLLBACK TO keeps the savepoint open; RELEASE then drops it, leaving the outer transaction
    // as it was before the scope.
    (void)conn_->execute_batch(std::string("ROLLBACK TO ") + kSavepoint + "; RELEASE " + kSavepoint);
  }
  // A top-level transaction rolls back in db::Transaction's destructor.
}

}  // namespace vx::nuvra
