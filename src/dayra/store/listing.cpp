/*
 * Builds the statements for reading events, colours and search hits, and turns candidate rows into
 * a bounded, sorted list of occurrences. list_events goes through list_events_within, which gets
 * its candidates from list_events_raw, where the range is checked, then expands them into light
 * start-and-index slots and builds full records last. Search takes its own path: typed text
 * becomes a full-text expression, and ranked rows become events. All the statements that return
 * events take their columns from kEventRow, so event_from_row must agree with its order.
 */
#include "dayra/store/listing.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "dayra/store/events.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "nuvra/nuvra.hpp"

namespace vx::dayra {

namespace {

// Both ends are strict: for 100 to 200, an event from 50 to 100 or from 200 to 250 stays out. A
// series is tested by its start alone, because its own ends_at closes only the first occurrence.
const std::string kRanged = fmt::format(
    "SELECT {} FROM dayra_events WHERE tenant_id = :tenant AND deleted_at IS NULL AND "
    "((recurrence_rule IS NULL AND starts_at < :to AND ends_at > :from) OR "
    "(recurrence_rule IS NOT NULL AND starts_at < :to)) ORDER BY starts_at ASC",
    kEventRow.list());
const std::string kAll =
    fmt::format("SELECT {} FROM dayra_events WHERE tenant_id = :tenant AND deleted_at IS NULL ORDER BY starts_at ASC",
                kEventRow.list());

// The same shape names the columns and reads them back, so the two orders cannot drift apart. It
// must stay above kColors, which is built from its list.
const auto kColorRow = db::row_shape<EventColor>(
    db::col("id", &EventColor::id), db::col("name", &EventColor::name), db::col("hex_clair", &EventColor::hex_clair),
    db::col("hex_sombre", &EventColor::hex_sombre), db::col("hex_nuit", &EventColor::hex_nuit));
const std::string kColors = fmt::format("SELECT {} FROM dayra_event_colors ORDER BY id ASC", kColorRow.list());

// The tenant and the soft delete are filtered by the join, before the limit. The full-text table
// is the outer loop (CROSS JOIN fixes the order), so the match runs once.
const std::string kSearch = fmt::format(
    "SELECT {}, bm25(dayra_events_fts) AS rank FROM dayra_events_fts "
    "CROSS JOIN dayra_events me ON me.rowid = dayra_events_fts.rowid "
    "WHERE dayra_events_fts MATCH :query AND me.tenant_id = :tenant AND me.deleted_at IS NULL "
    "ORDER BY rank ASC LIMIT :limit",
    kEventRow.list("me"));

}  // namespace

// An instant is not a range: from equal to to is refused as well.
Result<void> check_range(const EventRange& range) {
  if (range.to <= range.from) return std::unexpected(StoreError::invalid_input("EventRange.to must be > from"));
  return {};
}

Result<std::vector<Event>> list_events_raw(TenantScopedConn& conn, const std::optional<EventRange>& range) {
  if (!range) return from_app<StoreError>(conn.query_all(kAll, {}, event_from_row));
  VX_CHECK(check_range(*range));
  return from_app<StoreError>(conn.query_all(kRanged, {{":from", range->from}, {":to", range->to}}, event_from_row));
}

Result<EventListing> list_events(TenantScopedConn& conn, const EventRange& range) {
  return list_events_within(conn, range, kMaxListedOccurrences, kListingStepBudget);
}

Result<EventListing> list_events_within(TenantScopedConn& conn, const EventRange& range, std::size_t max,
                                        std::size_t budget_steps) {
  // This call also refuses an empty or reversed range, so nothing below has to test it again.
  VX_TRY(std::vector<Event> candidates, list_events_raw(conn, range));
  // The starts first, in candidate order then expansion order; each record is built once, in
  // its final place, and only for the occurrences answered.
  struct Slot {
    std::int64_t start;
    // An index into candidates, which must therefore not be reordered or resized before the
    // records are built.
    std::size_t event;
  };
  std::vector<Slot> slots;
  EventListing out;
  // Each series has a floor of the budget to itself: however costly the others, it is expanded.
  SeriesBudgets budgets(
      budget_steps, static_cast<std::size_t>(std::count_if(candidates.begin(), candidates.end(), [](const Event& e) {
        return e.recurrence_rule.has_value();
      })));
  // Series stopped by the step budget are counted apart from those cut short for another reason,
  // so that one warning covers them all.
  std::size_t cut_by_budget = 0;
  std::string first_cut_by_budget;
  // A moved occurrence is listed as its own row, in place of the one it stands in for.
  std::map<std::string, std::vector<std::int64_t>> moved;
  // The lookup of moved occurrences is spared when no candidate repeats.
  if (std::any_of(candidates.begin(), candidates.end(), [](const Event& e) { return e.recurrence_rule.has_value(); })) {
    VX_TRY(auto found, overridden_starts(conn));
    moved = std::move(found);
  }
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Event& e = candidates[i];
    StepBudget budget = budgets.next();
    auto starts = occurrence_starts(e, range.from, range.to, &budget);
    if (!starts) {
      spdlog::warn("skipping event with invalid RRULE: {} event_id={} rrule={}", starts.error().message, e.id,
                   e.recurrence_rule.value_or(""));
      continue;
    }
    if (starts->cut_short) {
      out.cut_short.push_back(e.id);
      // The post-increment compares the count before this series, so only the first id is kept for
      // the warning.
      if (budget.spent() && cut_by_budget++ == 0) first_cut_by_budget = e.id;
    }
    // The end iterator serves for a single event and for a series with no moved occurrence; the
    // loop then drops nothing.
    const auto stand_ins = e.recurrence_rule ? moved.find(e.id) : moved.end();
    for (std::int64_t s : starts->starts) {
      if (stand_ins != moved.end() &&
          std::find(stand_ins->second.begin(), stand_ins->second.end(), s) != stand_ins->second.end()) {
        continue;
      }
      slots.push_back({s, i});
    }
  }
  if (cut_by_budget > 0) {
    spdlog::warn("expand_recurring: the listing's budget of {} steps is spent; {} series cut short, first event_id={}",
                 budget_steps, cut_by_budget, first_cut_by_budget);
  }
  // Occurrences with equal starts keep the candidates' order, so the same data gives the same
  // listing, and the same cut below.
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.start < b.start; });
  // Counted before the cut: 5200 slots with a max of 5000 give a count of 5200, truncated set, and
  // 5000 records.
  out.occurrence_count = slots.size();
  out.truncated = slots.size() > max;
  if (out.truncated) slots.resize(max);
  out.occurrences.reserve(slots.size());
  for (const Slot& s : slots) {
    const Event& e = candidates[s.event];
    // Each occurrence lasts as long as its event: one stored from 1000 to 4600 and repeated at
    // 10000 ends at 13600. A row with a series_id counts as recurring even without a rule of its
    // own.
    out.occurrences.push_back(EventOccurrence{e, s.start, s.start + (e.ends_at - e.starts_at),
                                              e.recurrence_rule.has_value() || e.series_id.has_value(),
                                              occurrence_id(e, s.start)});
  }
  return out;
}

Result<std::vector<EventColor>> list_colors(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kColors, {}, kColorRow));
}

std::optional<std::string> build_fts_match_query(std::string_view typed) {
  const auto words = nuvra::search_words(typed);
  // Text made of punctuation alone may yield no word; the caller then answers no hits instead of
  // running an empty match.
  if (words.empty()) return std::nullopt;
  std::string q;
  for (const auto& w : words) {
    // The space between quoted prefixes is an implicit AND in FTS5: the words ab and cd give "ab"*
    // "cd"*.
    if (!q.empty()) q += ' ';
    // A word holds letters and digits only, so quoting it needs no escape.
    q += fmt::format("\"{}\"*", w);
  }
  return q;
}

Result<std::vector<EventSearchHit>> search_events(TenantScopedConn& conn, std::string_view typed) {
  return search_events_up_to(conn, typed, kSearchLimit);
}

Result<std::vector<EventSearchHit>> search_events_up_to(TenantScopedConn& conn, std::string_view typed,
                                                        std::int64_t limit) {
  const std::string_view trimmed = vx::trim_white_space(typed);
  if (trimmed.empty()) return std::vector<EventSearchHit>{};
  auto query = build_fts_match_query(trimmed);
  if (!query) return std::vector<EventSearchHit>{};
  // The limit is brought into range rather than refused: 0 becomes 1 and 500 becomes 50.
  return from_app<StoreError>(
      conn.query_all(kSearch, {{":query", *query}, {":limit", std::clamp<std::int64_t>(limit, 1, kSearchLimit)}},
                     [](const db::Row& r) -> Expected<EventSearchHit, AppError> {
                       VX_TRY(Event e, event_from_row(r));
                       // Columns count from zero, so the index just past the event's own columns
                       // is the rank that kSearch appends. With bm25 a lower value is a better
                       // match, hence the ascending order there.
                       return EventSearchHit{std::move(e), r.real(kEventRow.size())};
                     }));
}

}  // namespace vx::dayra
