#include "base/wait_clock.hpp"

#include <ctime>

namespace vx {

namespace {

class SteadyWaitClock final : public WaitClock {
 public:
  time_point now() const override { return std::chrono::steady_clock::now(); }

  time_point coarse_now() const override {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &ts);
    return time_point(std::chrono::duration_cast<time_point::duration>(std::chrono::seconds(ts.tv_sec) +
                                                                       std::chrono::nanoseconds(ts.tv_nsec)));
  }

  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline) const override {
    return cv.wait_until(lock, deadline);
  }
};

}  // namespace

const WaitClock& steady_wait_clock() {
  // Never destroyed: a thread still waiting at exit (a pool's upkeep, a watchdog) reads it after
  // the statics are gone.
  static const auto* const clock = new SteadyWaitClock;
  return *clock;
}

}  // namespace vx
