/*
 * Stores calendars, the DAV accounts they may belong to, the sync state of their events and the
 * conflicts a sync leaves behind. Rows are read through shared column lists, and writes of several
 * steps run in a write scope that is committed at the end. Ids travel as hex text and are stored
 * as blobs, converted on the way in and out. No call here binds :tenant: the statements rely on
 * the tenant-scoped connection for it. Edits mark a CalDAV series as changed, a sync reads those
 * marks from the event rows, and a finished upload clears them.
 */
#include "dayra/store/calendars.hpp"

#include <fmt/format.h>

#include "base/clock.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "dayra/store/events.hpp"
#include "db/checks.hpp"
#include "db/errors.hpp"
#include "db/row_shape.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "plan_action/plan_action.hpp"

namespace vx::dayra {

namespace {

std::string hex_id(db::RowReader& r, int i) { return hex_lower(r.blob(i)); }
std::optional<std::string> opt_hex_id(db::RowReader& r, int i) {
  if (r.row().is_null(i)) return std::nullopt;
  return hex_lower(r.blob(i));
}
std::uint64_t count_col(db::RowReader& r, int i) { return static_cast<std::uint64_t>(r.int64(i)); }
// Lenient on purpose of reading: a null column, malformed JSON or anything but an array gives an
// empty list, and elements that are not strings are skipped, so ["a", 3] gives just "a".
std::vector<std::string> text_list(db::RowReader& r, int i) {
  std::vector<std::string> out;
  if (r.row().is_null(i)) return out;
  auto j = parse_json(r.row().text(i));
  if (!j || !j->is_array()) return out;
  for (const auto& v : *j) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Pairs a column with the member it fills, so the SELECT list and the reading order stay in step.
// read_only and event_count are computed at reading and have no column to write. The count leaves
// out deleted events and rows that stand in for one occurrence: a series with two moved
// occurrences counts as 1.
const auto kCalendarRow = db::row_shape<Calendar>(
    db::col("id", &Calendar::id, hex_id), db::col("kind", &Calendar::kind), db::col("name", &Calendar::name),
    db::col("color_hex", &Calendar::color_hex), db::col("url", &Calendar::url),
    db::col("account_id", &Calendar::account_id, opt_hex_id), db::col("refresh_minutes", &Calendar::refresh_minutes),
    db::col("reminders", &Calendar::reminders), db::col("enabled", &Calendar::enabled),
    db::col("kind = 'subscription' AS read_only", &Calendar::read_only), db::col("components", &Calendar::components),
    db::col("last_refresh_at", &Calendar::last_refresh_at), db::col("last_success_at", &Calendar::last_success_at),
    db::col("last_error", &Calendar::last_error),
    db::col("(SELECT COUNT(*) FROM dayra_events e WHERE e.tenant_id = dayra_calendars.tenant_id "
            "AND e.calendar_id = dayra_calendars.id AND e.deleted_at IS NULL AND e.series_id IS NULL) AS event_count",
            &Calendar::event_count, count_col));

const auto kAccountRow = db::row_shape<DavAccount>(
    db::col("id", &DavAccount::id, hex_id), db::col("server_url", &DavAccount::server_url),
    db::col("username", &DavAccount::username), db::col("display_name", &DavAccount::display_name),
    db::col("principal_url", &DavAccount::principal_url), db::col("home_set_url", &DavAccount::home_set_url),
    db::col("user_addresses", &DavAccount::user_addresses, text_list),
    db::col("sync_minutes", &DavAccount::sync_minutes), db::col("last_sync_at", &DavAccount::last_sync_at),
    db::col("last_error", &DavAccount::last_error));

// Built at start-up from kCalendarRow, so it must stay below it: within one file, such constants
// are initialised in the order they are defined.
const std::string kListCalendars = fmt::format(
    "SELECT {} FROM dayra_calendars WHERE tenant_id = :tenant ORDER BY kind, name, id", kCalendarRow.list());
const std::string kGetCalendar =
    fmt::format("SELECT {} FROM dayra_calendars WHERE tenant_id = :tenant AND id = :id", kCalendarRow.list());
// A subscription never refreshed is due at once; otherwise it is due from its last attempt plus
// its interval, so one tried at 12:00 with 60 minutes is due from 13:00. Failed attempts set
// last_refresh_at as well, so a broken feed waits its full interval and is not retried on each
// look.
const std::string kDueSubscriptions = fmt::format(
    "SELECT {} FROM dayra_calendars WHERE tenant_id = :tenant AND kind = 'subscription' AND enabled = 1 "
    "AND (last_refresh_at IS NULL OR last_refresh_at + refresh_minutes * 60000 <= :now) ORDER BY last_refresh_at",
    kCalendarRow.list());
const std::string kAccountCalendars =
    fmt::format("SELECT {} FROM dayra_calendars WHERE tenant_id = :tenant AND account_id = :account ORDER BY name, id",
                kCalendarRow.list());
constexpr std::string_view kInsertCalendar =
    "INSERT INTO dayra_calendars (id, tenant_id, kind, name, color_hex, url, account_id, refresh_minutes, reminders, "
    "enabled, components, created_at, updated_at) VALUES (:id, :tenant, :kind, :name, :color, :url, :account, "
    ":refresh, :reminders, :enabled, :components, :now, :now)";
// Kind, URL, account and components are not in the list: an update leaves them as they were
// inserted.
constexpr std::string_view kUpdateCalendar =
    "UPDATE dayra_calendars SET name = :name, color_hex = :color, refresh_minutes = :refresh, reminders = :reminders, "
    "enabled = :enabled, updated_at = :now WHERE tenant_id = :tenant AND id = :id";
// Turning reminders off takes them from the events at once; turning them on waits for the next
// refresh, which reads the file whole (its validators are forgotten).
constexpr std::string_view kRemindersOff =
    "UPDATE dayra_events SET reminder_minutes = NULL WHERE tenant_id = :tenant AND calendar_id = :id";
// Without its validators the next fetch cannot be answered with "not modified", and without
// last_refresh_at an enabled subscription is due at once.
constexpr std::string_view kForgetValidators =
    "UPDATE dayra_calendars SET etag = NULL, last_modified = NULL, last_refresh_at = NULL "
    "WHERE tenant_id = :tenant AND id = :id";
// Removes the rows outright, with no deletion mark left for a sync to send.
constexpr std::string_view kDeleteCalendarEvents =
    "DELETE FROM dayra_events WHERE tenant_id = :tenant AND calendar_id = :id";
constexpr std::string_view kDeleteCalendar = "DELETE FROM dayra_calendars WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kRecordSuccess =
    "UPDATE dayra_calendars SET last_refresh_at = :at, last_success_at = :at, last_error = NULL, etag = :etag, "
    "last_modified = :modified WHERE tenant_id = :tenant AND id = :id";
// Leaves last_success_at and the validators alone, so the next attempt can still be conditional on
// the last content that was read.
constexpr std::string_view kRecordFailure =
    "UPDATE dayra_calendars SET last_refresh_at = :at, last_error = :error WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kValidators =
    "SELECT etag, last_modified, ctag, sync_token FROM dayra_calendars WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kSyncState =
    "UPDATE dayra_calendars SET ctag = :ctag, sync_token = :token WHERE tenant_id = :tenant AND id = :id";

const std::string kListAccounts = fmt::format(
    "SELECT {} FROM dayra_dav_accounts WHERE tenant_id = :tenant ORDER BY display_name, id", kAccountRow.list());
const std::string kGetAccount =
    fmt::format("SELECT {} FROM dayra_dav_accounts WHERE tenant_id = :tenant AND id = :id", kAccountRow.list());
// The same rule as for subscriptions: an account never synced is due, then one whose interval has
// passed since its last attempt.
const std::string kAccountsDue = fmt::format(
    "SELECT {} FROM dayra_dav_accounts WHERE tenant_id = :tenant "
    "AND (last_sync_at IS NULL OR last_sync_at + sync_minutes * 60000 <= :now) ORDER BY last_sync_at",
    kAccountRow.list());
constexpr std::string_view kInsertAccount =
    "INSERT INTO dayra_dav_accounts (id, tenant_id, server_url, username, display_name, principal_url, home_set_url, "
    "user_addresses, sync_minutes, created_at, updated_at) VALUES (:id, :tenant, :server, :user, :name, :principal, "
    ":home, :addresses, :sync, :now, :now)";
// Finds the events through the account's calendars, so it must run before kDeleteAccountCalendars;
// after it the subquery would match nothing and the events would stay.
constexpr std::string_view kDeleteAccountEvents =
    "DELETE FROM dayra_events WHERE tenant_id = :tenant AND calendar_id IN "
    "(SELECT id FROM dayra_calendars WHERE tenant_id = :tenant AND account_id = :id)";
constexpr std::string_view kDeleteAccount = "DELETE FROM dayra_dav_accounts WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kDeleteAccountCalendars =
    "DELETE FROM dayra_calendars WHERE tenant_id = :tenant AND account_id = :id";
// Serves success and failure alike: a null error clears the previous one, and last_sync_at moves
// in both cases, so a failing account also waits its interval.
constexpr std::string_view kAccountSync =
    "UPDATE dayra_dav_accounts SET last_sync_at = :at, last_error = :error, updated_at = :at "
    "WHERE tenant_id = :tenant AND id = :id";

// Lists series and single events, not the rows standing in for one occurrence. A deleted event
// appears only while its state is 'deleted', which is how a sync learns that the deletion is still
// to be sent.
constexpr std::string_view kEventRows =
    "SELECT id, dav_href, dav_etag, dav_state, title FROM dayra_events WHERE tenant_id = :tenant "
    "AND calendar_id = :calendar AND series_id IS NULL AND (deleted_at IS NULL OR dav_state = 'deleted')";
// Takes the rows that stand in for the series' occurrences along with it; left behind, they would
// refer to a series that is gone.
constexpr std::string_view kForgetEvent =
    "DELETE FROM dayra_events WHERE tenant_id = :tenant AND (id = :id OR series_id = :id)";
// Clearing dav_state is what ends the 'dirty' mark; the new href and etag replace the old ones,
// and a missing etag is stored as null.
constexpr std::string_view kSynced =
    "UPDATE dayra_events SET dav_href = :href, dav_etag = :etag, dav_state = NULL WHERE tenant_id = :tenant AND id = :id";
// The series of an event: itself, or the one its row stands in an occurrence of.
constexpr std::string_view kSeriesOf =
    "SELECT COALESCE(series_id, id), calendar_id FROM dayra_events WHERE tenant_id = :tenant AND id = :id";
// The mark follows deleted_at, so a deletion has to be written to the event before this runs;
// otherwise the row would be marked 'dirty'. The test on the calendar's kind leaves local events
// and subscriptions unmarked.
constexpr std::string_view kMarkChanged =
    "UPDATE dayra_events SET dav_state = CASE WHEN deleted_at IS NULL THEN 'dirty' ELSE 'deleted' END "
    "WHERE tenant_id = :tenant AND id = :id AND calendar_id IN "
    "(SELECT id FROM dayra_calendars WHERE tenant_id = :tenant AND kind = 'caldav')";
constexpr std::string_view kSetSourceUid =
    "UPDATE dayra_events SET source_uid = :uid WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kSetPeople =
    "UPDATE dayra_events SET attendees = :attendees, organizer = :organizer, updated_at = :now "
    "WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kCalendarKind = "SELECT kind FROM dayra_calendars WHERE tenant_id = :tenant AND id = :id";
const std::string kSeriesRows = fmt::format(
    "SELECT {} FROM dayra_events WHERE tenant_id = :tenant AND (id = :id OR (series_id = :id AND deleted_at IS NULL)) "
    "ORDER BY series_id IS NOT NULL, original_starts_at",
    kEventRow.list());
// The series row is read even when deleted: its deletion is what a sync sends.
const std::string kSeriesRowsDeleted =
    fmt::format("SELECT {} FROM dayra_events WHERE tenant_id = :tenant AND id = :id", kEventRow.list());

constexpr std::string_view kAddConflict =
    "INSERT INTO dayra_sync_conflicts (id, tenant_id, calendar_id, event_id, title, local_ical, created_at) "
    "VALUES (:id, :tenant, :calendar, :event, :title, :ical, :now)";
constexpr std::string_view kListConflicts =
    "SELECT id, calendar_id, event_id, title, created_at FROM dayra_sync_conflicts "
    "WHERE tenant_id = :tenant AND resolved_at IS NULL ORDER BY created_at DESC";
// Leaves out resolved conflicts, so a conflict's text can be fetched for resolving once.
constexpr std::string_view kConflictText =
    "SELECT calendar_id, local_ical FROM dayra_sync_conflicts WHERE tenant_id = :tenant AND id = :id "
    "AND resolved_at IS NULL";
constexpr std::string_view kResolve =
    "UPDATE dayra_sync_conflicts SET resolved_at = :now WHERE tenant_id = :tenant AND id = :id";

// An id that does not parse becomes an empty blob, so a lookup with it ends like one for an
// unknown id. Callers that need another answer, such as ensure_calendar_writable(), parse the id
// themselves first.
db::Blob blob(std::string_view hex) {
  auto u = parse_uuid_text(hex);
  if (!u) return {};
  return db::Blob(u->begin(), u->end());
}

// Both bounds of the interval are allowed: 5 minutes, and 525600, which is 365 days. The checked
// name is dropped because this function just validates; the writers trim the name again when they
// bind it.
Result<void> check_calendar(const Calendar& c) {
  if (c.color_hex) VX_CHECK(vx::check_color_hex(*c.color_hex));
  if (c.refresh_minutes < 5 || c.refresh_minutes > 525'600) {
    return std::unexpected(
        StoreError::invalid_input(fmt::format("refresh_minutes must be in 5..=525600 (got {})", c.refresh_minutes)));
  }
  VX_TRY(std::string name, vx::checked_title(c.name, 200));
  (void)name;
  return {};
}

}  // namespace

Result<std::vector<Calendar>> list_calendars(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kListCalendars, {}, kCalendarRow));
}

// Turns an absent row into NotFound, so callers get either a calendar or an error and never an
// empty result.
Result<Calendar> require_calendar(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::optional<Calendar> c,
         from_app<StoreError>(conn.query_one(kGetCalendar, {{":id", blob(id)}}, kCalendarRow)));
  if (!c) return std::unexpected(StoreError::not_found(fmt::format("calendrier {}", id)));
  return std::move(*c);
}

// The id is made here and any id in `c` is ignored. The row is read back so that the result holds
// what was stored, with the trimmed name and the computed fields.
Result<Calendar> insert_calendar(TenantScopedConn& conn, const Calendar& c) {
  VX_CHECK(check_calendar(c));
  const Uuid id = new_uuid_v7();
  const std::string hex = hex_lower(std::span<const std::uint8_t>(id.data(), id.size()));
  VX_CHECK(from_app<StoreError>(conn.execute(
      kInsertCalendar, {{":id", db::Blob(id.begin(), id.end())},
                        {":kind", c.kind},
                        {":name", vx::trimmed(c.name)},
                        {":color", c.color_hex},
                        {":url", c.url},
                        {":account", c.account_id ? std::optional<db::Blob>(blob(*c.account_id)) : std::nullopt},
                        {":refresh", c.refresh_minutes},
                        {":reminders", c.reminders ? 1 : 0},
                        {":enabled", c.enabled ? 1 : 0},
                        {":components", c.components},
                        {":now", now_epoch_ms()}})));
  return require_calendar(conn, hex);
}

Result<Calendar> update_calendar(TenantScopedConn& conn, std::string_view id, const CalendarPatch& patch) {
  // Opened before the read, so that the row the patch is merged into and the row written back
  // belong to the same transaction.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(Calendar c, require_calendar(conn, id));
  // Kept from before the patch, since the steps below depend on the change of the flag and not on
  // its value.
  const bool reminders_before = c.reminders;
  if (patch.name) c.name = *patch.name;
  if (patch.color_hex) c.color_hex = *patch.color_hex;
  if (patch.refresh_minutes) c.refresh_minutes = *patch.refresh_minutes;
  if (patch.reminders) c.reminders = *patch.reminders;
  if (patch.enabled) c.enabled = *patch.enabled;
  VX_CHECK(check_calendar(c));
  VX_CHECK(from_app<StoreError>(conn.execute(kUpdateCalendar, {{":name", vx::trimmed(c.name)},
                                                               {":color", c.color_hex},
                                                               {":refresh", c.refresh_minutes},
                                                               {":reminders", c.reminders ? 1 : 0},
                                                               {":enabled", c.enabled ? 1 : 0},
                                                               {":now", now_epoch_ms()},
                                                               {":id", blob(id)}})));
  // Applies to subscriptions alone: for other kinds the flag is stored and the reminders of their
  // events stay. A patch that repeats the current value triggers neither this step nor the next.
  if (c.kind == kSubscription && reminders_before && !c.reminders) {
    VX_CHECK(from_app<StoreError>(conn.execute(kRemindersOff, {{":id", blob(id)}})));
  }
  if (c.kind == kSubscription && !reminders_before && c.reminders) {
    VX_CHECK(from_app<StoreError>(conn.execute(kForgetValidators, {{":id", blob(id)}})));
  }
  // Read inside the scope, so a failure here returns before the commit.
  VX_TRY(Calendar after, require_calendar(conn, id));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return after;
}

Result<void> delete_calendar(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteCalendarEvents, {{":id", blob(id)}})));
  // The tasks attached to the calendar are released while its row still exists, in the same
  // transaction as the deletion.
  if (auto released = plan_action::release_calendar_todos(conn, id); !released) {
    return std::unexpected(StoreError::internal("tasks: " + released.error().message));
  }
  VX_TRY(std::uint64_t gone, from_app<StoreError>(conn.execute(kDeleteCalendar, {{":id", blob(id)}})));
  // An unknown id shows up here as zero rows deleted, and the function returns before committing
  // the steps above.
  if (gone == 0) return std::unexpected(StoreError::not_found(fmt::format("calendrier {}", id)));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

Result<void> record_refresh(TenantScopedConn& conn, std::string_view id, std::int64_t at,
                            const std::optional<std::string>& error, const std::optional<std::string>& etag,
                            const std::optional<std::string>& last_modified) {
  // The presence of an error picks the statement. With one, the etag and last_modified arguments
  // are ignored; without one, they replace the stored values, and an absent value becomes null.
  if (error) {
    VX_CHECK(from_app<StoreError>(conn.execute(kRecordFailure, {{":at", at}, {":error", *error}, {":id", blob(id)}})));
    return {};
  }
  VX_CHECK(from_app<StoreError>(
      conn.execute(kRecordSuccess, {{":at", at}, {":etag", etag}, {":modified", last_modified}, {":id", blob(id)}})));
  return {};
}

Result<Validators> calendar_validators(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::optional<Validators> v,
         from_app<StoreError>(conn.query_one(kValidators, {{":id", blob(id)}}, [](const db::Row& r) {
           // Filled by position: the order of the columns in kValidators must match the order of
           // the members.
           return Validators{r.opt_text(0), r.opt_text(1), r.opt_text(2), r.opt_text(3)};
         })));
  // An unknown calendar gives empty validators and no error, the same as one that has never been
  // fetched.
  return v.value_or(Validators{});
}

// Both values are written as given, so passing one and leaving the other out erases the stored
// other.
Result<void> record_sync_state(TenantScopedConn& conn, std::string_view id, const std::optional<std::string>& ctag,
                               const std::optional<std::string>& sync_token) {
  VX_CHECK(
      from_app<StoreError>(conn.execute(kSyncState, {{":ctag", ctag}, {":token", sync_token}, {":id", blob(id)}})));
  return {};
}

Result<std::vector<Calendar>> subscriptions_due(TenantScopedConn& conn, std::int64_t now) {
  return from_app<StoreError>(conn.query_all(kDueSubscriptions, {{":now", now}}, kCalendarRow));
}

// Unlike insert_calendar(), takes the id from the caller, so a.id must already hold a valid one.
// The addresses are stored as a JSON array, which text_list() reads back.
Result<DavAccount> insert_account(TenantScopedConn& conn, const DavAccount& a) {
  std::string addresses = write_json(Json(a.user_addresses));
  VX_CHECK(from_app<StoreError>(conn.execute(kInsertAccount, {{":id", blob(a.id)},
                                                              {":server", a.server_url},
                                                              {":user", a.username},
                                                              {":name", a.display_name},
                                                              {":principal", a.principal_url},
                                                              {":home", a.home_set_url},
                                                              {":addresses", addresses},
                                                              {":sync", a.sync_minutes},
                                                              {":now", now_epoch_ms()}})));
  return require_account(conn, a.id);
}

Result<std::vector<DavAccount>> list_accounts(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kListAccounts, {}, kAccountRow));
}

Result<DavAccount> require_account(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::optional<DavAccount> a,
         from_app<StoreError>(conn.query_one(kGetAccount, {{":id", blob(id)}}, kAccountRow)));
  if (!a) return std::unexpected(StoreError::not_found(fmt::format("compte {}", id)));
  return std::move(*a);
}

Result<void> delete_account(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  // Listed before anything is deleted, because the tasks are released calendar by calendar and the
  // list can no longer be read once the calendars are gone.
  VX_TRY(std::vector<Calendar> calendars, account_calendars(conn, id));
  for (const Calendar& c : calendars) {
    if (auto released = plan_action::release_calendar_todos(conn, c.id); !released) {
      return std::unexpected(StoreError::internal("tasks: " + released.error().message));
    }
  }
  // Events, then calendars, then the account: the first statement needs the calendar rows to find
  // its events. An unknown account deletes nothing and still succeeds, unlike delete_calendar().
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteAccountEvents, {{":id", blob(id)}})));
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteAccountCalendars, {{":id", blob(id)}})));
  VX_CHECK(from_app<StoreError>(conn.execute(kDeleteAccount, {{":id", blob(id)}})));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

Result<void> record_account_sync(TenantScopedConn& conn, std::string_view id, std::int64_t at,
                                 const std::optional<std::string>& error) {
  VX_CHECK(from_app<StoreError>(conn.execute(kAccountSync, {{":at", at}, {":error", error}, {":id", blob(id)}})));
  return {};
}

Result<std::vector<Calendar>> account_calendars(TenantScopedConn& conn, std::string_view account_id) {
  return from_app<StoreError>(conn.query_all(kAccountCalendars, {{":account", blob(account_id)}}, kCalendarRow));
}

Result<std::vector<DavAccount>> accounts_due(TenantScopedConn& conn, std::int64_t now) {
  return from_app<StoreError>(conn.query_all(kAccountsDue, {{":now", now}}, kAccountRow));
}

Result<std::vector<RemoteEventRow>> calendar_event_rows(TenantScopedConn& conn, std::string_view calendar_id) {
  return from_app<StoreError>(conn.query_all(kEventRows, {{":calendar", blob(calendar_id)}}, [](const db::Row& r) {
    return RemoteEventRow{hex_lower(r.blob(0)), r.opt_text(1), r.opt_text(2), r.opt_text(3), r.text(4)};
  }));
}

Result<std::size_t> drop_calendar_events_except(TenantScopedConn& conn, std::string_view calendar_id,
                                                const std::set<std::string>& keep) {
  VX_TRY(std::vector<RemoteEventRow> rows, calendar_event_rows(conn, calendar_id));
  std::size_t gone = 0;
  for (const RemoteEventRow& row : rows) {
    if (keep.contains(row.id)) continue;
    VX_CHECK(forget_event(conn, row.id));
    ++gone;
  }
  return gone;
}

// Leaves no trace for a sync to send, so it fits events already gone from the server; a deletion
// by the user goes through mark_event_changed() instead.
Result<void> forget_event(TenantScopedConn& conn, std::string_view id) {
  VX_CHECK(from_app<StoreError>(conn.execute(kForgetEvent, {{":id", blob(id)}})));
  return {};
}

Result<void> mark_event_synced(TenantScopedConn& conn, std::string_view id, std::string_view href,
                               const std::optional<std::string>& etag) {
  VX_CHECK(
      from_app<StoreError>(conn.execute(kSynced, {{":href", std::string(href)}, {":etag", etag}, {":id", blob(id)}})));
  return {};
}

Result<void> mark_event_changed(TenantScopedConn& conn, std::string_view id) {
  auto u = parse_uuid_text(id);
  if (!u) return {};
  VX_TRY(auto series, from_app<StoreError>(
                          conn.query_one(kSeriesOf, {{":id", blob(id)}}, [](const db::Row& r) { return r.blob(0); })));
  if (!series) return {};
  VX_CHECK(from_app<StoreError>(conn.execute(kMarkChanged, {{":id", *series}})));
  return {};
}

Result<void> set_event_source_uid(TenantScopedConn& conn, std::string_view id, std::string_view uid) {
  VX_CHECK(from_app<StoreError>(conn.execute(kSetSourceUid, {{":uid", std::string(uid)}, {":id", blob(id)}})));
  return {};
}

// Replaces both columns: no attendees is stored as null and not as an empty JSON array, and
// leaving the organizer out erases the stored one.
Result<void> set_event_people(TenantScopedConn& conn, std::string_view id, const std::vector<Attendee>& attendees,
                              const std::optional<Attendee>& organizer) {
  std::optional<std::string> people;
  if (!attendees.empty()) people = write_json(Encoder<std::vector<Attendee>>::encode(attendees));
  std::optional<std::string> org;
  if (organizer) org = write_json(Encoder<Attendee>::encode(*organizer));
  VX_CHECK(from_app<StoreError>(conn.execute(
      kSetPeople, {{":attendees", people}, {":organizer", org}, {":now", now_epoch_ms()}, {":id", blob(id)}})));
  return {};
}

Result<std::vector<Event>> series_rows(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::vector<Event> rows,
         from_app<StoreError>(conn.query_all(kSeriesRows, {{":id", blob(id)}}, event_from_row)));
  if (rows.empty() || rows.front().id != ascii_lower(id)) {
    VX_TRY(std::vector<Event> deleted,
           from_app<StoreError>(conn.query_all(kSeriesRowsDeleted, {{":id", blob(id)}}, event_from_row)));
    return deleted;
  }
  return rows;
}

// Refuses just the events of a subscription. An unreadable id, an unknown event and an event in no
// calendar pass, so the caller still has to deal with an event that does not exist.
Result<void> ensure_editable(TenantScopedConn& conn, std::string_view event_id) {
  auto u = parse_uuid_text(event_id);
  if (!u) return {};
  VX_TRY(auto row, from_app<StoreError>(conn.query_one(kSeriesOf, {{":id", blob(event_id)}}, [](const db::Row& r) {
           return r.is_null(1) ? std::optional<db::Blob>{} : std::optional<db::Blob>(r.blob(1));
         })));
  // Two levels: the outer is empty when there is no such event, the inner when the event belongs
  // to no calendar.
  if (!row || !*row) return {};
  VX_TRY(auto kind, from_app<StoreError>(
                        conn.query_one(kCalendarKind, {{":id", **row}}, [](const db::Row& r) { return r.text(0); })));
  if (kind && *kind == kSubscription) {
    return std::unexpected(StoreError::invalid_input("un événement d'un abonnement ne se modifie pas"));
  }
  return {};
}

// Stricter than ensure_editable(): a calendar that is named must exist, and an unreadable id is
// refused as unknown. No calendar at all is accepted.
Result<void> ensure_calendar_writable(TenantScopedConn& conn, const std::optional<std::string>& calendar_id) {
  if (!calendar_id) return {};
  if (!parse_uuid_text(*calendar_id)) {
    return std::unexpected(StoreError::invalid_input(fmt::format("calendrier inconnu : {}", *calendar_id)));
  }
  VX_TRY(auto kind, from_app<StoreError>(conn.query_one(kCalendarKind, {{":id", blob(*calendar_id)}},
                                                        [](const db::Row& r) { return r.text(0); })));
  if (!kind) return std::unexpected(StoreError::invalid_input(fmt::format("calendrier inconnu : {}", *calendar_id)));
  if (*kind == kSubscription) {
    return std::unexpected(StoreError::invalid_input("un abonnement est en lecture seule"));
  }
  return {};
}

// Keeps the local version as iCalendar text, so it can still be handed back by resolve_conflict()
// after the event itself has changed. The event id is optional and stored as null when absent.
Result<void> add_conflict(TenantScopedConn& conn, std::string_view calendar_id,
                          const std::optional<std::string>& event_id, std::string_view title,
                          std::string_view local_ical) {
  const Uuid id = new_uuid_v7();
  VX_CHECK(from_app<StoreError>(
      conn.execute(kAddConflict, {{":id", db::Blob(id.begin(), id.end())},
                                  {":calendar", blob(calendar_id)},
                                  {":event", event_id ? std::optional<db::Blob>(blob(*event_id)) : std::nullopt},
                                  {":title", std::string(title)},
                                  {":ical", std::string(local_ical)},
                                  {":now", now_epoch_ms()}})));
  return {};
}

Result<std::vector<SyncConflict>> list_conflicts(TenantScopedConn& conn) {
  return from_app<StoreError>(conn.query_all(kListConflicts, {}, [](const db::Row& r) {
    return SyncConflict{hex_lower(r.blob(0)), hex_lower(r.blob(1)),
                        r.is_null(2) ? std::optional<std::string>{} : std::optional(hex_lower(r.blob(2))), r.text(3),
                        r.int64(4)};
  }));
}

// The text is read before the conflict is marked, since kConflictText no longer finds it
// afterwards. A second call for the same conflict therefore gives NotFound. The returned calendar
// id and text are what the caller needs to put the local version back.
Result<KeptLocal> resolve_conflict(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(auto row, from_app<StoreError>(conn.query_one(kConflictText, {{":id", blob(id)}}, [](const db::Row& r) {
           return KeptLocal{hex_lower(r.blob(0)), r.text(1)};
         })));
  if (!row) return std::unexpected(StoreError::not_found(fmt::format("conflit {}", id)));
  VX_CHECK(from_app<StoreError>(conn.execute(kResolve, {{":now", now_epoch_ms()}, {":id", blob(id)}})));
  return std::move(*row);
}

}  // namespace vx::dayra
