#pragma once
// Moved to the ground room; include "base/text.hpp". The old names stay for the callers still here.
#include "base/text.hpp"

namespace vx::scribo {
using vx::count_scalars;
using vx::is_white_space;
using vx::trim_white_space;
using vx::trimmed;
}  // namespace vx::scribo
