#include "dayra/recurrence/expand_event.hpp"

#include <limits>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/text.hpp"
#include "dayra/operations/events.hpp"
#include "dayra/recurrence/expander.hpp"
#include "dayra/recurrence/utc_time.hpp"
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

}  // namespace

std::string occurrence_id(const Event& e, std::int64_t start) { return fmt::format("{}@{}", e.id, start); }

Result<std::vector<EventOccurrence>> expand_event(const Event& e, std::int64_t from, std::int64_t to) {
  VX_TRY(std::vector<std::int64_t> starts, occurrence_starts(e, from, to));
  std::vector<EventOccurrence> out;
  out.reserve(starts.size());
  const std::int64_t duration = saturating_sub(e.ends_at, e.starts_at);
  for (std::int64_t s : starts)
    out.push_back(occurrence(e, s, saturating_add(s, duration), e.recurrence_rule.has_value()));
  return out;
}

Result<std::vector<std::int64_t>> occurrence_starts(const Event& e, std::int64_t from, std::int64_t to) {
  std::vector<std::int64_t> out;
  if (!e.recurrence_rule) {
    if (e.starts_at < to && e.ends_at > from) out.push_back(e.starts_at);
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
  const std::int64_t lower_ms = saturating_sub(from, duration > 0 ? duration : 0);
  VX_CHECK(epoch_ms_to_utc(lower_ms));
  VX_CHECK(epoch_ms_to_utc(to));
  // The expander's bounds are inclusive and in seconds: ask exactly for the starts t with
  // t·1000 > from − duration and t·1000 < to, so the 1000 it may give are all kept below.
  const std::int64_t lower_s = floor_div(lower_ms, 1000) + 1;
  const std::int64_t upper_s = floor_div(to - 1, 1000);

  auto expansion = expand_recurrence(*set, lower_s, upper_s, kExpandHardLimit);
  if (!expansion) return std::unexpected(StoreError::invalid_input("RRULE parse error: " + expansion.error()));
  if (expansion->cut_short) {
    spdlog::warn("expand_recurring hit hard limit {} (range too wide or RRULE too frequent) event_id={} rrule={}",
                 kExpandHardLimit, e.id, *e.recurrence_rule);
  }
  for (std::int64_t s : expansion->starts) {
    const std::int64_t start = s * 1000;
    const std::int64_t end = saturating_add(start, duration);
    if (start < to && end > from) out.push_back(start);
  }
  return out;
}

}  // namespace vx::dayra
