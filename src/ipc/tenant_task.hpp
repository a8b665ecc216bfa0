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
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/command.hpp"
#include "ipc/replay_cache.hpp"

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

// A create that a repeated request id answers from the replay cache instead of creating twice, as
// one table line:
//
//   tenant_create_task(table, "cmd_dayra_create_event", create_event, Arg<EventInput>{"input"});
//
// takes the input, then the optional "requestId", then the tenant holder, and runs
// `create_event(conn, input)` on the tenant's connection. The replay slot's lock is held for the
// whole create: a repeat with the same request id waits, then answers the first record. The
// command's name is the replay key.
template <class Op, class In>
CommandTable::Builder tenant_create_task(CommandTable& table, std::string_view name, Op op, Arg<In> input) {
  using Result = std::invoke_result_t<Op&, TenantScopedConn&, In&&>;
  using R = typename Result::value_type;
  using E = typename Result::error_type;
  return table.task<E>(
      name,
      [op, key = std::string(name)](In in, std::optional<std::string> request_id,
                                    std::shared_ptr<TenantContextHolder> holder) {
        return with_tenant_conn(holder, [&](TenantScopedConn& c) {
          return run_idempotent_create<R, E>(c.tenant_hex(), key, request_id, [&] { return op(c, std::move(in)); });
        });
      },
      input, Opt<std::string>{"requestId"}, State<TenantContextHolder>{"tenantHolder"});
}

}  // namespace vx
