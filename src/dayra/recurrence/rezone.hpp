#pragma once
// The starts a series excluded while it repeated in UTC, moved to the occurrences they removed
// once the same series repeats in its zone's wall-clock time. Pure: nothing is read or written.
//
// Until events had a zone of their own, a series whose window showed it in a zone was expanded in
// UTC: after a clock change its occurrences kept their UTC time, and what the user removed was
// stored as that UTC start. Read in the zone's wall-clock time, the same occurrence (the n-th of
// the series) starts an hour apart, and the stored start removes nothing.

#include <cstdint>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

// Steps one series' two expansions may take together: past them it is left as it was.
inline constexpr std::size_t kRezoneStepBudget = 2'000'000;

struct Rezoned {
  std::vector<std::int64_t> exceptions;  // in the order given
  bool changed = false;
};

// Each of `exceptions` that is a start of `e`'s series expanded in UTC and not one of the series
// expanded in its zone becomes the zoned series' start of the same rank. Any other is kept as it
// is: a start the zoned series already has (written since), one neither has (a stale one), one
// past where the zoned series ends. An event without a zone, an all-day one or one without a
// rule keeps them all. InvalidInput when the rule cannot be expanded; the expansions past
// kRezoneStepBudget are cut short, and the starts beyond where they reached are kept.
Result<Rezoned> rezone_exceptions(const Event& e, const std::vector<std::int64_t>& exceptions);

}  // namespace vx::dayra
