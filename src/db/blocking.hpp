#pragma once
// The hop onto the blocking pool that the store kit's work takes. The store names only this
// declaration; the command layer's runtime provides it (ipc/blocking_hop.cpp), so every
// executable that runs store work links the runtime.

#include <expected>
#include <functional>
#include <string>

#include "base/expected.hpp"

namespace vx::db {

// Runs `step` on the blocking pool and waits for it; on a thread of the pool it runs right there.
// A step that throws is logged and answered with the runtime's description of the failure
// ("task N panicked with message ...").
Expected<void, std::string> blocking_hop(const std::function<void()>& step);

}  // namespace vx::db
