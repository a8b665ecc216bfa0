// The IPC commands of the calendar. Each body asks for the current tenant first (no session:
// SessionRequired, whatever the arguments hold), then does all its work on the blocking pool with
// one pooled connection.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "dayra/operations/events.hpp"
#include "dayra/operations/listing.hpp"
#include "db/store_kit.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/records/calendar.hpp"

namespace vx::dayra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

constexpr std::string_view kCreateEvent = "cmd_dayra_create_event";

}  // namespace

VX_COMMANDS(dayra) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  table.task<StoreError>(
      "cmd_dayra_create_event",
      [](EventInput input, std::optional<Str> request_id, Holder h) {
        return with_tenant_conn(h, [input = std::move(input), request_id](TenantScopedConn& c) {
          // The replay slot's lock is held for the whole create: a repeat with the same request id
          // waits, then answers the first event.
          return run_idempotent_create<Event, StoreError>(kCreateEvent, request_id,
                                                          [&]() { return create_event(c, input); });
        });
      },
      Arg<EventInput>{"input"}, Opt<Str>{"requestId"}, tenant);
  // The scope is decoded but changes nothing: the whole row, so the whole series, is replaced.
  table.task<StoreError>(
      "cmd_dayra_update_event",
      [](Str id, EventInput patch, EditScope, Holder h) {
        return with_tenant_conn(h, [id, patch = std::move(patch)](TenantScopedConn& c) {
          return update_event(c, id, patch);
        });
      },
      Arg<Str>{"id"}, Arg<EventInput>{"patch"}, Arg<EditScope>{"scope"}, tenant);
  table.task<StoreError>(
      "cmd_dayra_delete_event",
      [](Str id, EditScope scope, Holder h) {
        return with_tenant_conn(h, [id, scope](TenantScopedConn& c) { return delete_event(c, id, scope); });
      },
      Arg<Str>{"id"}, Arg<EditScope>{"scope"}, tenant);
  table.task<StoreError>(
      "cmd_dayra_exclude_occurrence",
      [](Str id, std::int64_t start, Holder h) {
        return with_tenant_conn(h, [id, start](TenantScopedConn& c) { return exclude_occurrence(c, id, start); });
      },
      Arg<Str>{"id"}, Arg<std::int64_t>{"occurrenceStartsAt"}, tenant);
  table.task<StoreError>(
      "cmd_dayra_get_event",
      [](Str id, Holder h) { return with_tenant_conn(h, [id](TenantScopedConn& c) { return get_event(c, id); }); },
      Arg<Str>{"id"}, tenant);
  table.task<StoreError>(
      "cmd_dayra_list_events",
      [](EventRange range, Holder h) {
        return with_tenant_conn(h, [range](TenantScopedConn& c) { return list_events(c, range); });
      },
      Arg<EventRange>{"range"}, tenant);
  table.task<StoreError>(
      "cmd_dayra_list_colors",
      [](Holder h) { return with_tenant_conn(h, [](TenantScopedConn& c) { return list_colors(c); }); }, tenant);
  table.task<StoreError>(
      "cmd_dayra_search",
      [](Str query, Holder h) {
        return with_tenant_conn(h, [query](TenantScopedConn& c) { return search_events(c, query); });
      },
      Arg<Str>{"query"}, tenant);
}

}  // namespace vx::dayra
