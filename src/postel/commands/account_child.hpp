#pragma once
// The mail commands' way to the mail child: the account read from the tenant's store, the
// connection given back, then the request run in the account's kept helper (IMAP) or a helper
// of its own (SMTP, and the settings' tests, which log in again whatever is kept). The password
// is read only when a new helper must log in.

#include <memory>
#include <string>

#include "base/json.hpp"
#include "db/tenant.hpp"
#include "ipc/task.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/postel.hpp"

namespace vx::postel {

using Holder = std::shared_ptr<TenantContextHolder>;

// The key of an account's kept helper: the tenant and the account.
std::string kept_key(const TenantScopedConn& conn, std::string_view account_id);

// `work` on the tenant's connection, from a command's coroutine.
template <class F>
auto on_store(const Holder& h, F work) -> std::invoke_result_t<F&, TenantScopedConn&>;

// For op_task (ipc/op_task.hpp): an operation that takes the tenant holder first, then what the
// table decoded (a coroutine that hands the work to the mail child takes them all by value).
struct HolderFirst {
  using error_type = PostelError;
  template <class Op, class... A>
  static auto call(const Holder& h, const Op& op, A&... a) {
    return op(h, a...);
  }
};

// The request for the account `account_id`: in its kept helper when `kept` (IMAP only).
Task<Result<Json>> for_account(Holder h, std::string account_id, MailRequest request, bool kept = true);

}  // namespace vx::postel

#include "db/store_kit.hpp"

namespace vx::postel {
template <class F>
auto on_store(const Holder& h, F work) -> std::invoke_result_t<F&, TenantScopedConn&> {
  return with_tenant_conn(h, std::move(work));
}
}  // namespace vx::postel
