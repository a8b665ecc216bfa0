/*
 * Mirrors the calendars of a CalDAV account into the local store and sends local changes back. An
 * account is added after discovery, its calendars are chosen, and each sync of a calendar then
 * receives the server's changes, drops what vanished there, sends what changed here and finally
 * records the new sync token. ETags decide what has to be fetched and guard what is sent. When
 * both sides changed a resource the server's version is taken and the local one is stored as a
 * conflict, which settle_conflict can later put back.
 */
#include "dayra/sync/caldav.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <algorithm>
#include <map>
#include <set>

#include "base/clock.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "dav/credentials.hpp"
#include "dav/webdav.hpp"
#include "dayra/ical/export.hpp"
#include "dayra/ical/import.hpp"
#include "dayra/ical/reader.hpp"
#include "dayra/store/calendars.hpp"
#include "dayra/store/events.hpp"
#include "db/errors.hpp"
#include "db/uuid.hpp"
#include "db/write_scope.hpp"
#include "plan_action/plan_action.hpp"

namespace vx::dayra {

namespace {

using dav::DavError;
template <class T>
using DavResult = dav::DavResult<T>;
namespace xml = dav::xml;
using dav::as_collection;
using dav::Fetched;
using dav::same_resource;

constexpr std::size_t kMultigetBatch = 200;
constexpr std::string_view kDefaultColor = "#0f766e";

// Only the message survives this conversion. Code that has to tell a failed precondition from
// other errors must look at the DavError itself, as send_change does.
StoreError unusable(const DavError& e) { return StoreError::invalid_input(e.message); }

StoreError internal(const ActionError& e) { return StoreError::internal("tasks: " + e.message); }

// The password is read by account id each time, since the account row does not supply it.
Result<dav::Session> session_for(const DavAccount& a) {
  VX_TRY_AS(auto password, dav::read_password(a.id), unusable);
  VX_TRY_AS(auto s, dav::open_session(a.server_url, a.username, password.view()), unusable);
  return s;
}

// A calendar that declares no set is taken to hold both kinds. One that declares VEVENT and
// VJOURNAL gives "VEVENT", and one that declares neither supported kind gives an empty text, on
// which list_remote skips it.
std::string components_of(const dav::Member& m) {
  const xml::Element* set = m.prop(xml::kCalDav, "supported-calendar-component-set");
  if (!set) return "VEVENT,VTODO";
  std::string out;
  for (const xml::Element* comp : set->all(xml::kCalDav, "comp")) {
    for (const auto& [name, value] : comp->attributes) {
      if (name != "name" || (value != "VEVENT" && value != "VTODO")) continue;
      out += (out.empty() ? "" : ",") + value;
    }
  }
  return out;
}

std::optional<std::string> color_of(const dav::Member& m) {
  // Keeps the # and six digits and drops an alpha part: "#0f766eff" becomes "#0f766e". Anything
  // shorter, or without the #, counts as no colour.
  auto c = m.text(xml::kApple, "calendar-color");
  if (!c || c->size() < 7 || (*c)[0] != '#') return std::nullopt;
  return c->substr(0, 7);
}

DavResult<std::vector<RemoteCalendar>> list_remote(const dav::Session& s, const std::string& home) {
  VX_TRY(auto listed,
         dav::list_members(
             s, home,
             "<D:resourcetype/><D:displayname/><A:calendar-color/><C:supported-calendar-component-set/><CS:getctag/>"));
  std::vector<RemoteCalendar> out;
  for (const dav::Member& m : listed.members) {
    const xml::Element* type = m.prop(xml::kDav, "resourcetype");
    // A home set can also list itself and other collections; only members typed as calendars go
    // on.
    if (!type || !type->child(xml::kCalDav, "calendar")) continue;
    const std::string components = components_of(m);
    if (components.empty()) continue;
    RemoteCalendar r;
    r.url = as_collection(m.href);
    r.name = m.text(xml::kDav, "displayname").value_or(r.url);
    r.color_hex = color_of(m);
    r.components = components;
    out.push_back(std::move(r));
  }
  return out;
}

// What is kept here of one resource: an event (series) or a task.
struct LocalItem {
  std::string id;
  bool task = false;
  std::optional<std::string> etag;
  // Empty when there is nothing to send. "deleted" makes send_change remove the resource, and
  // another value makes it upload the item.
  std::optional<std::string> state;
  std::string title;
};

// Exports the rows of the whole series together, because they share one resource on the server and
// an upload replaces it entirely.
Result<std::string> event_ical(TenantScopedConn& conn, std::string_view id) {
  VX_TRY(std::vector<Event> rows, series_rows(conn, id));
  VX_TRY(ExportText text, build_ical_export(rows, now_epoch_ms()));
  return std::move(text.text);
}

Result<std::string> task_ical(const plan_action::TodoForExport& t) {
  VX_TRY(ExportText text, build_ical_export({}, now_epoch_ms(), {t}));
  return std::move(text.text);
}

// Everything of the calendar kept here, by the resource it came from (local ones not yet sent
// apart, without href).
struct LocalState {
  // The sync removes entries from here as it receives or drops them, so what remains when sending
  // starts is what the server did not touch.
  std::map<std::string, LocalItem> by_href;
  std::vector<LocalItem> unsent;
  // The full tasks are kept because an export needs more than a LocalItem holds; events are read
  // again from the store instead.
  std::map<std::string, plan_action::TodoForExport> tasks;  // by id
};

Result<LocalState> local_state(TenantScopedConn& conn, const Calendar& c) {
  LocalState st;
  VX_TRY(std::vector<RemoteEventRow> events, calendar_event_rows(conn, c.id));
  for (auto& e : events) {
    LocalItem item{e.id, false, e.etag, e.state, e.title};
    if (e.href) st.by_href[*e.href] = std::move(item);
    else st.unsent.push_back(std::move(item));
  }
  auto tasks = plan_action::calendar_todos(conn, c.id);
  VX_CHECK_AS(tasks, internal);
  for (auto& t : *tasks) {
    // The item is copied out before t is moved into the tasks map below.
    LocalItem item{t.action.id, true, t.dav_etag, t.dav_state, t.action.title};
    if (t.dav_href) st.by_href[*t.dav_href] = item;
    else st.unsent.push_back(item);
    st.tasks.emplace(t.action.id, std::move(t));
  }
  return st;
}

// Removes the local copy only; nothing is sent to the server.
Result<void> forget(TenantScopedConn& conn, const LocalItem& item) {
  if (!item.task) return forget_event(conn, item.id);
  VX_CHECK_AS(plan_action::forget_todo(conn, item.id), internal);
  return {};
}

// Saves the local version as iCalendar text. It has to run before the item is forgotten or
// overwritten, since an event is exported from its current rows.
Result<void> keep_as_conflict(TenantScopedConn& conn, const Calendar& c, const LocalState& st, const LocalItem& item,
                              SyncReport& report) {
  std::string text;
  if (item.task) {
    const auto t = st.tasks.find(item.id);
    if (t == st.tasks.end()) return {};
    VX_TRY(std::string ical, task_ical(t->second));
    text = std::move(ical);
  } else {
    VX_TRY(std::string ical, event_ical(conn, item.id));
    text = std::move(ical);
  }
  // A task's conflict carries no event id; its title and text are what identify it.
  VX_CHECK(add_conflict(conn, c.id, item.task ? std::nullopt : std::optional<std::string>(item.id), item.title, text));
  ++report.conflicts;
  return {};
}

// The server's version of a resource in place of what is kept here of it.
Result<void> take_server_version(TenantScopedConn& conn, const Calendar& c, const Fetched& f,
                                 const std::optional<LocalItem>& local, SyncReport& report) {
  // Inside a receive batch this scope is opened within the batch's own; send_change reaches it
  // without an outer one.
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  // The old rows go first, so that occurrences the server no longer has do not linger beside the
  // imported ones. A task is not dropped beforehand.
  if (local && !local->task) VX_CHECK(forget_event(conn, local->id));
  ImportTarget target{c.id, f.href, f.etag, true};
  auto imported = import_unfolded(conn, ical::unfold(f.data), &target);
  if (!imported) {
    report.errors.push_back(fmt::format("{} : {}", f.href, imported.error().message));
    // Leaves before the commit, so this scope does not commit the removal above. The answer is
    // still a success: one unreadable resource must not stop the rest of the sync.
    return {};
  }
  // Errors on single components are reported, but what could be imported is committed all the
  // same.
  for (const auto& e : imported->errors) report.errors.push_back(fmt::format("{} : {}", f.href, e.message));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  ++report.received;
  return {};
}

// The UID of the first component that has one.
std::optional<std::string> first_uid(std::string_view unfolded) {
  std::size_t at = 0;
  while ((at = unfolded.find("UID", at)) != std::string_view::npos) {
    // Only a property name at the start of a line counts. In "X-UID:7" the match follows a hyphen
    // and is passed over, while "UID;X=1:abc" on the next line gives "abc".
    if ((at == 0 || unfolded[at - 1] == '\n') && at + 3 < unfolded.size() &&
        (unfolded[at + 3] == ':' || unfolded[at + 3] == ';')) {
      const std::size_t colon = unfolded.find(':', at);
      // find answers npos on a last line without a newline; the minimum turns that into the end of
      // the text. The test below then refuses a colon that belongs to a later line.
      const std::size_t end = std::min(unfolded.find('\n', at), unfolded.size());
      if (colon != std::string_view::npos && colon < end) {
        return ical::unescape_text(vx::trim_white_space(unfolded.substr(colon + 1, end - colon - 1)));
      }
    }
    at += 3;
  }
  return std::nullopt;
}

// Sends one local change; a server that changed the resource meanwhile (412) wins, the local
// version kept as a conflict.
Result<void> send_change(TenantScopedConn& conn, const dav::Session& s, const Calendar& c, const LocalState& st,
                         const std::optional<std::string>& href, const LocalItem& item, SyncReport& report) {
  const bool deleting = item.state && *item.state == "deleted";
  if (deleting) {
    if (!href) return forget(conn, item);  // never sent: nothing to delete there
    // The ETag last seen goes with the request, so a resource changed since then is refused
    // instead of deleted.
    auto gone = dav::remove(s, *href, item.etag);
    if (gone) {
      ++report.deleted_there;
      return forget(conn, item);
    }
    // Any other failure is reported and the item keeps its state, so the next sync tries again. A
    // failed precondition falls through to the conflict handling at the end.
    if (gone.error().kind != DavError::Kind::Precondition) {
      report.errors.push_back(gone.error().message);
      return {};
    }
  } else {
    std::string text;
    std::string uid;
    if (item.task) {
      const auto t = st.tasks.find(item.id);
      if (t == st.tasks.end()) return {};
      VX_TRY(std::string ical, task_ical(t->second));
      text = std::move(ical);
      // An item without a UID of its own is known to the server by its local id.
      uid = t->second.ical_uid.value_or(item.id);
    } else {
      VX_TRY(std::string ical, event_ical(conn, item.id));
      text = std::move(ical);
      VX_TRY(std::optional<Event> e, get_event(conn, item.id));
      uid = e && e->source_uid ? *e->source_uid : item.id;
    }
    // A known resource is overwritten where it is; a new one gets a name derived from its UID
    // inside the calendar's collection.
    const std::string target = href ? *href : as_collection(c.url) + dav::resource_name(uid, ".ics");
    auto put = dav::put(s, target, std::move(text), "text/calendar; charset=utf-8", href ? item.etag : std::nullopt);
    if (put) {
      std::optional<std::string> etag = *put;
      // Some servers answer an upload without an ETag, so it is asked for separately. If that
      // fails too, none is stored, and a later listing that gives one will have the resource
      // fetched back.
      if (!etag) {
        if (auto got = dav::get(s, target)) etag = got->etag;
      }
      if (item.task) {
        VX_CHECK_AS(plan_action::mark_todo_synced(conn, item.id, target, etag), internal);
      } else {
        VX_CHECK(mark_event_synced(conn, item.id, target, etag));
        // Stores the UID that was used, so that an event first sent under its local id keeps that
        // identity.
        VX_CHECK(set_event_source_uid(conn, item.id, uid));
      }
      ++report.sent;
      return {};
    }
    if (put.error().kind != DavError::Kind::Precondition) {
      report.errors.push_back(put.error().message);
      return {};
    }
  }
  // Changed on the server meanwhile: its version wins, ours is kept apart.
  VX_CHECK(keep_as_conflict(conn, c, st, item, report));
  // Without an href there is no server copy to fetch in its place.
  if (!href) return {};
  auto fetched = dav::multiget(s, c.url, {*href}, dav::DataKind::Calendar);
  if (!fetched) {
    report.errors.push_back(fetched.error().message);
    return {};
  }
  // The resource is gone from the server: the local item goes as well, its content already kept in
  // the conflict.
  if (fetched->empty()) return forget(conn, item);
  return take_server_version(conn, c, fetched->front(), item, report);
}

// The order matters: receiving comes before sending, so that conflicts are found first, and the
// token is recorded last. An error returned on the way leaves the previous token in place, and the
// next sync asks for the same changes again.
Result<void> sync_calendar(TenantScopedConn& conn, const dav::Session& s, const DavAccount& a, const Calendar& c,
                           SyncReport& report, const SyncProgressFn& progress) {
  auto tell = [&](std::string_view phase, std::size_t done, std::size_t total) {
    if (progress) {
      progress(SyncProgress{a.id, c.id, std::string(phase), static_cast<std::int64_t>(done),
                            static_cast<std::int64_t>(total)});
    }
  };
  // The token of the last sync lets the server list only what changed since; the listing's whole
  // flag tells whether it is complete instead.
  VX_TRY(Validators kept, calendar_validators(conn, c.id));
  tell("list", 0, 0);
  VX_TRY_AS(auto listing, dav::list_changes(s, c.url, kept.sync_token), unusable);
  VX_TRY(LocalState st, local_state(conn, c));

  // What came from the server.
  std::vector<std::string> wanted;
  for (const auto& [href, etag] : listing.etags) {
    const auto local = st.by_href.find(href);
    // Fetches resources that are unknown here or whose ETag differs. The echo of our own uploads
    // carries the ETag already stored and is left out.
    if (local == st.by_href.end() || local->second.etag != etag) wanted.push_back(href);
  }
  std::set<std::string> gone = listing.gone;
  // Absence means deletion only in a complete listing; in a partial one it means that nothing
  // changed.
  if (listing.whole) {
    for (const auto& [href, item] : st.by_href) {
      if (!listing.etags.contains(href)) gone.insert(href);
    }
  }
  // Fetches in slices: 450 wanted resources make requests of 200, 200 and 50.
  for (std::size_t i = 0; i < wanted.size(); i += kMultigetBatch) {
    tell("receive", i, wanted.size());
    const std::vector<std::string> batch(
        wanted.begin() + static_cast<std::ptrdiff_t>(i),
        wanted.begin() + static_cast<std::ptrdiff_t>(std::min(wanted.size(), i + kMultigetBatch)));
    VX_TRY_AS(auto fetched, dav::multiget(s, c.url, batch, dav::DataKind::Calendar), unusable);
    // Opened after the download, so that no write scope is held while waiting for the network, and
    // committed per batch, so that a later failure keeps the earlier batches.
    VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
    for (const Fetched& f : fetched) {
      std::optional<LocalItem> local;
      if (auto it = st.by_href.find(f.href); it != st.by_href.end()) local = it->second;
      // Changed here too: the server's version wins, ours is kept apart.
      if (local && local->state) VX_CHECK(keep_as_conflict(conn, c, st, *local, report));
      VX_CHECK(take_server_version(conn, c, f, local, report));
      // Taken out so that the sending phase does not upload the version that has just been
      // replaced.
      st.by_href.erase(f.href);
    }
    VX_CHECK(from_app<StoreError>(scope.commit()));
  }
  tell("receive", wanted.size(), wanted.size());
  for (const std::string& href : gone) {
    const auto it = st.by_href.find(href);
    if (it == st.by_href.end()) continue;
    // Only an edited item is worth keeping. One marked "deleted" wanted the same outcome as the
    // server, so it is no conflict.
    if (it->second.state && *it->second.state == "dirty") VX_CHECK(keep_as_conflict(conn, c, st, it->second, report));
    VX_CHECK(forget(conn, it->second));
    ++report.deleted_here;
    st.by_href.erase(it);
  }

  // What changed here.
  std::vector<std::pair<std::optional<std::string>, LocalItem>> changes;
  // Copied into a list first, which also gives the total for the progress reports. Items whose
  // state is empty are skipped.
  for (const auto& [href, item] : st.by_href) {
    if (item.state) changes.emplace_back(href, item);
  }
  for (const auto& item : st.unsent) {
    // No href marks these as never sent, so send_change creates a resource or, for a deletion,
    // just forgets them.
    if (item.state) changes.emplace_back(std::nullopt, item);
  }
  for (std::size_t i = 0; i < changes.size(); ++i) {
    tell("send", i, changes.size());
    // A refused upload only adds to the report and the loop goes on; failures of the local store
    // are among those that end it.
    VX_CHECK(send_change(conn, s, c, st, changes[i].first, changes[i].second, report));
  }
  tell("send", changes.size(), changes.size());
  // Our own changes moved the collection's token on: the next sync lists them back, and finds
  // their ETags already ours.
  VX_CHECK(record_sync_state(conn, c.id, std::nullopt, listing.sync_token));
  return {};
}

}  // namespace

// The server has to accept the session, the discovery and the listing before anything is stored,
// so a wrong address or password leaves nothing behind.
Result<DavAccountAdded> add_dav_account(TenantScopedConn& conn, const DavAccountInput& input) {
  if (vx::trim_white_space(input.username).empty())
    return std::unexpected(StoreError::invalid_input("identifiant vide"));
  VX_TRY_AS(auto s, dav::open_session(input.server_url, vx::trim_white_space(input.username), input.password),
            unusable);
  VX_TRY_AS(auto found, dav::discover(s, "caldav", xml::kCalDav, "calendar-home-set"), unusable);
  VX_TRY_AS(auto calendars, list_remote(s, as_collection(found.home_set)), unusable);
  DavAccount a;
  const Uuid id = new_uuid_v7();
  a.id = hex_lower(std::span<const std::uint8_t>(id.data(), id.size()));
  a.server_url = s.base;
  a.username = std::string(vx::trim_white_space(input.username));
  a.display_name =
      input.display_name.value_or(fmt::format("{} ({})", a.username, parse_url(s.base)->host.value_or("")));
  a.principal_url = found.principal;
  a.home_set_url = as_collection(found.home_set);
  a.user_addresses = found.user_addresses;
  // Unset means 15 minutes, and anything below 1 is raised to 1, so an interval of 0 or less is
  // not stored.
  a.sync_minutes = std::max<std::int64_t>(1, input.sync_minutes.value_or(15));
  // Stored before the account row, so that no account exists without its password; if the insert
  // fails, the password is taken back below.
  VX_CHECK_AS(dav::store_password(a.id, input.password), unusable);
  auto stored = insert_account(conn, a);
  if (!stored) {
    (void)dav::forget_password(a.id);
    return std::unexpected(stored.error());
  }
  return DavAccountAdded{std::move(*stored), std::move(calendars)};
}

Result<std::vector<RemoteCalendar>> remote_calendars(TenantScopedConn& conn, std::string_view account_id) {
  VX_TRY(DavAccount a, require_account(conn, account_id));
  VX_TRY(dav::Session s, session_for(a));
  // An account without a recorded home set is listed from its server address.
  VX_TRY_AS(auto listed, list_remote(s, a.home_set_url.value_or(a.server_url)), unusable);
  VX_TRY(std::vector<Calendar> here, account_calendars(conn, account_id));
  for (RemoteCalendar& r : listed) {
    // Compared as resources rather than as plain text, because the same calendar can be written
    // with different URLs.
    r.chosen = std::any_of(here.begin(), here.end(), [&](const Calendar& c) { return same_resource(c.url, r.url); });
  }
  return listed;
}

Result<std::vector<Calendar>> choose_calendars(TenantScopedConn& conn, std::string_view account_id,
                                               const std::vector<std::string>& urls) {
  // The server is asked before the write scope opens, so a failed request changes nothing here.
  VX_TRY(std::vector<RemoteCalendar> remote, remote_calendars(conn, account_id));
  VX_TRY(std::vector<Calendar> here, account_calendars(conn, account_id));
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  auto wanted = [&](std::string_view url) {
    return std::any_of(urls.begin(), urls.end(), [&](const std::string& u) { return same_resource(u, url); });
  };
  // The given URLs are the complete choice, not an addition: with A and B here and B and C given,
  // A is deleted, B stays untouched and C is inserted.
  for (const Calendar& c : here) {
    if (!wanted(c.url)) VX_CHECK(delete_calendar(conn, c.id));
  }
  for (const RemoteCalendar& r : remote) {
    // A URL the server did not list is ignored, as this loop walks the server's calendars only.
    if (!wanted(r.url) || r.chosen) continue;
    Calendar c;
    c.kind = std::string(kCalDav);
    c.name = r.name;
    c.color_hex = r.color_hex.value_or(std::string(kDefaultColor));
    c.url = r.url;
    c.account_id = std::string(account_id);
    c.refresh_minutes = 15;
    c.reminders = true;
    c.components = r.components;
    VX_CHECK(insert_calendar(conn, c));
  }
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return account_calendars(conn, account_id);
}

// Server trouble ends up in the report, with a successful result. An error is returned when the
// account cannot be read or the local store fails.
Result<SyncReport> sync_account(TenantScopedConn& conn, std::string_view account_id, const SyncProgressFn& progress) {
  VX_TRY(DavAccount a, require_account(conn, account_id));
  SyncReport report;
  report.account_id = a.id;
  const std::int64_t at = now_epoch_ms();
  auto s = session_for(a);
  if (!s) {
    report.errors.push_back(s.error().message);
    VX_CHECK(record_account_sync(conn, a.id, at, s.error().message));
    return report;
  }
  VX_TRY(std::vector<Calendar> calendars, account_calendars(conn, a.id));
  for (const Calendar& c : calendars) {
    if (!c.enabled) continue;
    // The report is shared by all calendars, so the count before tells whose errors are whose:
    // going from 2 to 3 means that this calendar failed, and the last message is recorded for it.
    const std::size_t errors_before = report.errors.size();
    auto done = sync_calendar(conn, *s, a, c, report, progress);
    std::optional<std::string> error;
    if (!done) error = done.error().message;
    else if (report.errors.size() > errors_before) error = report.errors.back();
    // A calendar that stopped halfway has not reported its error yet. It is added with the
    // calendar's name, and the next calendars still get their turn.
    if (!done) report.errors.push_back(fmt::format("{} : {}", c.name, *error));
    VX_CHECK(record_refresh(conn, c.id, at, error, std::nullopt, std::nullopt));
  }
  // The account keeps the first error of the run, while each calendar was given its own last one.
  VX_CHECK(record_account_sync(
      conn, a.id, at, report.errors.empty() ? std::nullopt : std::optional<std::string>(report.errors.front())));
  return report;
}

Result<void> remove_dav_account(TenantScopedConn& conn, std::string_view account_id) {
  VX_TRY(DavAccount a, require_account(conn, account_id));
  // The row goes first. If the password then cannot be removed the account is gone all the same,
  // and only a warning is logged.
  VX_CHECK(delete_account(conn, a.id));
  if (auto gone = dav::forget_password(a.id); !gone)
    spdlog::warn("dayra: mot de passe non retiré ({})", gone.error().message);
  return {};
}

Result<void> settle_conflict(TenantScopedConn& conn, std::string_view conflict_id, std::string_view keep) {
  if (keep != "server" && keep != "local") {
    return std::unexpected(StoreError::invalid_input("keep must be \"server\" or \"local\""));
  }
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  // Keeping the server's version needs nothing more than this, since that version is already the
  // one in place.
  VX_TRY(KeptLocal kept, resolve_conflict(conn, conflict_id));
  if (keep == "local") {
    // The local version over the server's: into the resource the server's version is at (found by
    // the UID both share), sent at the next sync.
    const std::string unfolded = ical::unfold(kept.ical);
    ImportTarget target{kept.calendar_id, std::nullopt, std::nullopt, true};
    if (auto uid = first_uid(unfolded)) {
      const std::string id = event_id_in(kept.calendar_id, *uid);
      VX_TRY(std::vector<RemoteEventRow> rows, calendar_event_rows(conn, kept.calendar_id));
      for (const RemoteEventRow& r : rows) {
        // Without a matching row the target keeps no href, and the text is imported as an item not
        // yet sent.
        if (r.id != id) continue;
        target.href = r.href;
        target.etag = r.etag;
      }
    }
    VX_TRY(ImportOutcome placed, import_unfolded(conn, unfolded, &target));
    // The import alone would look like data received from the server; the mark is what makes the
    // next sync send it.
    for (const std::string& id : placed.placed) VX_CHECK(mark_event_changed(conn, id));
  }
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return {};
}

Result<Event> answer_invitation(TenantScopedConn& conn, std::string_view event_id, std::string_view answer,
                                const std::optional<std::string>& address) {
  if (answer != "ACCEPTED" && answer != "DECLINED" && answer != "TENTATIVE") {
    return std::unexpected(StoreError::invalid_input("answer must be ACCEPTED, DECLINED or TENTATIVE"));
  }
  VX_TRY(db::WriteScope scope, from_app<StoreError>(db::WriteScope::open(conn.connection())));
  VX_TRY(std::optional<Event> e, get_event(conn, event_id));
  if (!e) return std::unexpected(StoreError::not_found(std::string(event_id)));
  // Gathers the user's addresses in lower case from the argument and from all accounts, as the
  // event may have come through any of them.
  std::set<std::string> mine;
  if (address) mine.insert(ascii_lower(*address));
  VX_TRY(std::vector<DavAccount> accounts, list_accounts(conn));
  for (const DavAccount& a : accounts) {
    for (const auto& u : a.user_addresses) mine.insert(ascii_lower(u));
    mine.insert(ascii_lower("mailto:" + a.username));
  }
  auto is_mine = [&](const Attendee& p) {
    // Either side may lack the scheme. With "mailto:u" in the set the second test matches "u";
    // with "u" in the set the third matches "MAILTO:u", lowered and stripped of its 7 characters.
    const std::string lower = ascii_lower(p.address);
    return mine.contains(lower) || mine.contains("mailto:" + lower) ||
           (lower.starts_with("mailto:") && mine.contains(lower.substr(7)));
  };
  std::vector<Attendee> people = e->attendees;
  auto me = std::find_if(people.begin(), people.end(), is_mine);
  if (me == people.end()) {
    return std::unexpected(StoreError::invalid_input("vous n'êtes pas parmi les invités de cet événement"));
  }
  me->partstat = std::string(answer);
  // The request for a reply is dropped, because it has now been answered.
  me->rsvp.reset();
  VX_CHECK(set_event_people(conn, e->id, people, e->organizer));
  VX_CHECK(mark_event_changed(conn, e->id));
  // Read again inside the scope, so that the caller gets the event as stored, including what the
  // two updates changed.
  VX_TRY(std::optional<Event> after, get_event(conn, e->id));
  if (!after) return std::unexpected(StoreError::internal("event vanished after update"));
  VX_CHECK(from_app<StoreError>(scope.commit()));
  return std::move(*after);
}

}  // namespace vx::dayra
