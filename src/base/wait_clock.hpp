#pragma once
// The monotonic clock of code that waits for time to pass: an idle time-out, a watchdog's
// deadline, a retry's backoff. Such code takes a WaitClock (the real one, steady_wait_clock(), by
// default) and reads and waits only through it, so that a test can hand it a clock the test moves
// itself instead of sleeping until the time has passed.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vx {

class WaitClock {
 public:
  using time_point = std::chrono::steady_clock::time_point;

  WaitClock() = default;
  WaitClock(const WaitClock&) = delete;
  WaitClock& operator=(const WaitClock&) = delete;
  virtual ~WaitClock() = default;

  virtual time_point now() const = 0;
  // now(), where a reading up to one scheduler tick behind will do and must cost little.
  virtual time_point coarse_now() const { return now(); }
  // As cv.wait_until(lock, deadline), the deadline read on this clock: returns on a notify (or
  // spuriously), or with timeout once now() has reached `deadline`.
  virtual std::cv_status wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
                                    time_point deadline) const = 0;

  // Until `ready()` holds (true) or `deadline` has passed with it false (false).
  template <class Ready>
  bool wait_until(std::condition_variable& cv, std::unique_lock<std::mutex>& lock, time_point deadline,
                  Ready ready) const {
    while (!ready()) {
      if (wait_until(cv, lock, deadline) == std::cv_status::timeout) return ready();
    }
    return true;
  }

 protected:
  WaitClock(WaitClock&&) = default;
  WaitClock& operator=(WaitClock&&) = default;
};

// std::chrono::steady_clock, the coarse reading from CLOCK_MONOTONIC_COARSE (same origin).
const WaitClock& steady_wait_clock();

}  // namespace vx
