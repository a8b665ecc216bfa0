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
  friend bool operator==(const Event&, const Event&) = default;
};
template <>
struct RecordSchema<Event> {
  static constexpr std::string_view name = "Event";
  static constexpr auto fields = std::make_tuple(
      field("id", &Event::id), field("title", &Event::title), field("description", &Event::description),
      field("location", &Event::location), field("starts_at", &Event::starts_at), field("ends_at", &Event::ends_at),
      field("all_day", &Event::all_day), field("color_id", &Event::color_id), field("color_hex", &Event::color_hex),
      field("recurrence_rule", &Event::recurrence_rule), field("recurrence_exceptions", &Event::recurrence_exceptions),
      field("reminder_minutes", &Event::reminder_minutes), field("metadata", &Event::metadata),
      field("korvan_action_id", &Event::korvan_action_id), field("created_at", &Event::created_at),
      field("updated_at", &Event::updated_at));
};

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
  friend bool operator==(const EventInput&, const EventInput&) = default;
};
template <>
struct RecordSchema<EventInput> {
  static constexpr std::string_view name = "EventInput";
  static constexpr auto fields = std::make_tuple(
      field("title", &EventInput::title), opt("description", &EventInput::description),
      opt("location", &EventInput::location), field("starts_at", &EventInput::starts_at),
      field("ends_at", &EventInput::ends_at), opt("all_day", &EventInput::all_day),
      opt("color_id", &EventInput::color_id), opt("color_hex", &EventInput::color_hex),
      opt("recurrence_rule", &EventInput::recurrence_rule),
      opt("recurrence_exceptions", &EventInput::recurrence_exceptions),
      opt("reminder_minutes", &EventInput::reminder_minutes), opt("metadata", &EventInput::metadata));
};

// A listing window: from included, to excluded.
struct EventRange {
  std::int64_t from = 0;
  std::int64_t to = 0;
  friend bool operator==(const EventRange&, const EventRange&) = default;
};
template <>
struct RecordSchema<EventRange> {
  static constexpr std::string_view name = "EventRange";
  static constexpr auto fields = std::make_tuple(field("from", &EventRange::from), field("to", &EventRange::to));
};

// event keeps the series' own times; occurrence_id is "{event id}@{occurrence_starts_at}".
struct EventOccurrence {
  Event event;
  std::int64_t occurrence_starts_at = 0;
  std::int64_t occurrence_ends_at = 0;
  bool is_recurring = false;
  std::string occurrence_id;
  friend bool operator==(const EventOccurrence&, const EventOccurrence&) = default;
};
template <>
struct RecordSchema<EventOccurrence> {
  static constexpr std::string_view name = "EventOccurrence";
  static constexpr auto fields = std::make_tuple(
      field("event", &EventOccurrence::event), field("occurrence_starts_at", &EventOccurrence::occurrence_starts_at),
      field("occurrence_ends_at", &EventOccurrence::occurrence_ends_at),
      field("is_recurring", &EventOccurrence::is_recurring), field("occurrence_id", &EventOccurrence::occurrence_id));
};

struct EventColor {
  std::int64_t id = 0;
  std::string name;
  std::string hex_clair;
  std::string hex_sombre;
  std::string hex_nuit;
  friend bool operator==(const EventColor&, const EventColor&) = default;
};
template <>
struct RecordSchema<EventColor> {
  static constexpr std::string_view name = "EventColor";
  static constexpr auto fields =
      std::make_tuple(field("id", &EventColor::id), field("name", &EventColor::name),
                      field("hex_clair", &EventColor::hex_clair), field("hex_sombre", &EventColor::hex_sombre),
                      field("hex_nuit", &EventColor::hex_nuit));
};

// rank: the full-text score, lower is better; a non-finite score is written as null.
struct EventSearchHit {
  Event event;
  double rank = 0;
  friend bool operator==(const EventSearchHit&, const EventSearchHit&) = default;
};
template <>
struct RecordSchema<EventSearchHit> {
  static constexpr std::string_view name = "EventSearchHit";
  static constexpr auto fields =
      std::make_tuple(field("event", &EventSearchHit::event), field("rank", &EventSearchHit::rank));
};

struct IcalImportConflict {
  std::string uid;
  std::string existing_title;
  std::string incoming_title;
  friend bool operator==(const IcalImportConflict&, const IcalImportConflict&) = default;
};
template <>
struct RecordSchema<IcalImportConflict> {
  static constexpr std::string_view name = "IcalImportConflict";
  static constexpr auto fields = std::make_tuple(field("uid", &IcalImportConflict::uid),
                                                 field("existing_title", &IcalImportConflict::existing_title),
                                                 field("incoming_title", &IcalImportConflict::incoming_title));
};

struct IcalImportError {
  std::optional<std::string> uid;
  std::optional<std::string> summary;
  std::string message;
  friend bool operator==(const IcalImportError&, const IcalImportError&) = default;
};
template <>
struct RecordSchema<IcalImportError> {
  static constexpr std::string_view name = "IcalImportError";
  static constexpr auto fields = std::make_tuple(field("uid", &IcalImportError::uid),
                                                 field("summary", &IcalImportError::summary),
                                                 field("message", &IcalImportError::message));
};

struct IcalImportReport {
  std::uint64_t count_imported = 0;
  std::uint64_t count_conflicts = 0;
  std::uint64_t count_errors = 0;
  std::vector<IcalImportConflict> conflicts;
  std::vector<IcalImportError> errors;
  friend bool operator==(const IcalImportReport&, const IcalImportReport&) = default;
};
template <>
struct RecordSchema<IcalImportReport> {
  static constexpr std::string_view name = "IcalImportReport";
  static constexpr auto fields = std::make_tuple(
      field("count_imported", &IcalImportReport::count_imported),
      field("count_conflicts", &IcalImportReport::count_conflicts),
      field("count_errors", &IcalImportReport::count_errors), field("conflicts", &IcalImportReport::conflicts),
      field("errors", &IcalImportReport::errors));
};

struct IcalExportReport {
  std::uint64_t count_exported = 0;
  std::uint64_t file_size_bytes = 0;
  std::string file_path;
  friend bool operator==(const IcalExportReport&, const IcalExportReport&) = default;
};
template <>
struct RecordSchema<IcalExportReport> {
  static constexpr std::string_view name = "IcalExportReport";
  static constexpr auto fields = std::make_tuple(field("count_exported", &IcalExportReport::count_exported),
                                                 field("file_size_bytes", &IcalExportReport::file_size_bytes),
                                                 field("file_path", &IcalExportReport::file_path));
};

// Payload of the "dayra:reminder:fired" event.
struct ReminderFired {
  std::string event_id;
  std::int64_t occurrence_starts_at = 0;
  std::string title;
  std::int64_t reminder_minutes = 0;
  friend bool operator==(const ReminderFired&, const ReminderFired&) = default;
};
template <>
struct RecordSchema<ReminderFired> {
  static constexpr std::string_view name = "ReminderFired";
  static constexpr auto fields = std::make_tuple(
      field("event_id", &ReminderFired::event_id), field("occurrence_starts_at", &ReminderFired::occurrence_starts_at),
      field("title", &ReminderFired::title), field("reminder_minutes", &ReminderFired::reminder_minutes));
};

}  // namespace vx
