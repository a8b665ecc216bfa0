#pragma once
// When sync runs, as plain values over a time the caller reads from its clock (milliseconds on a
// monotonic scale): at start, a while after changes (debounced, yet never put off for ever by a
// user who keeps typing), on a period, and on demand. A pass that fails waits before the next
// try, twice as long each time up to a ceiling; only a demand comes before that try. What
// changed while a pass ran, or while the server could not be reached, is only queued: the store
// keeps it, and the next pass that succeeds carries it.
//
// The runner (sync/schedule_runner.hpp) asks `due` and reports each pass's end; tests move the
// time by hand.

#include <cstdint>
#include <optional>
#include <string>

#include "sync/target.hpp"

namespace vx::sync {

struct ScheduleConfig {
  std::int64_t debounce_ms = 5'000;        // quiet time after a change before a pass
  std::int64_t longest_delay_ms = 60'000;  // a change waits no longer than this, however many follow
  std::int64_t period_ms = 15 * 60'000;    // between passes when nothing changes
  std::int64_t first_retry_ms = 10'000;    // after a first failure
  std::int64_t longest_retry_ms = 30 * 60'000;
};

enum class Trigger { start, change, period, demand, retry };

class Schedule {
 public:
  Schedule(ScheduleConfig config, std::int64_t now);

  // A write the next pass must carry.
  void changed(std::int64_t now);
  // "Synchroniser maintenant".
  void demand();

  // Why a pass should start at `now`, or none: not due yet, or one is running.
  std::optional<Trigger> due(std::int64_t now) const;
  // When the next pass is due (it may be past); none while one runs.
  std::optional<std::int64_t> next_due() const;

  void started(std::int64_t now);
  void succeeded(std::int64_t now);
  // The pass failed for that reason: the next try waits by the backoff (credentials refused wait
  // the longest, as trying again changes nothing until the user acts).
  void failed(std::int64_t now, TargetErrorKind why);

  bool running() const { return running_; }
  int failures() const { return failures_; }
  // Changes written since the last pass that succeeded began (they wait on this machine).
  bool changes_waiting() const { return changed_since_ >= 0 || carried_; }
  std::optional<std::int64_t> retry_at() const { return retry_at_; }

 private:
  std::int64_t backoff_ms() const;

  ScheduleConfig config_;
  std::int64_t period_due_;
  bool start_pending_ = true;
  bool demanded_ = false;
  std::int64_t changed_since_ = -1;  // the first change not yet carried by a started pass
  std::int64_t last_change_ = -1;
  bool carried_ = false;  // changes the running pass carries, until it succeeds
  bool running_ = false;
  int failures_ = 0;
  std::optional<std::int64_t> retry_at_;
};

// What went wrong with the target, in French, in one sentence.
std::string target_problem(TargetErrorKind why);
// What the user reads of a failure, in French: what happened and when it is tried again.
std::string failure_message(TargetErrorKind why, std::int64_t wait_ms);

}  // namespace vx::sync
