/*
 * Stores calendar events in dayra_events and edits or deletes them, including repeating series and
 * the single occurrences moved out of them. A moved occurrence is a row of its own that points at
 * its series through series_id and names the instant it replaces in original_starts_at. Input is
 * validated first, turned into bound parameters, written, then read back so that the caller gets
 * the stored row. Scoped edits and deletions resolve the series first, then choose between one
 * occurrence, the occurrences from one on, or the whole series, all inside one write scope.
 * Deleting an event only sets deleted_at, and the ordinary reads and updates skip such rows.
 */
#include "dayra/store/events.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "dayra/recurrence/expand_event.hpp"
#include "dayra/recurrence/utc_time.hpp"
#include "dayra/recurrence/zone.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/write_scope.hpp"

namespace vx::dayra {

namespace {

// The column list comes from the same kEventRow that event_from_row reads with, so the order
// selected and the order read stay in step. A soft-deleted row is not found by it.
const std::string kSelectEvent = fmt::format(
    "SELECT {} FROM dayra_events WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL", kEventRow.list());

// Used for plain events and for moved occurrences alike, so the caller has to bind series_id and
// original_starts_at in both cases, as NULL for a plain event. An unset :floating is stored as 0
// here, while the update keeps the stored value.
constexpr std::string_view kInsertEvent =
    "INSERT INTO dayra_events (id, tenant_id, title, description, location, starts_at, ends_at, all_day, color_id, "
    "color_hex, recurrence_rule, recurrence_exceptions, reminder_minutes, metadata, tzid, source_uid, series_id, "
    "original_starts_at, created_at, updated_at, device_id, calendar_id, floating, attendees, organizer) "
    "VALUES (:id, :tenant, :title, :description, :location, :starts_at, :ends_at, :all_day, :color_id, :color_hex, "
    ":recurrence_rule, :recurrence_exceptions, :reminder_minutes, :metadata, :tzid, :source_uid, :series_id, "
    ":original_starts_at, :now, :now, :dev, :calendar_id, COALESCE(:floating, 0), :attendees, :organizer)";

// Leaves calendar_id, source_uid, series_id and original_starts_at alone, so a moved occurrence
// stays tied to its series and its instant when edited. An unset :floating keeps the stored flag.
// Attendees and organizer change together, and only when :people is 1, so an input without
// attendees does not wipe them.
constexpr std::string_view kUpdateEvent =
    "UPDATE dayra_events SET title = :title, description = :description, location = :location, "
    "starts_at = :starts_at, ends_at = :ends_at, all_day = :all_day, color_id = :color_id, color_hex = :color_hex, "
    "recurrence_rule = :recurrence_rule, recurrence_exceptions = :recurrence_exceptions, "
    "reminder_minutes = :reminder_minutes, metadata = :metadata, tzid = :tzid, updated_at = :now, device_id = :dev, "
    "floating = COALESCE(:floating, floating), "
    "attendees = CASE WHEN :people = 1 THEN :attendees ELSE attendees END, "
    "organizer = CASE WHEN :people = 1 THEN :organizer ELSE organizer END "
    "WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL";

// A series goes with the occurrences moved out of it.
constexpr std::string_view kDeleteEvent =
    "UPDATE dayra_events SET deleted_at = :now, updated_at = :now, device_id = :dev "
    "WHERE tenant_id = :tenant AND deleted_at IS NULL AND (id = :id OR series_id = :id)";

// Looks up by the instant the occurrence stands in for, not by the time it was moved to, since the
// latter can change with every edit.
constexpr std::string_view kFindOverride =
    "SELECT id FROM dayra_events WHERE tenant_id = :tenant AND series_id = :series AND original_starts_at = :original "
    "AND deleted_at IS NULL";

// The bound is inclusive: an occurrence standing in for :from itself goes too, because the series
// being cut ends before that instant.
constexpr std::string_view kDeleteOverridesFrom =
    "UPDATE dayra_events SET deleted_at = :now, updated_at = :now, device_id = :dev "
    "WHERE tenant_id = :tenant AND series_id = :series AND original_starts_at >= :from AND deleted_at IS NULL";

// Shifts only original_starts_at, the link to the series' instants; the occurrence's own starts_at
// and ends_at stay where the user put them. With :shift 3600000, a row replacing the 10:00 instant
// now replaces the 11:00 one. Soft-deleted rows stay behind, which callers use to leave a row out
// by deleting it first.
constexpr std::string_view kMoveOverrides =
    "UPDATE dayra_events SET series_id = :to, original_starts_at = original_starts_at + :shift, updated_at = :now, "
    "device_id = :dev WHERE tenant_id = :tenant AND series_id = :series AND original_starts_at >= :from "
    "AND deleted_at IS NULL";

// Writes rule and exceptions together, so a NULL :exdates clears the stored list; callers have to
// pass on the exceptions they want kept.
constexpr std::string_view kSetRule =
    "UPDATE dayra_events SET recurrence_rule = :rule, recurrence_exceptions = :exdates, updated_at = :now, "
    "device_id = :dev WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL";

// Reads the link columns only: a moved occurrence is listed by its own deleted_at, without looking
// at the state of its series.
constexpr std::string_view kOverridden =
    "SELECT lower(hex(series_id)), original_starts_at FROM dayra_events WHERE tenant_id = :tenant "
    "AND series_id IS NOT NULL AND deleted_at IS NULL";

constexpr std::string_view kSetExceptions =
    "UPDATE dayra_events SET recurrence_exceptions = :exdates, updated_at = :now, device_id = :dev "
    "WHERE id = :id AND tenant_id = :tenant AND deleted_at IS NULL";
// Clearing dav_state in the same statement drops a pending "dirty" or "deleted" mark along with
// the new href and ETag. There is no deleted_at condition, so it reaches soft-deleted rows as
// well.
constexpr std::string_view kSetResource =
    "UPDATE dayra_events SET dav_href = :href, dav_etag = :etag, dav_state = NULL WHERE id = :id AND tenant_id = :tenant";
// Soft-deleted rows count too, since such a row still occupies its id.
constexpr std::string_view kIdTaken = "SELECT COUNT(*) FROM dayra_events WHERE id = :id AND tenant_id = :tenant";
// A real DELETE, unlike the soft deletions above: it also removes moved occurrences that were
// already soft-deleted, and leaves the series row itself.
constexpr std::string_view kDropOverrides = "DELETE FROM dayra_events WHERE tenant_id = :tenant AND series_id = :id";

constexpr std::int64_t kDayMs = 86'400'000;

db::Blob blob_of(const Uuid& id) { return db::Blob(id.begin(), id.end()); }

// No people and an empty list both give NULL. An update tells them apart by :people: a missing
// list leaves the stored people, an empty one clears them.
std::optional<std::string> people_text(const std::optional<std::vector<Attendee>>& people) {
  if (!people || people->empty()) return std::nullopt;
  return write_json(Encoder<std::vector<Attendee>>::encode(*people));
}

// The values an insert and an update bind from an input, the title already trimmed.
db::Params input_params(const EventInput& in, const std::string& title) {
  // A whole-day event has no zone and is not floating, whatever the input says: tzid is bound as
  // NULL, and a given floating flag becomes 0. A flag that is not given stays unset, so that each
  // statement's COALESCE decides. The ids, clock, device and series columns are added by the
  // callers, because they differ between insert and update.
  return {{":title", title},
          {":description", in.description},
          {":location", in.location},
          {":starts_at", in.starts_at},
          {":ends_at", in.ends_at},
          {":all_day", in.all_day ? 1 : 0},
          {":color_id", in.color_id},
          {":color_hex", in.color_hex},
          {":recurrence_rule", in.recurrence_rule},
          {":recurrence_exceptions", in.recurrence_exceptions},
          {":reminder_minutes", in.reminder_minutes},
          {":metadata", in.metadata},
          {":tzid", in.all_day ? std::nullopt : in.tzid},
          {":floating", in.floating ? std::optional<std::int64_t>(*in.floating && !in.all_day ? 1 : 0) : std::nullopt},
          {":attendees", people_text(in.attendees)},
          {":organizer", in.organizer ? std::optional(write_json(Encoder<Attendee>::encode(*in.organizer)))
                                      : std::optional<std::string>{}}};
}

std::optional<db::Blob> calendar_blob(const std::optional<std::string>& hex) {
  if (!hex) return std::nullopt;
  auto u = parse_uuid_text(*hex);
  if (!u) return std::nullopt;
  return db::Blob(u->begin(), u->end());
}

// Both bounds are allowed values. The name in `what` is put into the message, so one check serves
// the event's times, the excluded starts and the occurrence of a scoped edit.
Result<void> check_time(std::string_view what, std::int64_t ms) {
  if (ms >= kMinEventMs && ms <= kMaxEventMs) return {};
  return std::unexpected(StoreError::invalid_input(
      fmt::format("{} must be between 0001-01-01T00:00:00Z and 9999-12-31T23:59:59.999Z (epoch ms {}..={}, got {})",
                  what, kMinEventMs, kMaxEventMs, ms)));
}

// A rule's parts, as written between its semicolons.
std::vector<std::string> split_rule(std::string_view rule) {
  // "FREQ=DAILY; COUNT=5" gives "FREQ=DAILY" and "COUNT=5". A trailing semicolon gives an empty
  // last part, which rule_parts_but_end drops.
  std::vector<std::string> out;
  while (true) {
    const std::size_t semi = rule.find(';');
    // When there is no semicolon left, semi is npos and substr takes the whole rest, so the last
    // part is kept before the loop ends.
    out.emplace_back(vx::trim_white_space(rule.substr(0, semi)));
    if (semi == std::string_view::npos) break;
    rule.remove_prefix(semi + 1);
  }
  return out;
}

// Writes the JSON array that parse_recurrence_exceptions reads back: 1000 and 2000 give
// "[1000,2000]". An empty vector gives "[]", so callers that may end up with no exceptions store
// NULL instead of calling it.
std::string exceptions_text(const std::vector<std::int64_t>& starts) {
  std::string out = "[";
  for (std::size_t i = 0; i < starts.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(starts[i]);
  }
  out += ']';
  return out;
}

}  // namespace

std::string event_id_hex(db::RowReader& r, int i) { return hex_lower(r.blob(i)); }

std::optional<std::string> event_opt_id_hex(db::RowReader& r, int i) {
  if (r.row().is_null(i)) return std::nullopt;
  return hex_lower(r.blob(i));
}

// NULL, text that is not JSON and JSON of another shape all read as no attendees, so one bad
// column does not make the whole event unreadable.
std::vector<Attendee> event_attendees(db::RowReader& r, int i) {
  if (r.row().is_null(i)) return {};
  auto j = parse_json(r.row().text(i));
  if (!j) return {};
  auto people = Decoder<std::vector<Attendee>>::decode(*j);
  return people ? std::move(*people) : std::vector<Attendee>{};
}

// Falls back to no organizer in the same way as event_attendees does for its list.
std::optional<Attendee> event_organizer(db::RowReader& r, int i) {
  if (r.row().is_null(i)) return std::nullopt;
  auto j = parse_json(r.row().text(i));
  if (!j) return std::nullopt;
  auto one = Decoder<Attendee>::decode(*j);
  if (!one) return std::nullopt;
  return std::move(*one);
}

bool event_flag(db::RowReader& r, int i) { return !r.row().is_null(i) && r.row().int64(i) != 0; }

// An empty blob counts as no series, as NULL does. This matters because the scoped edits take the
// mere presence of series_id as the sign of a moved occurrence.
std::optional<std::string> event_series_hex(db::RowReader& r, int i) {
  if (r.row().is_null(i)) return std::nullopt;
  std::string hex = hex_lower(r.blob(i));
  if (hex.empty()) return std::nullopt;
  return hex;
}

// Every check runs before anything is written, and the first failure is the answer. insert_event
// and insert_event_row do not call it, so whoever uses them directly has to validate first.
Result<void> validate_event_input(const EventInput& in) {
  // Only the verdict is used here; the functions that write trim the title again themselves.
  VX_CHECK(vx::checked_title(in.title, kMaxTitleBytes));
  // Equal times pass, so an event may have zero length.
  if (in.ends_at < in.starts_at) return std::unexpected(StoreError::invalid_input("ends_at must be >= starts_at"));
  VX_CHECK(check_time("starts_at", in.starts_at));
  VX_CHECK(check_time("ends_at", in.ends_at));
  // No occurrence of a series is ever expanded after its last year: one starting later would
  // be kept and never shown.
  if (in.recurrence_rule && in.starts_at >= kLastExpandedMs) {
    return std::unexpected(StoreError::invalid_input(
        fmt::format("une série ne peut pas commencer après l'an {} : ses occurrences ne seraient jamais affichées",
                    kLastExpandedYear)));
  }
  if (in.color_id) VX_CHECK(vx::check_color_id(*in.color_id));
  if (in.color_hex) VX_CHECK(vx::check_color_hex(*in.color_hex));
  // "UTC" is accepted by name without asking the zone table. Any other name has to be found there.
  if (in.tzid && *in.tzid != "UTC" && !Zone::find(*in.tzid)) {
    return std::unexpected(StoreError::invalid_input(fmt::format("tzid must name a time zone (got {})", *in.tzid)));
  }
  if (in.reminder_minutes && *in.reminder_minutes < 0) {
    return std::unexpected(StoreError::invalid_input("reminder_minutes must be >= 0"));
  }
  if (in.reminder_minutes && *in.reminder_minutes > kMaxReminderMinutes) {
    return std::unexpected(StoreError::invalid_input(
        fmt::format("reminder_minutes must be in 0..={} (got {})", kMaxReminderMinutes, *in.reminder_minutes)));
  }
  if (in.metadata) {
    auto j = parse_json(*in.metadata);
    if (!j) return std::unexpected(StoreError::invalid_input("metadata not valid JSON: " + j.error().message));
  }
  if (in.recurrence_exceptions) {
    auto j = parse_json(*in.recurrence_exceptions);
    if (!j) {
      return std::unexpected(StoreError::invalid_input("recurrence_exceptions not valid JSON: " + j.error().message));
    }
    if (!j->is_array()) return std::unexpected(StoreError::invalid_input("recurrence_exceptions must be a JSON array"));
    // Every entry must be an excluded start: a list the reader refuses would be stored, and then
    // stop the listing of the series and every export.
    VX_TRY(std::vector<std::int64_t> excluded, parse_recurrence_exceptions(in.recurrence_exceptions));
    for (std::int64_t x : excluded) VX_CHECK(check_time("recurrence_exceptions entries", x));
  }
  return {};
}

// A malformed id is reported as not found, the same answer as for an id that no row has, so
// callers handle one case.
Result<Uuid> parse_event_id(std::string_view id) {
  if (auto u = parse_uuid_text(id)) return *u;
  return std::unexpected(StoreError::not_found(std::string(id)));
}

// Strict where event_attendees is lenient: a bad list is an error rather than an empty one,
// because dropping it would bring excluded occurrences back. Absent or blank text means no
// exceptions. The order and any duplicates of the stored list are kept.
Result<std::vector<std::int64_t>> parse_recurrence_exceptions(const std::optional<std::string>& text) {
  std::vector<std::int64_t> out;
  if (!text) return out;
  const std::string_view trimmed = vx::trim_white_space(*text);
  if (trimmed.empty()) return out;
  auto j = parse_json(trimmed);
  if (!j) return std::unexpected(StoreError::invalid_input("recurrence_exceptions JSON: " + j.error().message));
  if (!j->is_array()) return std::unexpected(StoreError::invalid_input("recurrence_exceptions must be JSON array"));
  for (const auto& v : *j) {
    // Decimals such as 1.5 are refused. An unsigned number is compared as uint64 first, because
    // 9223372036854775808 is an integer to the JSON library but would not survive the conversion
    // to int64.
    const bool fits = v.is_number_integer() &&
                      (!v.is_number_unsigned() ||
                       v.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
    if (!fits) return std::unexpected(StoreError::invalid_input("recurrence_exceptions entries must be i64"));
    out.push_back(v.get<std::int64_t>());
  }
  return out;
}

Expected<Event, AppError> event_from_row(const db::Row& row) { return kEventRow.read(row); }

// Gives an empty optional, not an error, when the row is missing, soft-deleted or another
// tenant's; callers decide what that means.
Result<std::optional<Event>> get_event_by_blob(TenantScopedConn& conn, const Uuid& id) {
  return from_app<StoreError>(conn.query_one(kSelectEvent, {{":id", blob_of(id)}}, event_from_row));
}

Result<std::optional<Event>> get_event(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(Uuid blob, parse_event_id(id));
  return get_event_by_blob(conn, blob);
}

Result<Event> create_event(TenantScopedConn& conn, const EventInput& input) {
  VX_CHECK(validate_event_input(input));
  return insert_event(conn, new_uuid_v7(), input);
}

// Inserts without validating and without reading the row back. The caller supplies the id and the
// source UID, and the row is always a plain event or a series, never a moved occurrence.
Result<void> insert_event_row(TenantScopedConn& conn, const Uuid& id, const EventInput& input,
                              std::optional<std::string> source_uid) {
  const std::int64_t now = now_epoch_ms();
  const std::string title = vx::trimmed(input.title);
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  db::Params params = input_params(input, title);
  params.emplace_back(":id", blob_of(id));
  params.emplace_back(":now", now);
  params.emplace_back(":dev", dev);
  params.emplace_back(":source_uid", std::move(source_uid));
  // kInsertEvent names these two parameters, so they are bound as typed NULLs; edit_this_only
  // binds real values for them.
  params.emplace_back(":series_id", std::optional<db::Blob>{});
  params.emplace_back(":original_starts_at", std::optional<std::int64_t>{});
  params.emplace_back(":calendar_id", calendar_blob(input.calendar_id));
  VX_CHECK(from_app<StoreError>(conn.execute(kInsertEvent, params)));
  return {};
}

Result<Event> insert_event(TenantScopedConn& conn, const Uuid& id, const EventInput& input) {
  VX_CHECK(insert_event_row(conn, id, input, std::nullopt));
  VX_TRY(std::optional<Event> stored, get_event_by_blob(conn, id));
  if (!stored) return std::unexpected(StoreError::internal("created event vanished"));
  return std::move(*stored);
}

// Replaces the fields of a live row with the input. Called on its own it is a full replacement: an
// optional field left empty is stored as NULL, except for the floating flag and the people.
Result<Event> update_event(TenantScopedConn& conn, std::string_view id, const EventInput& input) {
  VX_CHECK(validate_event_input(input));
  VX_TRY(Uuid blob, parse_event_id(id));
  const std::int64_t now = now_epoch_ms();
  const std::string title = vx::trimmed(input.title);
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  db::Params params = input_params(input, title);
  params.emplace_back(":now", now);
  params.emplace_back(":dev", dev);
  params.emplace_back(":id", blob_of(blob));
  params.emplace_back(":people", input.attendees ? 1 : 0);

  // The write and its read-back form one transaction: the answer is the row this update wrote.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(std::uint64_t changed, from_app<StoreError>(conn.execute(kUpdateEvent, params)));
  // No row changed means the id is unknown, soft-deleted or another tenant's, as the WHERE clause
  // requires all three.
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  VX_TRY(std::optional<Event> stored, get_event_by_blob(conn, blob));
  if (!stored) return std::unexpected(StoreError::internal("updated event vanished"));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return std::move(*stored);
}

namespace {

Uuid blob_of_hex(const std::string& hex) {
  auto u = parse_uuid_text(hex);
  return u ? *u : Uuid{};
}

// Soft-deletes the row and the live occurrences moved out of it, in one statement. For a plain
// event the series_id half of the condition matches nothing.
Result<void> soft_delete_series(TenantScopedConn& conn, const std::string& id) {
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(
      conn.execute(kDeleteEvent, {{":now", now_epoch_ms()}, {":dev", dev}, {":id", blob_of(blob_of_hex(id))}})));
  return {};
}

// Gives the id of the live moved occurrence that replaces the instant `original`, if there is one.
Result<std::optional<std::string>> find_override(TenantScopedConn& conn, const std::string& series,
                                                 std::int64_t original) {
  return from_app<StoreError>(conn.query_one(kFindOverride,
                                             {{":series", blob_of(blob_of_hex(series))}, {":original", original}},
                                             [](const db::Row& r) { return hex_lower(r.blob(0)); }));
}

// The rule's parts but COUNT and UNTIL.
std::vector<std::string> rule_parts_but_end(std::string_view rule) {
  std::vector<std::string> out;
  for (const auto& part : split_rule(rule)) {
    // Names are compared in lower case, but the part is kept as it was written. Thus
    // "FREQ=WEEKLY;count=10;BYDAY=MO" gives "FREQ=WEEKLY" and "BYDAY=MO".
    const std::string lower = ascii_lower(part);
    if (lower.starts_with("count=") || lower.starts_with("until=") || part.empty()) continue;
    out.push_back(part);
  }
  return out;
}

std::string join_rule(const std::vector<std::string>& parts) {
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ";") + p;
  return out;
}

// The rule's COUNT, or none.
std::optional<std::int64_t> rule_count(std::string_view rule) {
  for (const auto& part : split_rule(rule)) {
    const std::string lower = ascii_lower(part);
    if (!lower.starts_with("count=")) continue;
    std::int64_t n = 0;
    for (char c : lower.substr(6)) {
      // The bound is tested before each multiplication, so a long run of digits stops well before
      // int64 could overflow. A sign, a space or any other non-digit means no usable count.
      if (c < '0' || c > '9' || n > 1'000'000'000) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    return n;
  }
  return std::nullopt;
}

// The series' rule ending just before `t`: UNTIL in UTC a second before it (the day before, for a
// series of whole days).
Result<std::string> rule_ending_before(const Event& series, std::int64_t t) {
  // COUNT and UNTIL both go, since RFC 5545 does not allow them in one rule and either would
  // compete with the new end. The series must have a rule, as it is dereferenced here.
  std::vector<std::string> parts = rule_parts_but_end(vx::trim_white_space(*series.recurrence_rule));
  if (series.all_day) {
    // UNTIL names the last day that still belongs to the series: cutting at 2024-03-10 gives
    // UNTIL=20240309.
    VX_TRY(UtcDateTime d, epoch_ms_to_utc(t - kDayMs));
    parts.push_back(fmt::format("UNTIL={:04}{:02}{:02}", d.year, d.month, d.day));
  } else {
    // UNTIL is inclusive, so it has to lie before `t`. One second is the smallest step its format
    // can express: cutting at 10:00:00Z on 2024-03-10 gives UNTIL=20240310T095959Z.
    VX_TRY(std::string until, epoch_ms_to_ical_utc(t - 1000));
    parts.push_back("UNTIL=" + until);
  }
  return join_rule(parts);
}

// How many instants the series has before `t`, excluded ones counted (COUNT counts them).
Result<std::int64_t> instants_before(const Event& series, std::int64_t t) {
  Event all = series;
  all.recurrence_exceptions.reset();
  std::int64_t n = 0;
  std::int64_t from = series.starts_at;
  // One budget is shared by all passes of the loop, so it bounds the work of the whole count
  // rather than of each pass.
  StepBudget budget(kListingStepBudget);
  // Each pass starts just after the last start already counted. A daily series beginning on the
  // 1st, asked about the 5th, counts the 1st to the 4th and answers 4.
  while (from < t) {
    VX_TRY(OccurrenceStarts found, occurrence_starts(all, from, t, &budget));
    // Only starts from `from` on are added, so an earlier one in the answer is neither counted
    // twice nor counted at all.
    for (std::int64_t s : found.starts) n += s >= from;
    // The expansion goes on only when it was cut short, made progress and has budget left; without
    // a start found, `from` could not advance and the loop would repeat itself.
    if (!found.cut_short || found.starts.empty() || budget.spent()) break;
    from = found.starts.back() + 1;
  }
  return n;
}

Result<void> set_rule(TenantScopedConn& conn, const Event& series, const std::string& rule,
                      const std::vector<std::int64_t>& exceptions) {
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  std::optional<std::string> excluded;
  // An empty list is stored as NULL rather than "[]".
  if (!exceptions.empty()) excluded = exceptions_text(exceptions);
  VX_CHECK(from_app<StoreError>(conn.execute(kSetRule, {{":rule", rule},
                                                        {":exdates", excluded},
                                                        {":now", now_epoch_ms()},
                                                        {":dev", dev},
                                                        {":id", blob_of(blob_of_hex(series.id))}})));
  return {};
}

// The series ends before `t`: its rule gets an UNTIL, the excluded starts and moved occurrences
// from `t` on leave it.
Result<void> cut_series(TenantScopedConn& conn, const Event& series, std::int64_t t) {
  VX_TRY(std::string rule, rule_ending_before(series, t));
  VX_TRY(std::vector<std::int64_t> excluded, parse_recurrence_exceptions(series.recurrence_exceptions));
  // Exceptions at `t` or later name instants that the shortened series no longer has.
  std::erase_if(excluded, [&](std::int64_t x) { return x >= t; });
  VX_CHECK(set_rule(conn, series, rule, excluded));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_CHECK(from_app<StoreError>(conn.execute(
      kDeleteOverridesFrom,
      {{":now", now_epoch_ms()}, {":dev", dev}, {":series", blob_of(blob_of_hex(series.id))}, {":from", t}})));
  return {};
}

// `t` excluded from the series (once), and a moved occurrence standing in for it removed.
Result<void> exclude_start(TenantScopedConn& conn, const Event& series, std::int64_t t) {
  VX_TRY(std::vector<std::int64_t> excluded, parse_recurrence_exceptions(series.recurrence_exceptions));
  // An instant already in the list is not an error here, unlike in exclude_occurrence: the rule is
  // not rewritten, and the search for a moved occurrence below still runs.
  if (std::find(excluded.begin(), excluded.end(), t) == excluded.end()) {
    excluded.push_back(t);
    std::sort(excluded.begin(), excluded.end());
    // The rule is written back unchanged, because set_rule sets both columns. The series therefore
    // needs a rule, which delete_in_scope has checked.
    VX_CHECK(set_rule(conn, series, *series.recurrence_rule, excluded));
  }
  VX_TRY(std::optional<std::string> moved, find_override(conn, series.id, t));
  if (moved) {
    VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
    VX_CHECK(from_app<StoreError>(
        conn.execute(kDeleteEvent, {{":now", now_epoch_ms()}, {":dev", dev}, {":id", blob_of(blob_of_hex(*moved))}})));
  }
  return {};
}

// The series a moved occurrence belongs to, or the event itself.
Result<Event> series_of(TenantScopedConn& conn, const Event& event) {
  // An event that is not a moved occurrence is returned as it is, with or without a rule, so
  // callers still have to test recurrence_rule.
  if (!event.series_id) return event;
  VX_TRY(std::optional<Event> series, get_event_by_blob(conn, blob_of_hex(*event.series_id)));
  // A moved occurrence whose series is gone or no longer repeats cannot be edited in scope; the
  // error names the series' id, not the id that was asked for.
  if (!series || !series->recurrence_rule) return std::unexpected(StoreError::not_found(*event.series_id));
  return std::move(*series);
}

Result<void> delete_in_scope(TenantScopedConn& conn, const Event& event, EditScope scope,
                             std::optional<std::int64_t> occurrence) {
  VX_TRY(Event series, series_of(conn, event));
  // On a moved occurrence the instant defaults to the one it replaces, so the caller need not give
  // it.
  if (event.series_id) occurrence = occurrence.value_or(*event.original_starts_at);
  // An event that does not repeat is deleted whole under any scope, and then no occurrence is
  // asked for.
  if (scope == EditScope::All || !series.recurrence_rule) return soft_delete_series(conn, series.id);
  if (!occurrence) {
    return std::unexpected(StoreError::invalid_input("occurrenceStartsAt is required for this scope"));
  }
  VX_CHECK(check_time("occurrenceStartsAt", *occurrence));
  if (scope == EditScope::ThisOnly) return exclude_start(conn, series, *occurrence);
  // Cutting at or before the first start would leave a series without occurrences, so the series
  // is deleted instead.
  if (*occurrence <= series.starts_at) return soft_delete_series(conn, series.id);
  return cut_series(conn, series, *occurrence);
}

}  // namespace

Result<void> delete_event(TenantScopedConn& conn, std::string_view id, EditScope scope,
                          std::optional<std::int64_t> occurrence) {
  VX_TRY(Uuid blob, parse_event_id(id));
  // Opened before the read, so that the row the decision rests on and the writes that follow
  // belong to one scope. The commit comes last; any failure returns before it.
  VX_TRY(db::WriteScope write, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Event> event, get_event_by_blob(conn, blob));
  if (!event) return std::unexpected(StoreError::not_found(std::string(id)));
  VX_CHECK(delete_in_scope(conn, *event, scope, occurrence));
  VX_CHECK(from_app<StoreError>(write.commit()));
  return {};
}

namespace {

// An edit of one occurrence of a series, or of the occurrences from it on, or of all of them: the
// occurrence's start `t` (the one a moved occurrence stands in for), and how far and how long the
// edit makes it.
struct ScopedEdit {
  // The references point at locals and arguments of update_event_scoped, so the struct must not
  // outlive that call.
  TenantScopedConn& conn;
  const EventInput& input;
  const Event& event;   // the row the edit was asked on: the series, or a moved occurrence of it
  const Event& series;
  bool moved;           // `event` is a moved occurrence
  std::int64_t t;
  std::string dev;
  // Negative when the edit moves the occurrence earlier. If `t` is 10:00 and the input runs from
  // 11:00 to 11:30, shift is 3600000 and length 1800000.
  std::int64_t shift;   // from `t` to the input's start
  std::int64_t length;  // of the input
  // The series' excluded starts, parsed before any write; edit_whole_series shifts them in place,
  // which is why it takes the edit as non-const.
  std::vector<std::int64_t> excluded;

  // Soft-deletes one row. Run on the moved occurrence before move_overrides, it keeps that row
  // from being carried along, as kMoveOverrides skips deleted rows.
  Result<std::uint64_t> remove_row(const std::string& row) const {
    return from_app<StoreError>(
        conn.execute(kDeleteEvent, {{":now", now_epoch_ms()}, {":dev", dev}, {":id", blob_of(blob_of_hex(row))}}));
  }

  // The moved occurrences of the series from `from` on, moved by `shift` and given to `to`.
  Result<std::uint64_t> move_overrides(const db::Blob& to, std::int64_t from) const {
    return from_app<StoreError>(conn.execute(kMoveOverrides, {{":to", to},
                                                              {":shift", shift},
                                                              {":now", now_epoch_ms()},
                                                              {":dev", dev},
                                                              {":series", blob_of(blob_of_hex(series.id))},
                                                              {":from", from}}));
  }
};

// This occurrence only: its moved row updated, or made.
Result<Event> edit_this_only(const ScopedEdit& e) {
  EventInput one = e.input;
  // A moved occurrence is a single event: with a rule of its own it would repeat beside the series
  // it belongs to.
  one.recurrence_rule.reset();
  one.recurrence_exceptions.reset();
  if (!one.tzid) one.tzid = e.series.tzid;
  std::optional<std::string> existing = e.moved ? std::optional<std::string>(e.event.id) : std::nullopt;
  // The edit may have been asked on the series although this instant was already moved. Updating
  // the row found avoids two rows standing in for one instant.
  if (!existing) {
    VX_TRY(std::optional<std::string> found, find_override(e.conn, e.series.id, e.t));
    existing = std::move(found);
  }
  if (existing) return update_event(e.conn, *existing, one);
  const Uuid row = new_uuid_v7();
  const std::int64_t now = now_epoch_ms();
  db::Params params = input_params(one, vx::trimmed(one.title));
  params.emplace_back(":id", blob_of(row));
  params.emplace_back(":now", now);
  params.emplace_back(":dev", e.dev);
  params.emplace_back(":source_uid", std::optional<std::string>{});
  params.emplace_back(":series_id", blob_of(blob_of_hex(e.series.id)));
  params.emplace_back(":original_starts_at", e.t);
  // The calendar is the series' own and not the input's, so an occurrence cannot end up in another
  // calendar than its series.
  params.emplace_back(":calendar_id", calendar_blob(e.series.calendar_id));
  VX_CHECK(from_app<StoreError>(e.conn.execute(kInsertEvent, params)));
  VX_TRY(std::optional<Event> stored, get_event_by_blob(e.conn, row));
  if (!stored) return std::unexpected(StoreError::internal("created event vanished"));
  return std::move(*stored);
}

// The whole series moves as this occurrence did; its excluded starts and moved occurrences with
// it, so that they still name its instants.
Result<Event> edit_whole_series(ScopedEdit& e) {
  EventInput whole = e.input;
  // The input's times describe the edited occurrence, not the first one, so only its shift is
  // applied to the series' start. A series starting Monday at 10:00, whose Wednesday occurrence is
  // moved to 11:00 for 30 minutes, now starts Monday at 11:00 and ends at 11:30.
  whole.starts_at = e.series.starts_at + e.shift;
  whole.ends_at = whole.starts_at + e.length;
  if (!whole.recurrence_rule) whole.recurrence_rule = e.series.recurrence_rule;
  if (!whole.tzid) whole.tzid = e.series.tzid;
  for (std::int64_t& x : e.excluded) x += e.shift;
  whole.recurrence_exceptions = e.excluded.empty() ? std::nullopt : std::optional(exceptions_text(e.excluded));
  // The new times now apply to the whole series, so the moved row is no longer needed and goes
  // before the others are shifted.
  if (e.moved) VX_CHECK(e.remove_row(e.event.id));
  // Validation of the shifted times happens in here, after the removal above. If it fails, the
  // caller returns without committing.
  VX_TRY(Event replaced, update_event(e.conn, e.series.id, whole));
  // The lowest int64 as bound takes in every moved occurrence. Source and target are the same
  // series, so only their instants change, by the same shift as the series' start.
  VX_CHECK(e.move_overrides(blob_of(blob_of_hex(e.series.id)), std::numeric_limits<std::int64_t>::min()));
  return replaced;
}

// A new series from this occurrence on, taking what is left of a COUNT; the old one ends before it.
Result<Event> edit_from_here(const ScopedEdit& e) {
  EventInput next = e.input;
  if (!next.recurrence_rule) next.recurrence_rule = e.series.recurrence_rule;
  if (!next.tzid) next.tzid = e.series.tzid;
  const auto old_count = rule_count(*e.series.recurrence_rule);
  const auto new_count = rule_count(*next.recurrence_rule);
  // An equal COUNT is taken as the old one carried over, so it is reduced by what the old series
  // keeps: COUNT=10 with 4 instants before `t` leaves COUNT=6. A different COUNT is taken as the
  // caller's choice and stands. The result is at least 1.
  if (old_count && new_count && *old_count == *new_count) {
    VX_TRY(std::int64_t before, instants_before(e.series, e.t));
    std::vector<std::string> parts = rule_parts_but_end(*next.recurrence_rule);
    parts.push_back(fmt::format("COUNT={}", std::max<std::int64_t>(1, *old_count - before)));
    next.recurrence_rule = join_rule(parts);
  }
  // Exceptions from `t` on go to the new series, shifted to match its instants; the earlier ones
  // stay with the old series through cut_series.
  std::vector<std::int64_t> later;
  for (std::int64_t x : e.excluded)
    if (x >= e.t) later.push_back(x + e.shift);
  next.recurrence_exceptions = later.empty() ? std::nullopt : std::optional(exceptions_text(later));
  // The input was validated, but its rule and exceptions have been rebuilt since, and insert_event
  // does not check them.
  VX_CHECK(validate_event_input(next));
  // The new series begins with this very occurrence. A row left live would move across with the
  // others and stand in for the new first instant.
  if (e.moved) VX_CHECK(e.remove_row(e.event.id));
  const Uuid fresh = new_uuid_v7();
  VX_TRY(Event created, insert_event(e.conn, fresh, next));
  // Has to come before cut_series, which soft-deletes the old series' moved occurrences from `t`
  // on; the ones handed over here no longer belong to it.
  VX_CHECK(e.move_overrides(blob_of(fresh), e.t));
  VX_CHECK(cut_series(e.conn, e.series, e.t));
  return created;
}

}  // namespace

Result<Event> update_event_scoped(TenantScopedConn& conn, std::string_view id, const EventInput& input, EditScope scope,
                                  std::optional<std::int64_t> occurrence) {
  VX_CHECK(validate_event_input(input));
  VX_TRY(Uuid blob, parse_event_id(id));
  // This scope encloses the one update_event opens for itself, so the several writes of a series
  // edit are committed together at the end.
  VX_TRY(db::WriteScope write, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Event> event, get_event_by_blob(conn, blob));
  if (!event) return std::unexpected(StoreError::not_found(std::string(id)));
  const bool moved = event->series_id.has_value();
  // Without a rule or without an occurrence there is nothing to split, so the row itself is
  // replaced and the scope is not considered.
  if (!moved && (!event->recurrence_rule || !occurrence)) {
    VX_TRY(Event replaced, update_event(conn, id, input));
    VX_CHECK(from_app<StoreError>(write.commit()));
    return replaced;
  }
  VX_TRY(Event series, series_of(conn, *event));
  // For a moved occurrence the instant it replaces is used, not the caller's value, because
  // exceptions and links are kept in the series' original instants.
  const std::int64_t t = moved ? *event->original_starts_at : *occurrence;
  VX_CHECK(check_time("occurrenceStartsAt", t));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(std::vector<std::int64_t> excluded, parse_recurrence_exceptions(series.recurrence_exceptions));
  ScopedEdit edit{conn,
                  input,
                  *event,
                  series,
                  moved,
                  t,
                  std::move(dev),
                  input.starts_at - t,
                  input.ends_at - input.starts_at,
                  std::move(excluded)};
  // An edit from the first instant on covers the whole series, so it takes the same path as All
  // and does not leave an empty old series behind.
  Result<Event> out = scope == EditScope::ThisOnly                       ? edit_this_only(edit)
                      : scope == EditScope::All || t <= series.starts_at ? edit_whole_series(edit)
                                                                         : edit_from_here(edit);
  // A failed edit returns here, before the commit, even if some of its writes already ran.
  if (!out) return out;
  VX_CHECK(from_app<StoreError>(write.commit()));
  return out;
}

Result<Event> exclude_occurrence(TenantScopedConn& conn, std::string_view id, std::int64_t start) {
  VX_CHECK(check_time("occurrenceStartsAt", start));
  // Read, change and write back under one BEGIN IMMEDIATE: two exclusions of one series queue up
  // instead of one overwriting the other's list.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Event> event, get_event(conn, id));
  if (!event) return std::unexpected(StoreError::not_found(std::string(id)));
  if (!event->recurrence_rule) {
    return std::unexpected(StoreError::invalid_input("event has no recurrence_rule — use delete_event(All) instead"));
  }
  VX_TRY(std::vector<std::int64_t> starts, parse_recurrence_exceptions(event->recurrence_exceptions));
  // A repeated exclusion is reported to the caller instead of being accepted silently, and the
  // list stays free of duplicates.
  if (std::find(starts.begin(), starts.end(), start) != starts.end()) {
    return std::unexpected(StoreError::invalid_input(fmt::format("occurrence {} already excluded", start)));
  }
  starts.push_back(start);
  // Kept in ascending order, as exclude_start does.
  std::sort(starts.begin(), starts.end());

  const std::int64_t now = now_epoch_ms();
  VX_TRY(Uuid blob, parse_event_id(id));
  VX_TRY(std::string dev, from_app<StoreError>(conn.device_id_hex()));
  VX_TRY(std::uint64_t changed,
         from_app<StoreError>(conn.execute(
             kSetExceptions,
             {{":exdates", exceptions_text(starts)}, {":now", now}, {":dev", dev}, {":id", blob_of(blob)}})));
  if (changed == 0) return std::unexpected(StoreError::not_found(std::string(id)));
  VX_TRY(std::optional<Event> after, get_event(conn, id));
  if (!after) return std::unexpected(StoreError::internal("event vanished after update"));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return std::move(*after);
}

// Maps each series' id, in lower-case hex, to the instants replaced by its live moved occurrences.
// The query sets no order, so the starts in a vector are not sorted.
Result<std::map<std::string, std::vector<std::int64_t>>> overridden_starts(TenantScopedConn& conn) {
  std::map<std::string, std::vector<std::int64_t>> out;
  VX_TRY(auto rows, from_app<StoreError>(conn.query_all(kOverridden, {}, [](const db::Row& r) {
           return std::pair<std::string, std::int64_t>{r.text(0), r.int64(1)};
         })));
  for (auto& [series, start] : rows) out[series].push_back(start);
  return out;
}

// An absent href or ETag is written as NULL rather than left as it was. An id that matches no row
// is not an error.
Result<void> set_event_resource(TenantScopedConn& conn, const Uuid& id, const std::optional<std::string>& href,
                                const std::optional<std::string>& etag) {
  VX_CHECK(from_app<StoreError>(conn.execute(kSetResource, {{":href", href}, {":etag", etag}, {":id", blob_of(id)}})));
  return {};
}

// Answers for this tenant only, and also says true for an event that get_event no longer finds
// because it was deleted.
Result<bool> event_id_taken(TenantScopedConn& conn, const Uuid& id) {
  VX_TRY(auto n, from_app<StoreError>(
                     conn.query_one(kIdTaken, {{":id", blob_of(id)}}, [](const db::Row& r) { return r.int64(0); })));
  return n && *n > 0;
}

Result<void> drop_series_overrides(TenantScopedConn& conn, const Uuid& series) {
  VX_CHECK(from_app<StoreError>(conn.execute(kDropOverrides, {{":id", blob_of(series)}})));
  return {};
}

}  // namespace vx::dayra
