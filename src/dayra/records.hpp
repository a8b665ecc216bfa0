#pragma once
// Records of the calendar: events, their occurrences, colours, search hits, the iCalendar
// import and export reports, the reminder payload, and the event arguments.

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/records.hpp"

namespace vx {

enum class EditScope { ThisOnly, ThisAndFuture, All };
template <>
struct EnumTexts<EditScope> {
  static constexpr std::array<std::string_view, 3> texts{"this_only", "this_and_future", "all"};
};

// recurrence_exceptions and metadata are JSON texts carried as strings, never nested values.
struct Event {
  std::string id;
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  bool all_day = false;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::optional<std::string> recurrence_rule;
  std::optional<std::string> recurrence_exceptions;
  std::optional<std::int64_t> reminder_minutes;
  std::optional<std::string> metadata;
  std::optional<std::string> korvan_action_id;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  // The IANA zone whose wall clock the series repeats in; none: UTC.
  std::optional<std::string> tzid;
  // The UID of the file the event came from, written back by the export.
  std::optional<std::string> source_uid;
  // Set on one moved or changed occurrence of a series: the series' id and the start the
  // occurrence has in it. The row stands in for that occurrence.
  std::optional<std::string> series_id;
  std::optional<std::int64_t> original_starts_at;
  friend bool operator==(const Event&, const Event&) = default;
};
VX_RECORD_SCHEMA(Event, id, title, description, location, starts_at, ends_at, all_day, color_id, color_hex,
                 recurrence_rule, recurrence_exceptions, reminder_minutes, metadata, korvan_action_id, created_at,
                 updated_at, tzid, source_uid, series_id, original_starts_at);

// The argument of a create, and the whole event that an update puts in place.
struct EventInput {
  std::string title;
  std::optional<std::string> description;
  std::optional<std::string> location;
  std::int64_t starts_at = 0;
  std::int64_t ends_at = 0;
  bool all_day = false;
  std::optional<std::int64_t> color_id;
  std::optional<std::string> color_hex;
  std::optional<std::string> recurrence_rule;
  std::optional<std::string> recurrence_exceptions;
  std::optional<std::int64_t> reminder_minutes;
  std::optional<std::string> metadata;
  // An IANA zone name; none: the event repeats in UTC.
  std::optional<std::string> tzid;
  friend bool operator==(const EventInput&, const EventInput&) = default;
};
template <>
struct RecordSchema<EventInput> {
  static constexpr std::string_view name = "EventInput";
  static constexpr auto fields =
      std::make_tuple(field("title", &EventInput::title), opt("description", &EventInput::description),
                      opt("location", &EventInput::location), field("starts_at", &EventInput::starts_at),
                      field("ends_at", &EventInput::ends_at), opt("all_day", &EventInput::all_day),
                      opt("color_id", &EventInput::color_id), opt("color_hex", &EventInput::color_hex),
                      opt("recurrence_rule", &EventInput::recurrence_rule),
                      opt("recurrence_exceptions", &EventInput::recurrence_exceptions),
                      opt("reminder_minutes", &EventInput::reminder_minutes), opt("metadata", &EventInput::metadata),
                      opt("tzid", &EventInput::tzid));
};

// A listing window: from included, to excluded.
struct EventRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const EventRange&, const EventRange&) = default;
};
VX_RECORD_SCHEMA(EventRange, from, to);
// [from, to] and nothing else: [1, 2, 3] is refused like [1].
template <>
struct ExactArrayLength<EventRange> : std::true_type {};

// event keeps the series' own times; occurrence_id is "{event id}@{occurrence_starts_at}".
struct EventOccurrence {
  Event event;
  std::int64_t occurrence_starts_at = 0;
  std::int64_t occurrence_ends_at = 0;
  bool is_recurring = false;
  std::string occurrence_id;
  friend bool operator==(const EventOccurrence&, const EventOccurrence&) = default;
};
VX_RECORD_SCHEMA(EventOccurrence, event, occurrence_starts_at, occurrence_ends_at, is_recurring, occurrence_id);

// One listing's answer: its first occurrences by start, at most the listing's maximum;
// occurrence_count counts every one found and truncated says some were left out. cut_short names
// the series whose expansion stopped early (its maximum per series, or the listing's shared step
// budget): their occurrences in the window may be more than those given.
struct EventListing {
  std::vector<EventOccurrence> occurrences;
  std::uint64_t occurrence_count = 0;
  bool truncated = false;
  std::vector<std::string> cut_short;
  friend bool operator==(const EventListing&, const EventListing&) = default;
};
VX_RECORD_SCHEMA(EventListing, occurrences, occurrence_count, truncated, cut_short);

struct EventColor {
  std::int64_t id = 0;
  std::string name;
  std::string hex_clair;
  std::string hex_sombre;
  std::string hex_nuit;
  friend bool operator==(const EventColor&, const EventColor&) = default;
};
VX_RECORD_SCHEMA(EventColor, id, name, hex_clair, hex_sombre, hex_nuit);

// rank: the full-text score, lower is better; a non-finite score is written as null.
struct EventSearchHit {
  Event event;
  double rank = 0;
  friend bool operator==(const EventSearchHit&, const EventSearchHit&) = default;
};
VX_RECORD_SCHEMA(EventSearchHit, event, rank);

struct IcalImportConflict {
  std::string uid;
  std::string existing_title;
  std::string incoming_title;
  friend bool operator==(const IcalImportConflict&, const IcalImportConflict&) = default;
};
VX_RECORD_SCHEMA(IcalImportConflict, uid, existing_title, incoming_title);

struct IcalImportError {
  std::optional<std::string> uid;
  std::optional<std::string> summary;
  std::string message;
  friend bool operator==(const IcalImportError&, const IcalImportError&) = default;
};
VX_RECORD_SCHEMA(IcalImportError, uid, summary, message);

// count_imported: events and occurrences added; count_updated: those a former import of the
// same file had made, brought up to date; the tasks (VTODO) alike.
struct IcalImportReport {
  std::uint64_t count_imported = 0;
  std::uint64_t count_conflicts = 0;
  std::uint64_t count_errors = 0;
  std::vector<IcalImportConflict> conflicts;
  std::vector<IcalImportError> errors;
  std::uint64_t count_updated = 0;
  std::uint64_t count_tasks_imported = 0;
  std::uint64_t count_tasks_updated = 0;
  friend bool operator==(const IcalImportReport&, const IcalImportReport&) = default;
};
VX_RECORD_SCHEMA(IcalImportReport, count_imported, count_conflicts, count_errors, conflicts, errors, count_updated,
                 count_tasks_imported, count_tasks_updated);

struct IcalExportReport {
  std::uint64_t count_exported = 0;
  std::uint64_t file_size_bytes = 0;
  std::string file_path;
  friend bool operator==(const IcalExportReport&, const IcalExportReport&) = default;
};
VX_RECORD_SCHEMA(IcalExportReport, count_exported, file_size_bytes, file_path);

// Payload of the "dayra:reminder:fired" event.
struct ReminderFired {
  std::string event_id;
  std::int64_t occurrence_starts_at = 0;
  std::string title;
  std::int64_t reminder_minutes = 0;
  friend bool operator==(const ReminderFired&, const ReminderFired&) = default;
};
VX_RECORD_SCHEMA(ReminderFired, event_id, occurrence_starts_at, title, reminder_minutes);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_DAYRA_RECORDS(X) X(Event) X(EventInput) X(EventRange) X(EventOccurrence) X(EventListing) X(EventColor) \
   X(EventSearchHit) X(IcalImportConflict) X(IcalImportError) X(IcalImportReport) X(IcalExportReport) \
   X(ReminderFired)
// clang-format on
VX_DAYRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
