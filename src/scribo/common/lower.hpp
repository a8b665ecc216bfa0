#pragma once
// Moved to the ground room; include "base/lower.hpp". The old name stays for the callers still here.
#include "base/lower.hpp"

namespace vx::scribo {
using vx::to_lower_full;
}  // namespace vx::scribo
