#pragma once
// The frame every data module's commands share, whatever its error type:
//
//   1. require the current tenant (no session: the module's SessionRequired, whatever the
//      arguments hold — nothing else is looked at);
//   2. take the work onto the blocking pool (in place when the command already runs there, as a
//      task body does), where it holds one pooled connection of the tenant for its whole duration
//      (a pool failure is the reply, before any check of the arguments);
//   3. a step that throws answers the module's Internal "task join: …".
//
//   return vx::with_tenant_conn(holder, [=](TenantScopedConn& conn) -> std::expected<Event, StoreError> {
//     ...
//   });
//
// The error type is the one the work answers; it converts from AppError through ErrorTraits.
// Propagation inside the work: VX_TRY / VX_CHECK (base/try.hpp), and from_app<E>() for AppError results.

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "base/error.hpp"
#include "base/try.hpp"
#include "db/blocking.hpp"
#include "db/tenant.hpp"

namespace vx {

template <class F>
auto with_tenant_conn(const std::shared_ptr<TenantContextHolder>& holder, F work,
                      std::string_view join_prefix = "task join: ") -> std::invoke_result_t<F&, TenantScopedConn&> {
  using Result = std::invoke_result_t<F&, TenantScopedConn&>;
  using E = typename Result::error_type;
  VX_TRY_AS(auto ctx, holder->current(), from_app<E>);
  std::optional<Result> out;
  auto hop = db::blocking_hop([&] {
    auto conn = ctx.conn();
    if (!conn) {
      out.emplace(std::unexpected(from_app<E>(conn.error())));
      return;
    }
    out.emplace(work(*conn));
  });
  if (!hop) return std::unexpected(ErrorTraits<E>::internal(std::string(join_prefix) + hop.error()));
  return std::move(*out);
}

}  // namespace vx
