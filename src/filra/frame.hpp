#pragma once
// The frame every file-manager command shares: its result type, the conversions of database and
// system errors into FilraError, and the two ways a command reaches its work:
//
//   with_tenant(holder, [=](TenantScopedConn& conn) -> Result<T> { ... });   // database work
//   with_session(holder, [=]() -> Result<T> { ... });                        // session, no database
//
// Both run the work on the blocking pool; a step that throws answers Internal "task join: ...".
// Every statement of the module names the tenant ":tenant" (its 16-byte BLOB), which the tenant
// connection binds.

#include <cerrno>
#include <expected>
#include <memory>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

#include "base/expected.hpp"
#include "db/sqlite.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "filra/errors.hpp"
#include "ipc/command.hpp"

namespace vx::filra {

template <class T>
using Result = Expected<T, FilraError>;

using Kind = FilraError::Kind;

inline FilraError filra_error(Kind kind, std::string message) { return FilraError{kind, std::move(message), 0}; }
inline std::unexpected<FilraError> fail(Kind kind, std::string message) {
  return std::unexpected(filra_error(kind, std::move(message)));
}

// A system error: not found, permission denied and already exists by kind, IoError otherwise;
// the message is `text` (the system's text unless the caller adds context).
FilraError filra_error_from_errno(int err, std::string text);
FilraError filra_error_from_io(const std::error_code& ec);

template <class F>
auto with_tenant(const std::shared_ptr<TenantContextHolder>& holder, F work) {
  return with_tenant_conn(holder, std::move(work));
}

template <class F>
auto with_session(const std::shared_ptr<TenantContextHolder>& holder, F work) -> std::invoke_result_t<F&> {
  if (!holder->is_active()) return std::unexpected(FilraError::session_required());
  return run_blocking<FilraError>(std::move(work));
}

}  // namespace vx::filra
