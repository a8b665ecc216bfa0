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
// however it was written, keeps a worker busy for long.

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

// Reads "DTSTART:<utc>\nRRULE:<rule>[\nEXDATE:<utc>[,<utc>...]]..."; the error text says which
// line is wrong.
Expected<RecurrenceSet, std::string> parse_recurrence_set(std::string_view text);

// The instants t of the set with lower <= t <= upper (epoch seconds), at most `max`. The error is
// the rule's parse failure (the caller prefixes it).
Expected<Expansion, std::string> expand_recurrence(const RecurrenceSet& set, std::int64_t lower, std::int64_t upper,
                                                   std::size_t max);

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
