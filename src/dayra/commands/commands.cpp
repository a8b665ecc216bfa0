// The IPC commands of the calendar. Each body asks for the current tenant first (no session:
// SessionRequired, whatever the arguments hold), then does all its work on the blocking pool with
// one pooled connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/expected.hpp"
#include "dayra/ical/transfer.hpp"
#include "dayra/records.hpp"
#include "dayra/store/calendars.hpp"
#include "dayra/store/events.hpp"
#include "dayra/store/listing.hpp"
#include "dayra/store/settings.hpp"
#include "dayra/sync/caldav.hpp"
#include "dayra/sync/subscriptions.hpp"
#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"
#include "plan_action/plan_action.hpp"
#include "platform/path_mistakes.hpp"
#include "platform/storage_state.hpp"

namespace vx::dayra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Storage = std::shared_ptr<StorageState>;
using Str = std::string;
using Strs = std::vector<std::string>;
using App = std::shared_ptr<AppHandle>;

constexpr std::string_view kSyncProgressEvent = "dayra:sync:progress";

// A change made from the window: refused on an event of a subscription; on an event of a CalDAV
// calendar, kept waiting for the next sync.
template <class Work>
auto edit(TenantScopedConn& c, std::string_view id, Work work) -> decltype(work()) {
  VX_CHECK(ensure_editable(c, id));
  VX_TRY(auto done, work());
  VX_CHECK(mark_event_changed(c, id));
  return done;
}

Result<Event> create_in_calendar(TenantScopedConn& c, const EventInput& input) {
  VX_CHECK(ensure_calendar_writable(c, input.calendar_id));
  VX_TRY(Event made, create_event(c, input));
  VX_CHECK(mark_event_changed(c, made.id));
  VX_TRY(std::optional<Event> stored, get_event(c, made.id));
  return stored ? std::move(*stored) : made;
}

Result<EventListing> list_in_user_zone(TenantScopedConn& c, const EventRange& range) {
  VX_CHECK(follow_user_zone(c));
  return list_events(c, range);
}

// A task kept in a CalDAV calendar from now on (sent at the next sync).
Result<void> task_into_calendar(TenantScopedConn& c, const Str& task_id, const Str& calendar_id) {
  VX_TRY(Calendar cal, require_calendar(c, calendar_id));
  if (cal.kind != kCalDav || cal.components.find("VTODO") == Str::npos) {
    return std::unexpected(StoreError::invalid_input("ce calendrier ne garde pas de tâches"));
  }
  if (auto moved = plan_action::move_todo_to_calendar(c, task_id, cal.id); !moved) {
    return std::unexpected(StoreError::internal("tasks: " + moved.error().message));
  }
  return {};
}

Result<TimeZoneSetting> time_zone_setting(TenantScopedConn& c) {
  VX_TRY(std::optional<Str> chosen, chosen_time_zone(c));
  VX_TRY(Str zone, user_time_zone(c));
  return TimeZoneSetting{std::move(chosen), std::move(zone)};
}

Result<RefreshReport> refresh_calendar(TenantScopedConn& c, const Str& id, const App& app) {
  VX_TRY(Calendar cal, require_calendar(c, id));
  if (cal.kind == kSubscription) return refresh_subscription(c, cal);
  VX_TRY(SyncReport synced, sync_account(c, *cal.account_id, [app](const SyncProgress& p) {
           if (app) (void)app->emit(kSyncProgressEvent, encode_record(p));
         }));
  VX_TRY(Calendar after, require_calendar(c, id));
  return RefreshReport{id, false, after.event_count, after.last_error};
}

// From one occurrence of a series (occurrenceStartsAt, its start in the series) the scope says
// what changes: that occurrence, it and the following ones, or the whole series.
Result<Event> update_in_scope(TenantScopedConn& c, const Str& id, const EventInput& patch, EditScope scope,
                              const std::optional<std::int64_t>& occurrence) {
  return edit(c, id, [&] { return update_event_scoped(c, id, patch, scope, occurrence); });
}

Result<void> delete_in_scope(TenantScopedConn& c, const Str& id, EditScope scope,
                             const std::optional<std::int64_t>& occurrence) {
  VX_CHECK(ensure_editable(c, id));
  VX_CHECK(delete_event(c, id, scope, occurrence));
  return mark_event_changed(c, id);
}

Result<Event> exclude_one(TenantScopedConn& c, const Str& id, std::int64_t start) {
  return edit(c, id, [&] { return exclude_occurrence(c, id, start); });
}

// ---- iCalendar files; a path holding a NUL (which the system would cut there, so that one path
// is checked and another used) or an empty one is refused before the session is looked at ----
Expected<IcalExportReport, StoreError> export_ical(const std::optional<EventRange>& range, const Str& path, bool tasks,
                                                   const Holder& h, const Storage& storage) {
  if (path.find('\0') != Str::npos) return std::unexpected(StoreError::invalid_input("path contains NUL"));
  if (path.empty()) return std::unexpected(StoreError::invalid_input(platform::no_path_given().message));
  return with_tenant_conn(h, [&](TenantScopedConn& c) -> Result<IcalExportReport> {
    VX_CHECK(follow_user_zone(c));
    return export_ical_file(c, range, path, *storage, tasks);
  });
}

Expected<IcalImportReport, StoreError> import_ical(const Str& path, const Holder& h, const Storage& storage) {
  if (path.find('\0') != Str::npos) return std::unexpected(StoreError::invalid_input("path contains NUL"));
  if (path.empty()) return std::unexpected(StoreError::invalid_input(platform::no_path_given().message));
  // An address is a calendar to subscribe to, not a file; a relative path names no file the
  // window could have chosen.
  if (path.find("://") != Str::npos) {
    return std::unexpected(StoreError::invalid_input(
        "une adresse n'est pas un fichier : un chemin de fichier absolu est attendu (une adresse https:// "
        "ou webcal:// s'ajoute comme abonnement)"));
  }
  if (!path.starts_with('/')) {
    return std::unexpected(StoreError::invalid_input("un chemin de fichier absolu est attendu (reçu : " + path + ")"));
  }
  return with_tenant_conn(h, [&](TenantScopedConn& c) { return import_ical_file(c, path, *storage); });
}

Result<RefreshReport> refresh_command(const Str& id, const Holder& h, const App& app) {
  return with_tenant_conn(h, [&](TenantScopedConn& c) { return refresh_calendar(c, id, app); });
}

Result<SyncReport> sync_command(const Str& id, const Holder& h, const App& app) {
  return with_tenant_conn(h, [&](TenantScopedConn& c) {
    return sync_account(c, id, [app](const SyncProgress& p) {
      if (app) (void)app->emit(kSyncProgressEvent, encode_record(p));
    });
  });
}

}  // namespace

VX_COMMANDS(dayra) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  tenant_create_task(table, "cmd_dayra_create_event", create_in_calendar, Arg<EventInput>{"input"});
  tenant_task(table, "cmd_dayra_update_event", update_in_scope, Arg<Str>{"id"}, Arg<EventInput>{"patch"},
              Arg<EditScope>{"scope"}, Opt<std::int64_t>{"occurrenceStartsAt"});
  tenant_task(table, "cmd_dayra_delete_event", delete_in_scope, Arg<Str>{"id"}, Arg<EditScope>{"scope"},
              Opt<std::int64_t>{"occurrenceStartsAt"});
  tenant_task(table, "cmd_dayra_exclude_occurrence", exclude_one, Arg<Str>{"id"},
              Arg<std::int64_t>{"occurrenceStartsAt"});
  tenant_task(table, "cmd_dayra_get_event", get_event, Arg<Str>{"id"});
  tenant_task(table, "cmd_dayra_list_events", list_in_user_zone, Arg<EventRange>{"range"});
  tenant_task(table, "cmd_dayra_list_colors", list_colors);
  tenant_task(table, "cmd_dayra_search", search_events, Arg<Str>{"query"});

  // ---- iCalendar files ----
  table.task<StoreError>("cmd_dayra_export_ical", export_ical, Opt<EventRange>{"range"}, Arg<Str>{"outputPath"},
                         OptOr<bool>{"includeTasks", false}, tenant, State<StorageState>{"storage"});
  table.task<StoreError>("cmd_dayra_import_ical", import_ical, Arg<Str>{"inputPath"}, tenant,
                         State<StorageState>{"storage"});

  // ---- the user's zone (floating times) ----
  tenant_task(table, "cmd_dayra_get_time_zone", time_zone_setting);
  tenant_task(table, "cmd_dayra_set_time_zone", choose_time_zone, Opt<Str>{"zone"});

  // ---- calendars on servers: subscriptions and CalDAV accounts ----
  tenant_task(table, "cmd_dayra_list_calendars", list_calendars);
  tenant_task(
      table, "cmd_dayra_add_subscription",
      [](TenantScopedConn& c, const SubscriptionInput& in) { return add_subscription(c, in); },
      Arg<SubscriptionInput>{"input"});
  tenant_task(table, "cmd_dayra_update_calendar", update_calendar, Arg<Str>{"id"}, Arg<CalendarPatch>{"patch"});
  tenant_task(table, "cmd_dayra_remove_calendar", delete_calendar, Arg<Str>{"id"});
  table.task<StoreError>("cmd_dayra_refresh_calendar", refresh_command, Arg<Str>{"id"}, tenant, AppHandleParam{});
  tenant_task(table, "cmd_dayra_add_dav_account", add_dav_account, Arg<DavAccountInput>{"input"});
  tenant_task(table, "cmd_dayra_list_dav_accounts", list_accounts);
  tenant_task(table, "cmd_dayra_list_remote_calendars", remote_calendars, Arg<Str>{"accountId"});
  tenant_task(table, "cmd_dayra_choose_dav_calendars", choose_calendars, Arg<Str>{"accountId"}, Arg<Strs>{"urls"});
  table.task<StoreError>("cmd_dayra_sync_dav_account", sync_command, Arg<Str>{"accountId"}, tenant, AppHandleParam{});
  tenant_task(table, "cmd_dayra_remove_dav_account", remove_dav_account, Arg<Str>{"accountId"});
  tenant_task(table, "cmd_dayra_set_task_calendar", task_into_calendar, Arg<Str>{"taskId"}, Arg<Str>{"calendarId"});
  tenant_task(table, "cmd_dayra_list_sync_conflicts", list_conflicts);
  tenant_task(table, "cmd_dayra_settle_conflict", settle_conflict, Arg<Str>{"id"}, Arg<Str>{"keep"});
  tenant_task(table, "cmd_dayra_answer_invitation", answer_invitation, Arg<Str>{"id"}, Arg<Str>{"answer"},
              Opt<Str>{"address"});
}

}  // namespace vx::dayra
