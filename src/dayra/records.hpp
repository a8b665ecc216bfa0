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

// One person of an invitation, as its ATTENDEE or ORGANIZER line says: the calendar address
// ("mailto:…"), the common name, the role (REQ-PARTICIPANT, OPT-PARTICIPANT, CHAIR,
// NON-PARTICIPANT), the participation status (NEEDS-ACTION, ACCEPTED, DECLINED, TENTATIVE,
// DELEGATED) and whether an answer is asked.
struct Attendee {
  std::string address;
  std::optional<std::string> name;
  std::optional<std::string> role;
  std::optional<std::string> partstat;
  std::optional<bool> rsvp;
  friend bool operator==(const Attendee&, const Attendee&) = default;
};
VX_RECORD_SCHEMA(Attendee, address, name, role, partstat, rsvp);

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
  // The calendar it belongs to (none: the local calendar).
  std::optional<std::string> calendar_id{};
  // Its times are the user's wall-clock times (an iCalendar floating time): tzid is the zone they
  // are read in now, and follows the user's.
  bool floating = false;
  std::vector<Attendee> attendees{};
  std::optional<Attendee> organizer{};
  // "dirty" while a change waits to be sent to its CalDAV server.
  std::optional<std::string> dav_state{};
  friend bool operator==(const Event&, const Event&) = default;
};
VX_RECORD_SCHEMA(Event, id, title, description, location, starts_at, ends_at, all_day, color_id, color_hex,
                 recurrence_rule, recurrence_exceptions, reminder_minutes, metadata, korvan_action_id, created_at,
                 updated_at, tzid, source_uid, series_id, original_starts_at, calendar_id, floating, attendees,
                 organizer, dav_state);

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
  // Where a new event goes (none: the local calendar); an update leaves it where it is.
  std::optional<std::string> calendar_id{};
  // None: a new event is not floating, an update keeps what the event was.
  std::optional<bool> floating{};
  // None: a new event has nobody, an update keeps its people; given: the attendees and the
  // organizer both replaced.
  std::optional<std::vector<Attendee>> attendees{};
  std::optional<Attendee> organizer{};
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
                      opt("tzid", &EventInput::tzid), opt("calendar_id", &EventInput::calendar_id),
                      opt("floating", &EventInput::floating), opt("attendees", &EventInput::attendees),
                      opt("organizer", &EventInput::organizer));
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

// ---- calendars on servers ------------------------------------------------------------------

// A calendar beside the local one: a subscription ("subscription": a published file, read only)
// or a calendar of a CalDAV account ("caldav"). last_error says why the last refresh or sync
// failed (the events stay those of the last good one).
struct Calendar {
  std::string id;
  std::string kind;
  std::string name;
  std::optional<std::string> color_hex;
  std::string url;
  std::optional<std::string> account_id;
  std::int64_t refresh_minutes = 360;
  bool reminders = false;
  bool enabled = true;
  bool read_only = false;
  std::string components;  // "VEVENT" or "VEVENT,VTODO"
  std::optional<std::int64_t> last_refresh_at;
  std::optional<std::int64_t> last_success_at;
  std::optional<std::string> last_error;
  std::uint64_t event_count = 0;
  friend bool operator==(const Calendar&, const Calendar&) = default;
};
VX_RECORD_SCHEMA(Calendar, id, kind, name, color_hex, url, account_id, refresh_minutes, reminders, enabled, read_only,
                 components, last_refresh_at, last_success_at, last_error, event_count);

// A published calendar to subscribe to: its https:// or webcal:// address; the name, colour,
// refresh period (minutes, at least 5) and reminders default to the file's name, blue, six hours
// and none.
struct SubscriptionInput {
  std::string url;
  std::optional<std::string> name;
  std::optional<std::string> color_hex;
  std::optional<std::int64_t> refresh_minutes;
  std::optional<bool> reminders;
  friend bool operator==(const SubscriptionInput&, const SubscriptionInput&) = default;
};
template <>
struct RecordSchema<SubscriptionInput> {
  static constexpr std::string_view name = "SubscriptionInput";
  static constexpr auto fields = std::make_tuple(
      field("url", &SubscriptionInput::url), opt("name", &SubscriptionInput::name),
      opt("color_hex", &SubscriptionInput::color_hex), opt("refresh_minutes", &SubscriptionInput::refresh_minutes),
      opt("reminders", &SubscriptionInput::reminders));
};

// What changes of a calendar; absent keeps.
struct CalendarPatch {
  std::optional<std::string> name;
  std::optional<std::string> color_hex;
  std::optional<std::int64_t> refresh_minutes;
  std::optional<bool> reminders;
  std::optional<bool> enabled;
  friend bool operator==(const CalendarPatch&, const CalendarPatch&) = default;
};
template <>
struct RecordSchema<CalendarPatch> {
  static constexpr std::string_view name = "CalendarPatch";
  static constexpr auto fields =
      std::make_tuple(opt("name", &CalendarPatch::name), opt("color_hex", &CalendarPatch::color_hex),
                      opt("refresh_minutes", &CalendarPatch::refresh_minutes),
                      opt("reminders", &CalendarPatch::reminders), opt("enabled", &CalendarPatch::enabled));
};

// One refresh of a subscription: not_modified when the server said nothing changed (nothing was
// read), otherwise the events now in it; error when it failed (the former events kept).
struct RefreshReport {
  std::string calendar_id;
  bool not_modified = false;
  std::uint64_t events = 0;
  std::optional<std::string> error;
  friend bool operator==(const RefreshReport&, const RefreshReport&) = default;
};
VX_RECORD_SCHEMA(RefreshReport, calendar_id, not_modified, events, error);

// A CalDAV account: the server, the user, what discovery found. Its password is in the system's
// credential store.
struct DavAccount {
  std::string id;
  std::string server_url;
  std::string username;
  std::string display_name;
  std::optional<std::string> principal_url;
  std::optional<std::string> home_set_url;
  std::vector<std::string> user_addresses;
  std::int64_t sync_minutes = 15;
  std::optional<std::int64_t> last_sync_at;
  std::optional<std::string> last_error;
  friend bool operator==(const DavAccount&, const DavAccount&) = default;
};
VX_RECORD_SCHEMA(DavAccount, id, server_url, username, display_name, principal_url, home_set_url, user_addresses,
                 sync_minutes, last_sync_at, last_error);

struct DavAccountInput {
  std::string server_url;
  std::string username;
  std::string password;
  std::optional<std::string> display_name;
  std::optional<std::int64_t> sync_minutes;
  friend bool operator==(const DavAccountInput&, const DavAccountInput&) = default;
};
template <>
struct RecordSchema<DavAccountInput> {
  static constexpr std::string_view name = "DavAccountInput";
  static constexpr auto fields = std::make_tuple(
      field("server_url", &DavAccountInput::server_url), field("username", &DavAccountInput::username),
      field("password", &DavAccountInput::password), opt("display_name", &DavAccountInput::display_name),
      opt("sync_minutes", &DavAccountInput::sync_minutes));
};

// A calendar the server holds for the account; chosen when it is synchronised here.
struct RemoteCalendar {
  std::string url;
  std::string name;
  std::optional<std::string> color_hex;
  std::string components;
  bool chosen = false;
  friend bool operator==(const RemoteCalendar&, const RemoteCalendar&) = default;
};
VX_RECORD_SCHEMA(RemoteCalendar, url, name, color_hex, components, chosen);

// The answer to adding an account: the account and the calendars found on the server.
struct DavAccountAdded {
  DavAccount account;
  std::vector<RemoteCalendar> calendars;
  friend bool operator==(const DavAccountAdded&, const DavAccountAdded&) = default;
};
VX_RECORD_SCHEMA(DavAccountAdded, account, calendars);

// One sync of an account: what came from the server, what went to it, the conflicts it found and
// the calendars it could not reach (each with why).
struct SyncReport {
  std::string account_id;
  std::uint64_t received = 0;
  std::uint64_t sent = 0;
  std::uint64_t deleted_here = 0;
  std::uint64_t deleted_there = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> errors;
  friend bool operator==(const SyncReport&, const SyncReport&) = default;
};
VX_RECORD_SCHEMA(SyncReport, account_id, received, sent, deleted_here, deleted_there, conflicts, errors);

// A change made on both sides: the server's version is the event's; the local one is kept here.
struct SyncConflict {
  std::string id;
  std::string calendar_id;
  std::optional<std::string> event_id;
  std::string title;
  std::int64_t created_at = 0;
  friend bool operator==(const SyncConflict&, const SyncConflict&) = default;
};
VX_RECORD_SCHEMA(SyncConflict, id, calendar_id, event_id, title, created_at);

// The payload of "dayra:sync:progress": the calendar being synchronised, the phase ("list",
// "receive", "send"), how far.
struct SyncProgress {
  std::string account_id;
  std::string calendar_id;
  std::string phase;
  std::int64_t done = 0;
  std::int64_t total = 0;
  friend bool operator==(const SyncProgress&, const SyncProgress&) = default;
};
VX_RECORD_SCHEMA(SyncProgress, account_id, calendar_id, phase, done, total);

// The zone floating times are read in: the one chosen (none: the system's) and the one in force.
struct TimeZoneSetting {
  std::optional<std::string> chosen;
  std::string zone;
  friend bool operator==(const TimeZoneSetting&, const TimeZoneSetting&) = default;
};
VX_RECORD_SCHEMA(TimeZoneSetting, chosen, zone);

// The records above, compiled once in records.cpp.
// clang-format off: one X(...) list, laid out by hand
#define VX_DAYRA_RECORDS(X) X(Attendee) X(Event) X(EventInput) X(EventRange) X(EventOccurrence) X(EventListing) X(EventColor) \
   X(EventSearchHit) X(IcalImportConflict) X(IcalImportError) X(IcalImportReport) X(IcalExportReport) \
   X(ReminderFired) X(Calendar) X(SubscriptionInput) X(CalendarPatch) X(RefreshReport) X(DavAccount) \
   X(DavAccountInput) X(RemoteCalendar) X(DavAccountAdded) X(SyncReport) X(SyncConflict) X(SyncProgress) \
   X(TimeZoneSetting)
// clang-format on
VX_DAYRA_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
