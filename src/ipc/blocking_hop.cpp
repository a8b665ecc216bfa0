// The store kit's hop onto the blocking pool, provided by the runtime.

#include "base/assert.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/blocking.hpp"
#include "ipc/runtime.hpp"

namespace vx::db {

Expected<void, std::string> blocking_hop(const std::function<void()>& step) {
  VX_ASSERT(static_cast<bool>(step));  // an empty step would be answered as a panic of the pool
  auto r = run_blocking_raw([&step] {
    step();
    return true;
  });
  VX_CHECK(r);
  return {};
}

}  // namespace vx::db
