#pragma once
// A clock that moves only when the test says so (base/wait_clock.hpp), for code that waits for
// an idle time-out, a deadline or a backoff: the test moves it past the time instead of sleeping
// until the time has passed. A wait on it ends when it is moved past its deadline, as on the real
// clock once the time has come.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <thread>
#include <vector>

#include "base/wait_clock.hpp"

namespace vx::test {

class ManualClock final : public WaitClock {
 public:
  // Starts where the real clock is, so that times read on either before it moves stay comparable.
  ManualClock() : now_(std::chrono::steady_clock::now()) {}

  time_point now() const override {
    std::lock_guard lock(mu_);
    return now_;
  }

  using WaitClock::wait_until;
  std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                            time_point deadline) const override {
    {
      std::lock_guard guard(mu_);
      if (now_ >= deadline) return std::cv_status::timeout;
      waiting_.push_back(&cv);
    }
    // A move of the clock notifies `cv`. One that comes between the line above and the wait below
    // finds the waiter not yet asleep: the short real wait is what makes up for it.
    cv.wait_for(lock, std::chrono::milliseconds(20));
    std::lock_guard guard(mu_);
    waiting_.erase(std::find(waiting_.begin(), waiting_.end(), &cv));
    return now_ >= deadline ? std::cv_status::timeout : std::cv_status::no_timeout;
  }

  // The waits on it under way.
  std::size_t waits() const {
    std::lock_guard guard(mu_);
    return waiting_.size();
  }

  // Moves the clock forward by `by` and wakes every wait on it.
  void advance(std::chrono::steady_clock::duration by) {
    std::lock_guard guard(mu_);
    now_ += by;
    for (std::condition_variable* cv : waiting_) cv->notify_all();
  }

  // Moves the clock by `step` at a time (not at all for a zero step), letting the threads of the
  // code under test run between two steps, until `done()` holds: true then, false when it still
  // does not after `real_limit` of real time.
  template <class Done>
  bool advance_until(Done done, std::chrono::steady_clock::duration step,
                     std::chrono::milliseconds real_limit = std::chrono::seconds(10)) {
    const auto give_up = std::chrono::steady_clock::now() + real_limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() >= give_up) return false;
      advance(step);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // their turn
    }
    return true;
  }

 private:
  mutable std::mutex mu_;
  time_point now_;
  mutable std::vector<std::condition_variable*> waiting_;  // one entry per wait under way
};

}  // namespace vx::test
