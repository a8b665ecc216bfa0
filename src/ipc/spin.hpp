#pragma once
// A short busy look before a sleep: when what is awaited usually comes within a few tens of
// microseconds, looking costs less than a sleep and its wake-up.

#include <chrono>

namespace vx {

// Calls `ready()` until it answers true or `limit` has passed; answers its last answer.
template <class Ready>
bool spin_briefly(Ready&& ready, std::chrono::microseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (unsigned i = 1;; ++i) {
    if (ready()) return true;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= until) return false;
  }
}

}  // namespace vx
