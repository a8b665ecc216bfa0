#pragma once
// The one propagation idiom for results (vx::Expected, or a plain std::expected).

#include <expected>
#include <utility>

// Propagation inside functions returning a result of the same error:
//   VX_CHECK(check_something(v));           // void results
//   VX_TRY(auto row, get_row(conn, id));     // value results
#define VX_KIT_CONCAT_(a, b) a##b
#define VX_KIT_CONCAT(a, b) VX_KIT_CONCAT_(a, b)
#define VX_CHECK(expr)                                                            \
  do {                                                                            \
    auto&& vx_kit_check_ = (expr);                                                \
    if (!vx_kit_check_) return std::unexpected(std::move(vx_kit_check_.error())); \
  } while (0)
#define VX_TRY_IMPL_(decl, expr, tmp)                       \
  auto tmp = (expr);                                        \
  if (!tmp) return std::unexpected(std::move(tmp.error())); \
  decl = std::move(*tmp)
#define VX_TRY(decl, expr) VX_TRY_IMPL_(decl, expr, VX_KIT_CONCAT(vx_kit_try_, __LINE__))
