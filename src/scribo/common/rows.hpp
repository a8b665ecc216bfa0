#pragma once
// Moved to the store; include "db/rows.hpp". The old name stays for the callers still here.
#include "db/rows.hpp"

namespace vx::scribo {
using db::RowReader;
}  // namespace vx::scribo
