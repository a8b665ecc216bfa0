/*
 * Answers the calendar's multi-row reads: events by window, the colour palette and full-text
 * search. For a window, SQL picks candidate rows, the recurrence code turns each into start times,
 * and these are sorted before the full records are built. Search turns typed text into a match
 * expression and lets SQL rank and limit the rows. Events are converted by event_from_row, so the
 * queries must select event_columns first.
 */
#include "dayra/operations/listing.hpp"

#include <algorithm>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/expected.hpp"
#include "base/text.hpp"
#include "dayra/operations/events.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "nuvra/nuvra.hpp"

namespace vx::dayra {

namespace {

// A single event is kept when it overlaps the window: for 1000 to 2000, one running 500 to 1000 is
// out and one running 1999 to 3000 is in. A series only has to start before the end, because its
// ends_at is that of the first occurrence and says nothing about later ones.
const std::string kRanged = fmt::format(
    "SELECT {} FROM dayra_events WHERE tenant_id = :tenant AND deleted_at IS NULL AND "
    "((recurrence_rule IS NULL AND starts_at < :to AND ends_at > :from) OR "
    "(recurrence_rule IS NOT NULL AND starts_at < :to)) ORDER BY starts_at ASC",
    event_columns());
const std::string kAll =
    fmt::format("SELECT {} FROM dayra_events WHERE tenant_id = :tenant AND deleted_at IS NULL ORDER BY starts_at ASC",
                event_columns());

constexpr std::string_view kColors =
    "SELECT id, name, hex_clair, hex_sombre, hex_nuit FROM dayra_event_colors ORDER BY id ASC";

// The tenant and the soft delete are filtered by the join, before the limit.
const std::string kSearch = fmt::format(
    "SELECT {}, bm25(dayra_events_fts) AS rank FROM dayra_events_fts "
    "JOIN dayra_events me ON me.rowid = dayra_events_fts.rowid "
    "WHERE dayra_events_fts MATCH :query AND me.tenant_id = :tenant AND me.deleted_at IS NULL "
    "ORDER BY rank ASC LIMIT {}",
    event_columns("me."), kSearchLimit);

}  // namespace

// An empty window is refused as well as a reversed one: from 1000 to 1000 is InvalidInput.
Result<void> check_range(const EventRange& range) {
  if (range.to <= range.from) return std::unexpected(StoreError::invalid_input("EventRange.to must be > from"));
  return {};
}

// Series come back as single unexpanded rows. With a range they are candidates only, and may have
// no occurrence in it.
Result<std::vector<Event>> list_events_raw(TenantScopedConn& conn, const std::optional<EventRange>& range) {
  if (!range) return to_store(conn.query_all(kAll, {}, event_from_row));
  VX_CHECK(check_range(*range));
  return to_store(conn.query_all(kRanged, {{":from", range->from}, {":to", range->to}}, event_from_row));
}

Result<std::vector<EventOccurrence>> list_events(TenantScopedConn& conn, const EventRange& range) {
  VX_TRY(std::vector<Event> candidates, list_events_raw(conn, range));
  // The starts first, in candidate order then expansion order; each record is built once, in
  // its final place.
  struct Slot {
    std::int64_t start;
    // Index into candidates, which must not be reordered or resized while slots are in use.
    std::size_t event;
  };
  std::vector<Slot> slots;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const Event& e = candidates[i];
    auto starts = occurrence_starts(e, range.from, range.to);
    // One rule that cannot be expanded costs only its own event: it is logged and left out, and
    // the listing goes on.
    if (!starts) {
      spdlog::warn("skipping event with invalid RRULE: {} event_id={} rrule={}", starts.error().message, e.id,
                   e.recurrence_rule.value_or(""));
      continue;
    }
    for (std::int64_t s : *starts) slots.push_back({s, i});
  }
  // Stable, so occurrences with the same start keep candidate order, the event with the earlier
  // starts_at first.
  std::stable_sort(slots.begin(), slots.end(), [](const Slot& a, const Slot& b) { return a.start < b.start; });
  std::vector<EventOccurrence> out;
  out.reserve(slots.size());
  for (const Slot& s : slots) {
    const Event& e = candidates[s.event];
    // Each occurrence keeps the length of the event: one stored as 1000 to 4000 with an occurrence
    // at 10000 ends at 13000.
    out.push_back(EventOccurrence{e, s.start, s.start + (e.ends_at - e.starts_at), e.recurrence_rule.has_value(),
                                  occurrence_id(e, s.start)});
  }
  return out;
}

Result<std::vector<EventColor>> list_colors(TenantScopedConn& conn) {
  return to_store(conn.query_all(kColors, {}, [](const db::Row& r) {
    return db::read_row(r, &EventColor::id, &EventColor::name, &EventColor::hex_clair, &EventColor::hex_sombre,
                        &EventColor::hex_nuit);
  }));
}

// Each word becomes a quoted prefix term, and FTS5 requires all terms set side by side: the words
// lun and mar give "lun"* "mar"*, which matches a row with words beginning with both.
std::optional<std::string> build_fts_match_query(std::string_view typed) {
  const auto words = nuvra::search_words(typed);
  if (words.empty()) return std::nullopt;
  std::string q;
  for (const auto& w : words) {
    if (!q.empty()) q += ' ';
    // A word holds letters and digits only, so quoting it needs no escape.
    q += fmt::format("\"{}\"*", w);
  }
  return q;
}

Result<std::vector<EventSearchHit>> search_events(TenantScopedConn& conn, std::string_view typed) {
  const std::string_view trimmed = vx::trim_white_space(typed);
  if (trimmed.empty()) return std::vector<EventSearchHit>{};
  auto query = build_fts_match_query(trimmed);
  // Text without a single word, such as punctuation alone, has nothing to match, so the answer is
  // empty and no query runs.
  if (!query) return std::vector<EventSearchHit>{};
  return to_store(
      conn.query_all(kSearch, {{":query", *query}}, [](const db::Row& r) -> Expected<EventSearchHit, AppError> {
        VX_TRY(Event e, event_from_row(r));
        // The rank follows the sixteen event columns, 0 to 15, so its position moves if
        // event_columns grows.
        return EventSearchHit{std::move(e), r.real(16)};
      }));
}

}  // namespace vx::dayra
