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
#include "dayra/store/events.hpp"
#include "dayra/store/listing.hpp"
#include "db/errors.hpp"
#include "db/store_kit.hpp"
#include "ipc/registry.hpp"
#include "ipc/replay_cache.hpp"
#include "ipc/tenant_task.hpp"
#include "platform/path_mistakes.hpp"
#include "platform/storage_state.hpp"

namespace vx::dayra {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Storage = std::shared_ptr<StorageState>;
using Str = std::string;

}  // namespace

VX_COMMANDS(dayra) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  tenant_create_task(table, "cmd_dayra_create_event", create_event, Arg<EventInput>{"input"});
  // From one occurrence of a series (occurrenceStartsAt, its start in the series) the scope says
  // what changes: that occurrence, it and the following ones, or the whole series.
  table.task<StoreError>(
      "cmd_dayra_update_event",
      [](Str id, EventInput patch, EditScope scope, std::optional<std::int64_t> occurrence, Holder h) {
        return with_tenant_conn(h, [id, patch = std::move(patch), scope, occurrence](TenantScopedConn& c) {
          return update_event_scoped(c, id, patch, scope, occurrence);
        });
      },
      Arg<Str>{"id"}, Arg<EventInput>{"patch"}, Arg<EditScope>{"scope"}, Opt<std::int64_t>{"occurrenceStartsAt"},
      tenant);
  table.task<StoreError>(
      "cmd_dayra_delete_event",
      [](Str id, EditScope scope, std::optional<std::int64_t> occurrence, Holder h) {
        return with_tenant_conn(
            h, [id, scope, occurrence](TenantScopedConn& c) { return delete_event(c, id, scope, occurrence); });
      },
      Arg<Str>{"id"}, Arg<EditScope>{"scope"}, Opt<std::int64_t>{"occurrenceStartsAt"}, tenant);
  tenant_task(table, "cmd_dayra_exclude_occurrence", exclude_occurrence, Arg<Str>{"id"},
              Arg<std::int64_t>{"occurrenceStartsAt"});
  tenant_task(table, "cmd_dayra_get_event", get_event, Arg<Str>{"id"});
  tenant_task(table, "cmd_dayra_list_events", list_events, Arg<EventRange>{"range"});
  tenant_task(table, "cmd_dayra_list_colors", list_colors);
  tenant_task(table, "cmd_dayra_search", search_events, Arg<Str>{"query"});

  // ---- iCalendar files; a path holding a NUL (which the system would cut there, so that one path
  // is checked and another used) or an empty one is refused before the session is looked at ----
  table.task<StoreError>(
      "cmd_dayra_export_ical",
      [](std::optional<EventRange> range, Str path, std::optional<bool> tasks, Holder h,
         Storage storage) -> Expected<IcalExportReport, StoreError> {
        if (path.find('\0') != Str::npos) return std::unexpected(StoreError::invalid_input("path contains NUL"));
        if (path.empty()) return std::unexpected(StoreError::invalid_input(platform::no_path_given().message));
        return with_tenant_conn(h, [range, path, storage, tasks](TenantScopedConn& c) {
          return export_ical_file(c, range, path, *storage, tasks.value_or(false));
        });
      },
      Opt<EventRange>{"range"}, Arg<Str>{"outputPath"}, Opt<bool>{"includeTasks"}, tenant,
      State<StorageState>{"storage"});
  table.task<StoreError>(
      "cmd_dayra_import_ical",
      [](Str path, Holder h, Storage storage) -> Expected<IcalImportReport, StoreError> {
        if (path.find('\0') != Str::npos) return std::unexpected(StoreError::invalid_input("path contains NUL"));
        if (path.empty()) return std::unexpected(StoreError::invalid_input(platform::no_path_given().message));
        return with_tenant_conn(h,
                                [path, storage](TenantScopedConn& c) { return import_ical_file(c, path, *storage); });
      },
      Arg<Str>{"inputPath"}, tenant, State<StorageState>{"storage"});
}

}  // namespace vx::dayra
