// Linked into every test program. A test's last command may still be running on a pool thread
// when the test ends (answered, but not yet done letting go of what it holds: a store, an
// indexer, a database), and gtest's main returns straight after the last test: the static
// objects (the logger, OpenSSL's per-thread states) would then be destroyed under that thread.
// The runtime is settled first, while they are all still there.
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "ipc/runtime.hpp"

namespace {

class SettleTheRuntime : public testing::Environment {
 public:
  void TearDown() override {
    vx::Runtime* rt = vx::Runtime::if_made();
    if (rt == nullptr) return;
    const auto start = std::chrono::steady_clock::now();
    const bool settled = rt->settle(kAtMost);
    const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    if (!settled) {
      std::fprintf(stderr, "runtime jobs still running %lld ms after the last test\n",
                   static_cast<long long>(waited.count()));
    } else if (waited >= kWorthSaying) {
      std::fprintf(stderr, "waited %lld ms for the runtime's jobs after the last test\n",
                   static_cast<long long>(waited.count()));
    }
  }

 private:
  static constexpr std::chrono::seconds kAtMost{10};
  static constexpr std::chrono::milliseconds kWorthSaying{50};
};

[[maybe_unused]] testing::Environment* const registered = testing::AddGlobalTestEnvironment(new SettleTheRuntime);

}  // namespace
