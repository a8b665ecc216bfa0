#pragma once
// One calendar event: validation, id parsing, reading, creating, replacing, deleting and
// excluding occurrences. Every operation works on the caller's tenant connection; the ones that
// read and then write run in one write scope, so a concurrent change cannot slip in between.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "dayra/records.hpp"
#include "dayra/store/common.hpp"
#include "db/row_shape.hpp"
#include "db/sqlite.hpp"
#include "db/uuid.hpp"

namespace vx::dayra {

inline constexpr std::size_t kMaxTitleBytes = 1000;

// The times an event may hold: the years an iCalendar file can write (four digits, 0001 to 9999),
// so that every stored event can be exported and read back by other programs.
inline constexpr std::int64_t kMinEventMs = -62'135'596'800'000;  // 0001-01-01T00:00:00Z
inline constexpr std::int64_t kMaxEventMs = 253'402'300'799'999;  // 9999-12-31T23:59:59.999Z
// A reminder at most ten thousand years ahead, so that its trigger can be written in seconds.
inline constexpr std::int64_t kMaxReminderMinutes = 5'259'600'000;

// The ids are 16-byte blobs read as lower-case hex; a series id that is null or empty is none.
std::string event_id_hex(db::RowReader& r, int i);
std::optional<std::string> event_opt_id_hex(db::RowReader& r, int i);
std::optional<std::string> event_series_hex(db::RowReader& r, int i);
// The people of an invitation, kept as JSON text; a text that does not read is nobody.
std::vector<Attendee> event_attendees(db::RowReader& r, int i);
std::optional<Attendee> event_organizer(db::RowReader& r, int i);
bool event_flag(db::RowReader& r, int i);

// The columns every event read selects (`kEventRow.list()`, or `list("me")` in a join).
inline const auto kEventRow = db::row_shape<Event>(
    db::col("id", &Event::id, event_id_hex), db::col("title", &Event::title),
    db::col("description", &Event::description), db::col("location", &Event::location),
    db::col("starts_at", &Event::starts_at), db::col("ends_at", &Event::ends_at), db::col("all_day", &Event::all_day),
    db::col("color_id", &Event::color_id), db::col("recurrence_rule", &Event::recurrence_rule),
    db::col("recurrence_exceptions", &Event::recurrence_exceptions),
    db::col("reminder_minutes", &Event::reminder_minutes), db::col("metadata", &Event::metadata),
    db::col("korvan_action_id", &Event::korvan_action_id, event_opt_id_hex), db::col("created_at", &Event::created_at),
    db::col("updated_at", &Event::updated_at), db::col("color_hex", &Event::color_hex), db::col("tzid", &Event::tzid),
    db::col("source_uid", &Event::source_uid), db::col("series_id", &Event::series_id, event_series_hex),
    db::col("original_starts_at", &Event::original_starts_at),
    db::col("calendar_id", &Event::calendar_id, event_series_hex), db::col("floating", &Event::floating, event_flag),
    db::col("attendees", &Event::attendees, event_attendees), db::col("organizer", &Event::organizer, event_organizer),
    db::col("dav_state", &Event::dav_state));

// The first failing rule, as InvalidInput with the text the interface shows. An exception list
// must be a JSON array of integers ("recurrence_exceptions entries must be i64" otherwise); the
// start, the end and every exception within kMinEventMs..kMaxEventMs, the reminder at most
// kMaxReminderMinutes, each message giving the range.
Result<void> validate_event_input(const EventInput& input);

// 16 bytes from any UUID text form (or 32 hex digits); NotFound with the text as received.
Result<Uuid> parse_event_id(std::string_view id);

// The excluded starts, in stored order; a null or blank text is the empty list.
Result<std::vector<std::int64_t>> parse_recurrence_exceptions(const std::optional<std::string>& text);

Expected<Event, AppError> event_from_row(const db::Row& row);

// The live event of the tenant, or none.
Result<std::optional<Event>> get_event_by_blob(TenantScopedConn& conn, const Uuid& id);
Result<std::optional<Event>> get_event(TenantScopedConn& conn, std::string_view id);

// Validates, inserts with a new UUID v7, and answers the stored row.
Result<Event> create_event(TenantScopedConn& conn, const EventInput& input);
// Inserts an input already validated under `id` (the import's ids come from the file) and answers
// the stored row; Internal "created event vanished" when it cannot be read back.
Result<Event> insert_event(TenantScopedConn& conn, const Uuid& id, const EventInput& input);
// The same row written with the UID it came with from a file, not read back (an import of
// thousands of events answers counts, not rows).
Result<void> insert_event_row(TenantScopedConn& conn, const Uuid& id, const EventInput& input,
                              std::optional<std::string> source_uid);
// The whole row replaced by `input` (absent fields cleared); NotFound with the id as sent.
Result<Event> update_event(TenantScopedConn& conn, std::string_view id, const EventInput& input);
// A change made from one occurrence of a series (starting at `occurrence` in it):
// - ThisOnly: that occurrence alone takes the input's fields and times (a row of its own that
//   stands in for it; the input's rule is not used); on such a row already, the row is replaced.
// - ThisAndFuture: the series ends before that occurrence, and a new series starts with the input
//   (its rule, and what is left of a COUNT); the excluded starts and moved occurrences after the
//   cut go with it. From the first occurrence, the same as All.
// - All: the whole series takes the input; its times move by as much as the occurrence's did.
// Without an occurrence, or for a single event, every scope replaces the row as update_event.
Result<Event> update_event_scoped(TenantScopedConn& conn, std::string_view id, const EventInput& input, EditScope scope,
                                  std::optional<std::int64_t> occurrence);
// Soft delete. All: the series with its moved occurrences. ThisOnly: the occurrence at
// `occurrence` (excluded from the series; a moved one removed). ThisAndFuture: the series ends
// before it. On a moved occurrence's row, `occurrence` defaults to the start it stands in for.
Result<void> delete_event(TenantScopedConn& conn, std::string_view id, EditScope scope,
                          std::optional<std::int64_t> occurrence = std::nullopt);
// The moved occurrences of the tenant's live series: series id → the starts they stand in for.
Result<std::map<std::string, std::vector<std::int64_t>>> overridden_starts(TenantScopedConn& conn);
// Adds one start to the excluded list, kept sorted.
Result<Event> exclude_occurrence(TenantScopedConn& conn, std::string_view id, std::int64_t occurrence_starts_at);
// The server resource an event was read from (its href and ETag), the event then in step with it.
Result<void> set_event_resource(TenantScopedConn& conn, const Uuid& id, const std::optional<std::string>& href,
                                const std::optional<std::string>& etag);
// Whether a row holds the id, live or soft-deleted.
Result<bool> event_id_taken(TenantScopedConn& conn, const Uuid& id);
// Deletes the rows of a series' moved occurrences outright (the series' own row stays).
Result<void> drop_series_overrides(TenantScopedConn& conn, const Uuid& series);

}  // namespace vx::dayra
