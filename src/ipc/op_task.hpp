#pragma once
// A command whose body is one named operation of a module, as one table line, where the module runs
// its operations its own way (a session check first, the blocking pool, a connection or the
// tenant's context):
//
//   op_task<OnSession>(table, "cmd_filra_read_pdf", pdf_bytes, Arg<Str>{"canonicalPath"}, tenant, storage);
//
// The parameters decode in the order listed, the tenant holder among them where the table lists it
// (exactly one). `Run::call(holder, op, values...)` then runs the operation with every other
// decoded value, in order, as lvalues; `Run::error_type` is the command's error type. For an
// operation on the tenant's connection alone, tenant_task (tenant_task.hpp) says it shorter.

#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "db/tenant.hpp"
#include "ipc/command.hpp"

namespace vx {

namespace detail {

template <class A>
inline constexpr bool is_holder_v = std::is_same_v<std::decay_t<A>, std::shared_ptr<TenantContextHolder>>;

template <class A>
auto unless_holder(A& a) {
  if constexpr (is_holder_v<A>) return std::tuple<>{};
  else return std::tuple<A&>{a};
}

template <class... A>
const std::shared_ptr<TenantContextHolder>& holder_among(A&... a) {
  const std::shared_ptr<TenantContextHolder>* found = nullptr;
  (
      [&](auto& v) {
        if constexpr (is_holder_v<decltype(v)>) found = &v;
      }(a),
      ...);
  return *found;
}

}  // namespace detail

template <class Run, class Op, class... P>
CommandTable::Builder op_task(CommandTable& table, std::string_view name, Op op, P... params) {
  static_assert((int{detail::is_holder_v<typename detail::Param<P>::type>} + ... + 0) == 1,
                "op_task: exactly one parameter is the tenant holder");
  return table.task<typename Run::error_type>(
      name,
      [op](typename detail::Param<P>::type... args) {
        const auto& holder = detail::holder_among(args...);
        return std::apply([&](auto&... rest) { return Run::call(holder, op, rest...); },
                          std::tuple_cat(detail::unless_holder(args)...));
      },
      params...);
}

}  // namespace vx
