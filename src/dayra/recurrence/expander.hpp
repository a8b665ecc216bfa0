#pragma once
// The recurrence expander: a recurrence set (a DTSTART in UTC, one RRULE, EXDATEs in UTC, all at
// second precision) turned into its instants between two bounds.
//
// Rules are parsed by libical. DAILY to YEARLY are iterated by libical, seeking to the lower bound
// when the rule has no COUNT; HOURLY, MINUTELY and SECONDLY by our own stepper, which seeks
// arithmetically and skips whole days (or hours, minutes) that a BY part rules out; YEARLY with
// BYWEEKNO by a stepper of ours too, a year at a time, because libical's handling of it reads and
// writes outside its own tables (weeks count from WKST, week 1 being the first with four days of
// the year). Every
// expansion counts its steps and stops at a guard, reporting the answer as cut short: no rule,
// however it was written, keeps a worker busy for long. A listing or a reminder scan hands all
// its expansions one shared StepBudget, so many costly series together cannot either.
//
// A series with COUNT must be counted from its start. When its instants are evenly spaced (no BY
// part: every period holds one instant, the same one) the periods before the lower bound are
// jumped over by arithmetic; a YEARLY series with BYWEEKNO counts each skipped year by its kind
// (its first weekday and which of it and the year before are leap years), so neither walks the
// centuries between a start in year 1 and today.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::dayra {

struct RecurrenceSet {
  std::int64_t dtstart = 0;  // epoch seconds, UTC
  std::string rule;          // the RRULE value
  std::vector<std::int64_t> exdates;  // epoch seconds, UTC
};

struct Expansion {
  std::vector<std::int64_t> starts;  // epoch seconds, ascending
  bool cut_short = false;            // the maximum or the step guard was reached
};

// Steps one expansion may spend. A budget with a pool draws on its own steps first, then on the
// pool's: each series of a listing or a scan has a floor of its own, and what the cheap ones
// leave is shared by the costly ones, so that no series spends another's floor. Once spent,
// every expansion that draws on it stops and reports itself cut short.
class StepBudget {
 public:
  explicit StepBudget(std::size_t steps, StepBudget* pool = nullptr) : left_(steps), pool_(pool) {}
  // false once nothing is left.
  bool take() {
    if (left_ > 0) {
      --left_;
      return true;
    }
    return pool_ != nullptr && pool_->take();
  }
  bool spent() const { return left_ == 0 && (pool_ == nullptr || pool_->spent()); }
  std::size_t left() const { return left_ + (pool_ != nullptr ? pool_->left() : 0); }

 private:
  std::size_t left_;
  StepBudget* pool_;
};

// What one listing or one reminder scan may spend on all its series together.
inline constexpr std::size_t kListingStepBudget = 1'000'000;
// Each series of a listing or a scan has this much of it to itself at most: the budget divided
// among its series, capped here; the rest is the pool they share.
inline constexpr std::size_t kSeriesStepFloor = 20'000;

// A listing's or a scan's budget divided among `series` expansions: a floor each, and a pool.
class SeriesBudgets {
 public:
  SeriesBudgets(std::size_t total, std::size_t series)
      : floor_(std::min(kSeriesStepFloor, total / std::max<std::size_t>(series, 1))), pool_(total - floor_ * series) {}
  // The budget of the next series: its floor, then the pool.
  StepBudget next() { return StepBudget(floor_, &pool_); }
  // Whether the shared pool is spent (a series cut short then was cut by the budget).
  bool spent() const { return pool_.spent(); }
  std::size_t floor() const { return floor_; }

 private:
  std::size_t floor_;
  StepBudget pool_;
};

// The last year a series is expanded in (libical's iterator goes no further): a listing's window
// reaching past it is expanded up to its end and the series still going then are flagged, and no
// series may start after it.
inline constexpr std::int64_t kLastExpandedYear = 2582;

// Reads "DTSTART:<utc>\nRRULE:<rule>[\nEXDATE:<utc>[,<utc>...]]..."; the error text says which
// line is wrong.
Expected<RecurrenceSet, std::string> parse_recurrence_set(std::string_view text);

// The instants t of the set with lower <= t <= upper (epoch seconds), at most `max`, each step
// also drawn from `budget` when one is given. The error is the rule's parse failure (the caller
// prefixes it).
Expected<Expansion, std::string> expand_recurrence(const RecurrenceSet& set, std::int64_t lower, std::int64_t upper,
                                                   std::size_t max, StepBudget* budget = nullptr);

// Whether the series may have instants after `upper` (epoch seconds): false when its UNTIL comes
// by then, or its COUNT does (counted from DTSTART, at most kCountProbe instants: a longer one is
// taken to go on), or it has no instant at all; true otherwise. The walk draws on `budget`.
Expected<bool, std::string> goes_on_after(const RecurrenceSet& set, std::int64_t upper, StepBudget* budget = nullptr);
inline constexpr std::size_t kCountProbe = 1000;

// The same answer from libical's iterator walked from DTSTART, without seeking and without our
// steppers: the reference the expander is tested against. It has no guard beyond `max_steps`, and
// refuses YEARLY with BYWEEKNO, which libical cannot be trusted with.
Expected<Expansion, std::string> expand_recurrence_reference(const RecurrenceSet& set, std::int64_t lower,
                                                             std::int64_t upper, std::size_t max,
                                                             std::size_t max_steps);

// Step guards: iterator calls for libical, periods for the stepper.
inline constexpr std::size_t kLibicalStepGuard = 200'000;
inline constexpr std::size_t kStepperStepGuard = 500'000;

}  // namespace vx::dayra
