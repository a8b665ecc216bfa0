#pragma once
// A data command whose body is one store operation on the tenant's connection, as one table line:
//
//   tenant_task(table, "cmd_nuvra_add_tag", add_tag, Arg<Str>{"noteId"}, Arg<Str>{"tag"});
//
// decodes the parameters in order, then runs `add_tag(conn, note_id, tag)` through
// vx::with_tenant_conn (the tenant check, the hop to the blocking pool, the pooled connection, the
// task-join error); the managed state is the tenant holder ("tenantHolder") after the parameters,
// and the command's error type is the one the operation answers.

#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/command.hpp"

namespace vx {

template <class Op, class... P>
CommandTable::Builder tenant_task(CommandTable& table, std::string_view name, Op op, P... params) {
  using Result = std::invoke_result_t<Op&, TenantScopedConn&, typename detail::Param<P>::type&...>;
  using E = typename Result::error_type;
  return table.task<E>(
      name,
      [op](typename detail::Param<P>::type... args, std::shared_ptr<TenantContextHolder> holder) {
        return with_tenant_conn(holder, [op, &args...](TenantScopedConn& c) { return op(c, args...); });
      },
      params..., State<TenantContextHolder>{"tenantHolder"});
}

}  // namespace vx
