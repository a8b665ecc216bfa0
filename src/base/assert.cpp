#include "base/assert.hpp"

#include <cstdio>
#include <cstdlib>

namespace vx::detail {

void assert_failed(const char* condition, const char* file, int line, const char* function) noexcept {
  // Plain stdio: the logger may be what broke, and nothing here may allocate or throw.
  std::fprintf(stderr, "VX_ASSERT failed: %s\n  at %s:%d in %s\n", condition, file, line, function);
  std::fflush(stderr);
  std::abort();
}

}  // namespace vx::detail
