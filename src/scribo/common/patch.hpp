#pragma once
// Moved to the ground room; include "base/patch.hpp". The old names stay for the callers still here.
#include "base/patch.hpp"

namespace vx::scribo {
using vx::apply_patch;
using vx::is_given;
}  // namespace vx::scribo
