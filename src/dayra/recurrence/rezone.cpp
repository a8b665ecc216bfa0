#include "dayra/recurrence/rezone.hpp"

#include <algorithm>
#include <limits>

#include "base/try.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/store/events.hpp"

namespace vx::dayra {

namespace {

constexpr std::int64_t kDayMs = 86'400'000;

// Every start of `e`'s series (its exceptions left out) from its first to `to` (excluded), in
// ascending order; only those before where the budget ran out, when it did.
Result<std::vector<std::int64_t>> starts_until(const Event& e, std::int64_t to, StepBudget& budget) {
  std::vector<std::int64_t> out;
  std::int64_t from = e.starts_at;
  while (from < to) {
    VX_TRY(OccurrenceStarts found, occurrence_starts(e, from, to, &budget));
    // A later window may find again an occurrence still running at its start.
    for (std::int64_t s : found.starts) {
      if (out.empty() || s > out.back()) out.push_back(s);
    }
    if (!found.cut_short) break;
    if (budget.spent() || out.empty() || out.back() == std::numeric_limits<std::int64_t>::max()) break;
    from = out.back() + 1;
  }
  return out;
}

}  // namespace

Result<Rezoned> rezone_exceptions(const Event& e, const std::vector<std::int64_t>& exceptions) {
  Rezoned out{exceptions, false};
  if (!e.recurrence_rule || e.all_day || !e.tzid || exceptions.empty() || !Zone::find(*e.tzid)) return out;
  const std::int64_t last = *std::max_element(exceptions.begin(), exceptions.end());
  if (last < e.starts_at) return out;

  Event plain = e;
  plain.recurrence_exceptions.reset();
  Event in_utc = plain;
  in_utc.tzid.reset();
  StepBudget budget(kRezoneStepBudget);
  // No zone is a day from UTC: the zoned series' starts of the same ranks lie within a day of the
  // UTC ones.
  const std::int64_t end = last >= kMaxEventMs - 2 * kDayMs ? kMaxEventMs : last + 2 * kDayMs;
  VX_TRY(std::vector<std::int64_t> utc, starts_until(in_utc, std::min(last + 1, kMaxEventMs), budget));
  VX_TRY(std::vector<std::int64_t> zoned, starts_until(plain, end, budget));
  // Where both expansions reached: a start past it is kept as it is.
  const std::int64_t reach = budget.spent() ? std::min(utc.empty() ? e.starts_at : utc.back(),
                                                       zoned.empty() ? e.starts_at : zoned.back() - 2 * kDayMs)
                                            : last;

  for (std::int64_t& x : out.exceptions) {
    if (x > reach || std::binary_search(zoned.begin(), zoned.end(), x)) continue;
    const auto at = std::lower_bound(utc.begin(), utc.end(), x);
    if (at == utc.end() || *at != x) continue;
    const auto rank = static_cast<std::size_t>(at - utc.begin());
    if (rank >= zoned.size()) continue;
    x = zoned[rank];
    out.changed = true;
  }
  return out;
}

}  // namespace vx::dayra
