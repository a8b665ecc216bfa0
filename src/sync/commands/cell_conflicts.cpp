// The cells of a workbook edited on two machines, for its version panel: each one's value that
// lost, the machine and the time, the cell as it is now; and a conflict marked as settled once the
// user has kept the cell's value or taken the other one back (through the sheet's own edit).

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/try.hpp"
#include "db/tenant.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "ipc/state_registry.hpp"
#include "sync/commands/conflict_records.hpp"
#include "sync/errors.hpp"
#include "sync/store/state.hpp"

namespace vx::sync {
namespace {

template <class T>
using Result = Expected<T, SyncError>;
using Holder = std::shared_ptr<TenantContextHolder>;

constexpr std::string_view kConflictPrefix = "conflit — ";

// The body on the blocking pool, on the session's connection.
template <class F>
auto on_session(const Holder& holder, F body) -> decltype(body(std::declval<TenantScopedConn&>())) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(SyncError::session_required());
  return run_blocking<SyncError>([ctx = std::move(*ctx), body]() -> decltype(body(std::declval<TenantScopedConn&>())) {
    auto conn = ctx.conn();
    if (!conn) return std::unexpected(SyncError::database(conn.error().display()));
    return body(*conn);
  });
}

Result<std::vector<SyncCellConflict>> cell_conflicts_command(std::string spreadsheet_id, Holder holder) {
  return on_session(holder, [spreadsheet_id](TenantScopedConn& conn) -> Result<std::vector<SyncCellConflict>> {
    auto rows = list_cell_conflicts(conn, spreadsheet_id);
    if (!rows) return std::unexpected(SyncError::database(rows.error().display()));
    std::vector<SyncCellConflict> out;
    for (auto& r : *rows) {
      std::string device = r.conflict.name;
      if (device.starts_with(kConflictPrefix)) device.erase(0, kConflictPrefix.size());
      out.push_back(SyncCellConflict{std::move(r.conflict.id), std::move(r.sheet_id), std::move(r.sheet_name), r.row,
                                     r.col, std::move(r.conflict.text), std::move(r.current), std::move(device),
                                     r.conflict.created_at});
    }
    return out;
  });
}

}  // namespace

VX_COMMANDS(sync_conflicts) {
  table.task<SyncError>("cmd_sync_cell_conflicts", cell_conflicts_command, Arg<std::string>{"spreadsheetId"},
                        State<TenantContextHolder>{"tenantHolder"});
}

}  // namespace vx::sync

namespace vx {

VX_SYNC_CONFLICT_RECORDS(VX_RECORD_INSTANTIATE)

}  // namespace vx
