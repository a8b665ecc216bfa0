#pragma once
// Runs sync passes in the background when the schedule (sync/schedule.hpp) says, one at a time,
// and keeps what the settings screen shows: running or not, the progress of the pass, the last
// success, the message of the last failure and when the next try comes. The clock is a seam:
// the background loop waits on it, and a test calls run_due() with the time moved by hand.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "sync/schedule.hpp"

namespace vx::sync {

struct PassProgress {
  std::size_t done = 0;
  std::size_t total = 0;
  std::string step;  // French: « Envoi des modifications », « Réception »…
};

// One pass: it reports its progress as it goes and answers how it ended.
using PassProgressFn = std::function<void(const PassProgress&)>;
using PassFn = std::function<TargetResult<void>(const PassProgressFn& progress)>;

struct RunnerClock {
  std::function<std::int64_t()> monotonic_ms;  // for the schedule's waits
  std::function<std::int64_t()> wall_ms;       // for the times shown ("dernière synchronisation")
};
// The system's clocks.
RunnerClock system_clock();

struct RunnerStatus {
  bool running = false;
  PassProgress progress;
  std::optional<std::int64_t> last_success_ms;  // wall clock
  std::optional<std::string> message;           // of the last failure, while it stands
  std::optional<TargetErrorKind> failure;
  std::optional<std::int64_t> next_try_ms;  // wall clock, after a failure
  bool changes_waiting = false;
  int failures = 0;
};

class ScheduleRunner {
 public:
  // `pending` (may be empty) counts the writes waiting to be carried; the background loop asks
  // it at each wake, and a count that moved queues a change, so that a write of any module
  // starts a pass after the quiet time.
  ScheduleRunner(ScheduleConfig config, PassFn pass, RunnerClock clock = system_clock(),
                 std::function<std::int64_t()> pending = {});
  ~ScheduleRunner();
  ScheduleRunner(const ScheduleRunner&) = delete;
  ScheduleRunner& operator=(const ScheduleRunner&) = delete;

  // The background loop; stop() (or the destructor) ends it after the pass under way.
  void start();
  void stop();

  void changed();
  void demand();
  // Runs one pass on the calling thread when one is due now; whether one ran.
  bool run_due();
  // Asks `pending` once and queues a change when the count of writes waiting moved (what the loop
  // does at each wake).
  void poll();
  RunnerStatus status() const;

 private:
  void loop();

  PassFn pass_;
  RunnerClock clock_;
  std::function<std::int64_t()> pending_;
  std::int64_t last_pending_ = 0;
  mutable std::mutex mu_;
  std::condition_variable wake_;
  Schedule schedule_;
  RunnerStatus status_;
  std::mutex pass_mu_;  // one pass at a time, whoever runs it
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace vx::sync
