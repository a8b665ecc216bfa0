#pragma once
// The iCalendar import: every VEVENT of a file becomes an event of the tenant under an id derived
// from its UID, which the event keeps: importing the same file again updates it. A row of that id
// that came otherwise is a conflict, left untouched. A VEVENT with RECURRENCE-ID moves, changes
// or cancels one occurrence of its series; a VTODO becomes a task. Times with a TZID are read in
// that zone (IANA, Windows, or the file's own VTIMEZONE), and a series keeps it to repeat in. One
// bad component never stops the others; each is reported in file order.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/store/common.hpp"
#include "db/errors.hpp"

namespace vx::dayra {

// The events created are counted, not kept: an import of a million events holds none of them.
struct ImportOutcome {
  std::uint64_t created = 0;
  std::uint64_t updated = 0;  // events a former import of the same file made
  std::uint64_t tasks_created = 0;
  std::uint64_t tasks_updated = 0;
  std::vector<IcalImportConflict> conflicts;
  std::vector<IcalImportError> errors;
  std::vector<std::string> placed;  // the ids of the events (series) created or brought up to date
};

// Where a calendar's import goes (a subscription's file, a CalDAV resource): its events into that
// calendar, under ids of their own there (derived from the calendar and the UID, so one UID in
// two calendars is two events), with the resource they came from; a series brought up to date
// loses the moved occurrences it had, the file's taking their place. Without reminders, the
// events' alarms are not kept.
struct ImportTarget {
  std::string calendar_id;
  std::optional<std::string> href;
  std::optional<std::string> etag;
  bool reminders = true;
};

// "Session required", "Database error: …", "Invalid input: …", "Event not found: …",
// "Internal error: …".
std::string store_error_display(const StoreError& e);

// 32 lower-case hex digits: the UID itself when it is one (with or without hyphens), otherwise
// "00000000" and the first 12 bytes of BLAKE3 of the trimmed UID.
std::string event_id_from_uid(std::string_view uid);

// "YYYYMMDD" (00:00 UTC) or "YYYYMMDDTHHMMSSZ"; anything else gives none.
std::optional<std::int64_t> parse_exdate_value(std::string_view value);
std::string exdates_to_json(const std::vector<std::int64_t>& values);

// Minutes before the start of a negative duration ("-PT15M" 15, "-P1DT2H" 1560), or of an
// unsigned zero duration ("P0D", "PT0S", "+PT0S"): 0. Anything else gives none.
std::optional<std::int64_t> trigger_minutes(std::string_view value);

// A DATE-TIME value of DTSTART/DTEND ("YYYYMMDDTHHMMSS", with "Z" or with a TZID: an IANA or a
// Windows zone name) in UTC epoch ms. An unknown TZID warns and reads the wall time as UTC; a wall
// time the zone skips reads with the offset before the gap, one it repeats as the first.
Result<std::int64_t> ical_time_to_utc(std::string_view value, const std::optional<std::string>& tzid);

Result<bool> event_exists(TenantScopedConn& conn, std::string_view id);
Result<Event> insert_event_with_id(TenantScopedConn& conn, std::string_view id, const EventInput& input);

// `text` is the file's UTF-8 text (one leading byte-order mark is skipped). A text the reader
// refuses is InvalidInput "invalid iCalendar: …" and nothing is imported.
Result<ImportOutcome> import_ical(TenantScopedConn& conn, std::string_view text);
// The same for a text already unfolded (ical::Unfolded), which is never unfolded twice.
Result<ImportOutcome> import_unfolded(TenantScopedConn& conn, std::string_view unfolded,
                                      const ImportTarget* target = nullptr);
// The id an event of that UID has in that calendar (none: the local calendar).
std::string event_id_in(const std::optional<std::string>& calendar_id, std::string_view uid);

}  // namespace vx::dayra
