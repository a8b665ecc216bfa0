#pragma once
// Sync's bookkeeping rows: the clock, what has been applied from each device, the sealed segment
// waiting for the target, the outbox, and the versions kept aside by conflicts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "sync/sync.hpp"

namespace vx::sync {

struct ClockRow {
  std::string device;  // hex
  std::string device_name;
  std::int64_t hlc = 0;
};
Expected<std::optional<ClockRow>, AppError> read_clock(TenantScopedConn& conn);
// Nothing when the clock is already there (sync set up before).
Expected<void, AppError> create_clock(TenantScopedConn& conn, std::string_view device, std::string_view device_name,
                                      std::int64_t now_ms);
// The clock moved past a remote clock (the receive rule of a hybrid logical clock).
Expected<void, AppError> observe_clock(TenantScopedConn& conn, std::int64_t hlc);
// One tick of the clock for a write sync makes itself (a kept version); its value.
Expected<std::int64_t, AppError> tick_clock(TenantScopedConn& conn);

struct Applied {
  std::string device;
  std::int64_t seq = 0;
  std::string chain;
  std::int64_t hlc_seen = 0;
  std::string name;
};
Expected<std::vector<Applied>, AppError> read_applied(TenantScopedConn& conn);
Expected<void, AppError> write_applied(TenantScopedConn& conn, const Applied& a);
// Moves a device's newest clock seen up to `hlc` (a row with no segment applied yet starts at 0).
Expected<void, AppError> raise_seen(TenantScopedConn& conn, std::string_view device, std::int64_t hlc);

struct Pending {
  std::int64_t seq = 0;
  std::string name;
  std::string bytes;
  std::string chain;
  std::int64_t outbox_max = 0;
  bool snapshot = false;
};
Expected<std::optional<Pending>, AppError> read_pending(TenantScopedConn& conn);
Expected<void, AppError> write_pending(TenantScopedConn& conn, const Pending& p);
Expected<void, AppError> clear_pending(TenantScopedConn& conn);

// The rows queued up to the `limit`-th outbox entry: their keys (table, row) once each, in the
// order they were first written, and the last outbox seq they cover.
struct OutboxBatch {
  std::vector<std::pair<std::string, std::string>> rows;
  std::int64_t through = 0;
};
Expected<OutboxBatch, AppError> read_outbox(TenantScopedConn& conn, std::int64_t limit);
Expected<void, AppError> drop_outbox_through(TenantScopedConn& conn, std::int64_t seq);
Expected<std::int64_t, AppError> count_outbox_rows(TenantScopedConn& conn);
// The last outbox seq, 0 for an empty outbox.
Expected<std::int64_t, AppError> outbox_last_seq(TenantScopedConn& conn);
// The rows sync knows of, tombstones included.
Expected<std::int64_t, AppError> count_known_rows(TenantScopedConn& conn);

Expected<std::vector<Conflict>, AppError> list_conflicts(TenantScopedConn& conn);
Expected<std::uint64_t, AppError> dismiss_conflict_row(TenantScopedConn& conn, std::string_view id);
// The open conflicts of the cells of one workbook, by sheet, row and column, each with its
// sheet's name and the cell's value now.
struct CellConflictRow {
  Conflict conflict;
  std::string sheet_id;
  std::string sheet_name;
  std::int64_t row = 0;
  std::int64_t col = 0;
  std::optional<std::string> current;
};
Expected<std::vector<CellConflictRow>, AppError> list_cell_conflicts(TenantScopedConn& conn,
                                                                     std::string_view spreadsheet_id);

// The guard the capture triggers read: present only inside an applying transaction.
Expected<void, AppError> begin_applying(TenantScopedConn& conn);
Expected<void, AppError> end_applying(TenantScopedConn& conn);

}  // namespace vx::sync

namespace vx::sync {

// The newest snapshot this device wrote: its name, its own seq then, and the sum of the seqs it
// covers (how far along it is, for a reader choosing one).
struct OwnSnapshot {
  std::string name;
  std::int64_t seq = 0;
  std::int64_t total = 0;
};
Expected<OwnSnapshot, AppError> read_own_snapshot(TenantScopedConn& conn);
Expected<void, AppError> write_own_snapshot(TenantScopedConn& conn, const OwnSnapshot& s);

// The digest of the key envelope this machine last put on the target or took from it (this
// machine's own setting, not synced); none before the first.
Expected<std::optional<std::string>, AppError> read_envelope_mark(TenantScopedConn& conn);
Expected<void, AppError> write_envelope_mark(TenantScopedConn& conn, std::string_view digest_hex);

// A joined database takes the account's id in place of the one it was made with.
Expected<void, AppError> adopt_account_id(db::Connection& conn, std::string_view tenant_hex);

}  // namespace vx::sync
