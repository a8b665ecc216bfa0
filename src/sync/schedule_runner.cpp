/*
 * Drives the schedule from a background thread, or from whichever thread calls run_due. The loop
 * polls for new writes, sleeps until the next due time or a wake, then runs the pass. pass_mu_ is
 * held for a whole pass and taken before mu_; mu_ guards the schedule and the status, and is
 * released while the pass runs, so that status, changed and demand answer meanwhile.
 */
#include "sync/schedule_runner.hpp"

#include <chrono>

#include "base/clock.hpp"

namespace vx::sync {

RunnerClock system_clock() {
  return {[] {
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now().time_since_epoch())
                .count();
          },
          [] { return vx::now_epoch_ms(); }};
}

// The schedule reads clock_, the member, as the parameter has been moved from; clock_ must
// therefore stay declared before schedule_.
ScheduleRunner::ScheduleRunner(ScheduleConfig config, PassFn pass, RunnerClock clock,
                               std::function<std::int64_t()> pending)
    : pass_(std::move(pass)),
      clock_(std::move(clock)),
      pending_(std::move(pending)),
      schedule_(config, clock_.monotonic_ms()) {}

void ScheduleRunner::poll() {
  if (!pending_) return;
  const std::int64_t count = pending_();
  std::lock_guard lock(mu_);
  // A count going from 0 to 3 queues a change; 3 again, or a fall to 0, does not.
  const bool moved = count > 0 && count != last_pending_;
  last_pending_ = count;
  if (!moved || schedule_.running() || schedule_.changes_waiting()) return;
  schedule_.changed(clock_.monotonic_ms());
  status_.changes_waiting = true;
}

ScheduleRunner::~ScheduleRunner() { stop(); }

void ScheduleRunner::start() {
  std::lock_guard lock(mu_);
  if (thread_.joinable()) return;
  stopping_ = false;
  thread_ = std::thread([this] { loop(); });
}

void ScheduleRunner::stop() {
  {
    std::lock_guard lock(mu_);
    // Set under mu_, so the loop cannot test the flag, miss the wake and then sleep. The join
    // comes after the lock is let go, as the loop needs mu_ to leave.
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void ScheduleRunner::changed() {
  {
    std::lock_guard lock(mu_);
    schedule_.changed(clock_.monotonic_ms());
    status_.changes_waiting = true;
  }
  wake_.notify_all();
}

void ScheduleRunner::demand() {
  {
    std::lock_guard lock(mu_);
    schedule_.demand();
  }
  wake_.notify_all();
}

bool ScheduleRunner::run_due() {
  std::lock_guard one(pass_mu_);
  {
    std::lock_guard lock(mu_);
    // Tested under both locks: another thread may have run the pass while this one waited on
    // pass_mu_.
    if (!schedule_.due(clock_.monotonic_ms())) return false;
    schedule_.started(clock_.monotonic_ms());
    status_.running = true;
    status_.progress = {};
  }
  const PassProgressFn progress = [this](const PassProgress& p) {
    std::lock_guard lock(mu_);
    status_.progress = p;
  };
  TargetResult<void> result = pass_ ? pass_(progress) : TargetResult<void>{};
  {
    std::lock_guard lock(mu_);
    const std::int64_t now = clock_.monotonic_ms();
    status_.running = false;
    if (result) {
      schedule_.succeeded(now);
      status_.last_success_ms = clock_.wall_ms();
      status_.message.reset();
      status_.failure.reset();
      status_.next_try_ms.reset();
    } else {
      schedule_.failed(now, result.error().kind);
      // The retry time is on the monotonic scale; only the wait is carried over to the wall clock
      // for display.
      const std::int64_t wait = schedule_.retry_at().value_or(now) - now;
      status_.message = failure_message(result.error().kind, wait);
      status_.failure = result.error().kind;
      status_.next_try_ms = clock_.wall_ms() + wait;
    }
    status_.changes_waiting = schedule_.changes_waiting();
    status_.failures = schedule_.failures();
  }
  wake_.notify_all();
  return true;
}

RunnerStatus ScheduleRunner::status() const {
  std::lock_guard lock(mu_);
  return status_;
}

void ScheduleRunner::loop() {
  while (true) {
    poll();
    {
      std::unique_lock lock(mu_);
      if (stopping_) return;
      const std::int64_t now = clock_.monotonic_ms();
      const auto at = schedule_.next_due();
      if (!at || *at > now) {
        // Woken by a change or a demand; otherwise at the due time, looked at again at least
        // every few seconds (a clock that jumps is caught up with).
        const std::int64_t wait = at ? std::min<std::int64_t>(*at - now, 5'000) : 5'000;
        wake_.wait_for(lock, std::chrono::milliseconds(wait));
        // Back to the top rather than on to the pass: the wake may come from stop, or from a
        // change whose quiet time has yet to run.
        continue;
      }
    }
    static_cast<void>(run_due());
  }
}

}  // namespace vx::sync
