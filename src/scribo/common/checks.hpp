#pragma once
// Moved to the store; include "db/checks.hpp" and base/try.hpp. The old names stay for the
// callers still here.
#include "base/try.hpp"
#include "db/checks.hpp"

namespace vx::scribo {
using Check = StoreCheck;
using vx::check_color_hex;
using vx::check_color_id;
using vx::check_non_empty;
using vx::checked_title;
using vx::is_color_hex;
}  // namespace vx::scribo

#define VX_SCRIBO_CHECK(expr) VX_CHECK(expr)
#define VX_SCRIBO_TRY(decl, expr) VX_TRY(decl, expr)
