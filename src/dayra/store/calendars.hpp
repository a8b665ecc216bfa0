#pragma once
// The calendars beside the local one (subscriptions and CalDAV calendars), the CalDAV accounts,
// the state each remote event keeps of its resource on the server, and the conflicts a sync found.
// Every statement is the tenant's; ids are 16-byte blobs written as 32 lower-case hex digits.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

inline constexpr std::string_view kSubscription = "subscription";
inline constexpr std::string_view kCalDav = "caldav";

// ---- calendars -----------------------------------------------------------------------------

Result<std::vector<Calendar>> list_calendars(TenantScopedConn& conn);
// NotFound "calendrier {id}" when there is none of that id.
Result<Calendar> require_calendar(TenantScopedConn& conn, std::string_view id);
// A calendar made from `c` (its id new); InvalidInput for a colour that is not #RRGGBB or a
// refresh period under 5 minutes.
Result<Calendar> insert_calendar(TenantScopedConn& conn, const Calendar& c);
Result<Calendar> update_calendar(TenantScopedConn& conn, std::string_view id, const CalendarPatch& patch);
// The calendar with its events (its tasks go back to the local list).
Result<void> delete_calendar(TenantScopedConn& conn, std::string_view id);
// After a refresh or a sync: the server's validators when it answered, the error when it failed
// (success_at and the validators left as they were), `at` the time of the attempt.
Result<void> record_refresh(TenantScopedConn& conn, std::string_view id, std::int64_t at,
                            const std::optional<std::string>& error, const std::optional<std::string>& etag,
                            const std::optional<std::string>& last_modified);
// The validators kept from the last good refresh: ETag, Last-Modified, CalDAV ctag and sync-token.
struct Validators {
  std::optional<std::string> etag, last_modified, ctag, sync_token;
};
Result<Validators> calendar_validators(TenantScopedConn& conn, std::string_view id);
Result<void> record_sync_state(TenantScopedConn& conn, std::string_view id, const std::optional<std::string>& ctag,
                               const std::optional<std::string>& sync_token);
// The enabled subscriptions whose period has passed since their last refresh attempt.
Result<std::vector<Calendar>> subscriptions_due(TenantScopedConn& conn, std::int64_t now);

// ---- CalDAV accounts -----------------------------------------------------------------------

Result<DavAccount> insert_account(TenantScopedConn& conn, const DavAccount& a);
Result<std::vector<DavAccount>> list_accounts(TenantScopedConn& conn);
// NotFound "compte {id}".
Result<DavAccount> require_account(TenantScopedConn& conn, std::string_view id);
Result<void> delete_account(TenantScopedConn& conn, std::string_view id);
Result<void> record_account_sync(TenantScopedConn& conn, std::string_view id, std::int64_t at,
                                 const std::optional<std::string>& error);
Result<std::vector<Calendar>> account_calendars(TenantScopedConn& conn, std::string_view account_id);
Result<std::vector<DavAccount>> accounts_due(TenantScopedConn& conn, std::int64_t now);

// ---- the events of a remote calendar -------------------------------------------------------

// A series (or single event) of a remote calendar, as the sync sees it; deleted ones whose
// deletion waits to be sent included.
struct RemoteEventRow {
  std::string id;
  std::optional<std::string> href;
  std::optional<std::string> etag;
  std::optional<std::string> state;  // "dirty", "deleted", none
  std::string title;
};
Result<std::vector<RemoteEventRow>> calendar_event_rows(TenantScopedConn& conn, std::string_view calendar_id);
// The series of the calendar and their moved occurrences, but those whose id `keep` holds, gone
// for good. Answers how many series went.
Result<std::size_t> drop_calendar_events_except(TenantScopedConn& conn, std::string_view calendar_id,
                                                const std::set<std::string>& keep);
// The series and its moved occurrences gone for good.
Result<void> forget_event(TenantScopedConn& conn, std::string_view id);
// The event (its series) now matches the server's resource at `href` with that ETag.
Result<void> mark_event_synced(TenantScopedConn& conn, std::string_view id, std::string_view href,
                               const std::optional<std::string>& etag);
// A local change of an event of a CalDAV calendar waits to be sent: its series marked "dirty"
// (or "deleted" when it is deleted). Nothing for an event of another calendar.
Result<void> mark_event_changed(TenantScopedConn& conn, std::string_view id);
// A sent event keeps the UID it went under, so that the server's copy of it comes back to it.
Result<void> set_event_source_uid(TenantScopedConn& conn, std::string_view id, std::string_view uid);
// The event's people replaced (an answer to an invitation).
Result<void> set_event_people(TenantScopedConn& conn, std::string_view id, const std::vector<Attendee>& attendees,
                              const std::optional<Attendee>& organizer);
// The event's series, live or deleted, with its moved occurrences (live ones).
Result<std::vector<Event>> series_rows(TenantScopedConn& conn, std::string_view id);
// InvalidInput "un événement d'un abonnement ne se modifie pas" for an event of a subscription.
Result<void> ensure_editable(TenantScopedConn& conn, std::string_view event_id);
// InvalidInput for a calendar id that names no calendar where events can be created.
Result<void> ensure_calendar_writable(TenantScopedConn& conn, const std::optional<std::string>& calendar_id);

// ---- conflicts -----------------------------------------------------------------------------

Result<void> add_conflict(TenantScopedConn& conn, std::string_view calendar_id,
                          const std::optional<std::string>& event_id, std::string_view title,
                          std::string_view local_ical);
Result<std::vector<SyncConflict>> list_conflicts(TenantScopedConn& conn);
// Marks it resolved and answers the local version kept (iCalendar text) and its calendar.
struct KeptLocal {
  std::string calendar_id;
  std::string ical;
};
Result<KeptLocal> resolve_conflict(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::dayra
