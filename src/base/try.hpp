#pragma once
// The one propagation idiom for results (vx::Expected, or a plain std::expected).

#include <expected>
#include <utility>

// Propagation inside functions returning a result:
//   VX_CHECK(check_something(v));                   // the value, if any, is dropped
//   VX_TRY(auto row, get_row(conn, id));             // the value is moved into `row`
//   VX_CHECK_AS(conn.execute(sql), from_app<E>);     // the error converted on the way out
//   VX_TRY_AS(auto n, parse(text), invalid_input);   // likewise, with the value kept
// `conv` is anything callable on the error (moved): a function, a function template's
// specialisation, a lambda. A result already held in a variable works too: VX_CHECK(r) returns
// r's error (moved out of r) when r failed.
//
// Coroutines (Task<Result<T>>) use the same four with VX_CO_: they co_return, and `expr` may be
// a co_await.
//
// VX_TRY and VX_TRY_AS expand to several statements (the result is held in a hidden local that
// lives to the end of the block), so they stand only where a declaration may stand.
#define VX_KIT_CONCAT_(a, b) a##b
#define VX_KIT_CONCAT(a, b) VX_KIT_CONCAT_(a, b)
#define VX_KIT_CHECK_(ret, expr, conv)                                               \
  do {                                                                               \
    auto&& vx_kit_check_ = (expr);                                                   \
    if (!vx_kit_check_) ret std::unexpected(conv(std::move(vx_kit_check_.error()))); \
  } while (0)
#define VX_KIT_TRY_(ret, decl, expr, conv, tmp)                \
  auto tmp = (expr);                                           \
  if (!tmp) ret std::unexpected(conv(std::move(tmp.error()))); \
  decl = std::move(*tmp)
#define VX_KIT_TMP_ VX_KIT_CONCAT(vx_kit_try_, __LINE__)

#define VX_CHECK(expr) VX_KIT_CHECK_(return, expr, )
#define VX_CHECK_AS(expr, conv) VX_KIT_CHECK_(return, expr, conv)
#define VX_TRY(decl, expr) VX_KIT_TRY_(return, decl, expr, , VX_KIT_TMP_)
#define VX_TRY_AS(decl, expr, conv) VX_KIT_TRY_(return, decl, expr, conv, VX_KIT_TMP_)

#define VX_CO_CHECK(expr) VX_KIT_CHECK_(co_return, expr, )
#define VX_CO_CHECK_AS(expr, conv) VX_KIT_CHECK_(co_return, expr, conv)
#define VX_CO_TRY(decl, expr) VX_KIT_TRY_(co_return, decl, expr, , VX_KIT_TMP_)
#define VX_CO_TRY_AS(decl, expr, conv) VX_KIT_TRY_(co_return, decl, expr, conv, VX_KIT_TMP_)
