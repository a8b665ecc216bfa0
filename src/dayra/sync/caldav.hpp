#pragma once
// CalDAV accounts: the server found from the address the user gives (dav::discover), its calendars
// listed and chosen, and the two-way sync of their events (VEVENT) and tasks (VTODO).
//
// A sync of one calendar asks what changed since the last one (the sync-token of RFC 6578, or the
// whole listing of ETags when the server has none or forgot it), fetches the changed resources in
// batches (calendar-multiget), then sends what changed here: each local change waits, marked on
// its row, until a sync sends it, so a change made while the server is away goes at the next
// sync. A change on both sides is settled by the server's ETag: the server's version is kept, the
// local one is kept apart as a conflict the user sees (and may take back). Deletions go both ways,
// each guarded by If-Match.

#include <functional>
#include <string>
#include <vector>

#include "dayra/records.hpp"
#include "dayra/store/common.hpp"

namespace vx::dayra {

using SyncProgressFn = std::function<void(const SyncProgress&)>;

// Discovers the account's principal and calendar home with the password given, then keeps the
// account (its password in the credential store) and answers the calendars found. InvalidInput
// with the reason when the server cannot be used (refused, not found, not CalDAV).
Result<DavAccountAdded> add_dav_account(TenantScopedConn& conn, const DavAccountInput& input);
// The account's calendars on the server, those synchronised here marked chosen.
Result<std::vector<RemoteCalendar>> remote_calendars(TenantScopedConn& conn, std::string_view account_id);
// The calendars synchronised here become those of `urls` (calendars of the account's home);
// calendars no longer chosen go with their events. Answers the account's calendars here.
Result<std::vector<Calendar>> choose_calendars(TenantScopedConn& conn, std::string_view account_id,
                                               const std::vector<std::string>& urls);
// Synchronises every enabled calendar of the account; a calendar that fails is named in the
// report's errors (and on the calendar), the others go on.
Result<SyncReport> sync_account(TenantScopedConn& conn, std::string_view account_id,
                                const SyncProgressFn& progress = {});
// The account, its calendars, their events and its password, gone.
Result<void> remove_dav_account(TenantScopedConn& conn, std::string_view account_id);
// A conflict settled: "server" lets the local version go; "local" puts it back over the server's
// (sent at the next sync).
Result<void> settle_conflict(TenantScopedConn& conn, std::string_view conflict_id, std::string_view keep);
// The answer to an invitation (ACCEPTED, DECLINED, TENTATIVE) as the attendee among the event's
// who is the user (one of the account's addresses, or `address` when given): written on the
// event, and sent with it at the next sync when it is in a CalDAV calendar.
Result<Event> answer_invitation(TenantScopedConn& conn, std::string_view event_id, std::string_view answer,
                                const std::optional<std::string>& address);

}  // namespace vx::dayra
