#include "dayra/recurrence/expand_event.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"
#include "dayra/store/events.hpp"
#include "db/errors.hpp"

namespace vx::dayra {

namespace {

EventOccurrence occurrence(const Event& e, std::int64_t start, std::int64_t end, bool recurring) {
  return EventOccurrence{e, start, end, recurring, occurrence_id(e, start)};
}

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_sub_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
  return out;
}

std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
  std::int64_t out;
  if (__builtin_add_overflow(a, b, &out))
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

// The rule with a UTC UNTIL written as the zone's wall-clock time: a zoned series is expanded in
// wall-clock seconds written as if they were UTC. A DATE or floating UNTIL is already wall time.
std::string until_in_wall_clock(std::string rule, const Zone& zone) {
  const std::size_t at = ascii_lower(rule).find("until=");
  if (at == std::string::npos) return rule;
  const std::size_t begin = at + 6;
  const std::size_t end = std::min(rule.find(';', begin), rule.size());
  auto utc = parse_recurrence_set("DTSTART:" + rule.substr(begin, end - begin) + "\nRRULE:FREQ=DAILY");
  if (!utc) return rule;
  auto wall = epoch_ms_to_ical_utc(zone.to_wall(utc->dtstart) * 1000);
  if (!wall) return rule;
  return rule.substr(0, begin) + *wall + rule.substr(end);
}

}  // namespace

std::string occurrence_id(const Event& e, std::int64_t start) { return fmt::format("{}@{}", e.id, start); }

Result<std::vector<EventOccurrence>> expand_event(const Event& e, std::int64_t from, std::int64_t to) {
  VX_TRY(OccurrenceStarts found, occurrence_starts(e, from, to));
  std::vector<EventOccurrence> out;
  out.reserve(found.starts.size());
  const std::int64_t duration = saturating_sub(e.ends_at, e.starts_at);
  for (std::int64_t s : found.starts)
    out.push_back(occurrence(e, s, saturating_add(s, duration), e.recurrence_rule.has_value()));
  return out;
}

Result<OccurrenceStarts> occurrence_starts(const Event& e, std::int64_t from, std::int64_t to, StepBudget* budget) {
  OccurrenceStarts out;
  if (!e.recurrence_rule) {
    if (e.starts_at < to && e.ends_at > from) out.starts.push_back(e.starts_at);
    return out;
  }
  VX_TRY(std::vector<std::int64_t> exceptions, parse_recurrence_exceptions(e.recurrence_exceptions));
  const std::int64_t duration = saturating_sub(e.ends_at, e.starts_at);

  // The recurrence set as text: DTSTART, the trimmed rule, one EXDATE per excluded start.
  VX_TRY(std::string start_text, epoch_ms_to_ical_utc(e.starts_at));
  std::string text = "DTSTART:" + start_text + "\nRRULE:" + std::string(vx::trim_white_space(*e.recurrence_rule));
  for (std::int64_t x : exceptions) {
    VX_TRY(std::string x_text, epoch_ms_to_ical_utc(x));
    text += "\nEXDATE:" + x_text;
  }
  auto set = parse_recurrence_set(text);
  if (!set) return std::unexpected(StoreError::invalid_input("RRULE parse error: " + set.error()));

  // The window moves back by the duration, so an occurrence still running at `from` is found.
  // It is expanded within the years a series may have instants in: from the series' own start
  // (no earlier instant exists) to the end of the last expanded year; a window reaching past that
  // end leaves the series that go on cut short.
  const std::int64_t lower_ms = std::max(saturating_sub(from, duration > 0 ? duration : 0), e.starts_at - 1000);
  const bool clamped = to > kLastExpandedMs;
  const std::int64_t upper_ms = clamped ? kLastExpandedMs : to;
  VX_CHECK(epoch_ms_to_utc(lower_ms));
  VX_CHECK(epoch_ms_to_utc(upper_ms));
  // The expander's bounds are inclusive and in seconds: ask exactly for the starts t with
  // t·1000 > from − duration and t·1000 < to, so the 1000 it may give are all kept below.
  const std::int64_t lower_s = floor_div(lower_ms, 1000) + 1;
  const std::int64_t upper_s = floor_div(upper_ms - 1, 1000);

  // A series with a zone repeats in its wall-clock time: the set moves to wall-clock seconds, the
  // window a day wider each way (no zone is a day from UTC), and each instant found comes back to
  // UTC, where the excluded starts and the window are applied.
  const std::optional<Zone> zone = e.all_day || !e.tzid ? std::nullopt : Zone::find(*e.tzid);
  std::vector<std::int64_t> excluded_seconds;
  if (zone) {
    set->dtstart = zone->to_wall(set->dtstart);
    set->rule = until_in_wall_clock(set->rule, *zone);
    excluded_seconds = std::move(set->exdates);
    set->exdates.clear();
    std::sort(excluded_seconds.begin(), excluded_seconds.end());
  }
  constexpr std::int64_t kDaySeconds = 86'400;
  auto expansion = zone
                       ? expand_recurrence(*set, lower_s - kDaySeconds, upper_s + kDaySeconds, kExpandHardLimit, budget)
                       : expand_recurrence(*set, lower_s, upper_s, kExpandHardLimit, budget);
  if (!expansion) return std::unexpected(StoreError::invalid_input("RRULE parse error: " + expansion.error()));
  if (zone) {
    std::vector<std::int64_t> utc;
    for (std::int64_t wall : expansion->starts) {
      const std::int64_t t = zone->to_utc(wall);
      // Two wall times of a gap can name one instant: it is one occurrence.
      if (t < lower_s || t > upper_s || (!utc.empty() && utc.back() == t)) continue;
      if (std::binary_search(excluded_seconds.begin(), excluded_seconds.end(), t)) continue;
      utc.push_back(t);
    }
    expansion->starts = std::move(utc);
  }
  if (clamped && !expansion->cut_short) {
    // The window went past the last expanded year: a series that goes on is cut short there.
    auto on = goes_on_after(*set, zone ? upper_s + kDaySeconds : upper_s, budget);
    if (!on) return std::unexpected(StoreError::invalid_input("RRULE parse error: " + on.error()));
    out.cut_short = *on;
  }
  if (expansion->cut_short) {
    out.cut_short = true;
    // A spent budget is told once by the listing or scan that shared it, not once per series.
    if (!budget || !budget->spent()) {
      spdlog::warn("expand_recurring hit hard limit {} (range too wide or RRULE too frequent) event_id={} rrule={}",
                   kExpandHardLimit, e.id, *e.recurrence_rule);
    }
  }
  for (std::int64_t s : expansion->starts) {
    const std::int64_t start = s * 1000;
    const std::int64_t end = saturating_add(start, duration);
    if (start < to && end > from) out.starts.push_back(start);
  }
  return out;
}

}  // namespace vx::dayra
