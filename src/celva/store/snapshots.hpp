#pragma once
// Snapshots of a whole spreadsheet: taking one (the payload of the spreadsheet, its sheets, cells,
// formats and both kinds of settings, read in one transaction so that it never mixes two moments),
// the automatic rule, lists, labels, and restoring one in one transaction begun IMMEDIATE.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "celva/store/common.hpp"

namespace vx::celva {

// The spreadsheet's name and its payload text. Opens the spreadsheet (stamping last_opened_at,
// which the payload carries); NotFound with the bare id.
Result<std::pair<std::string, std::string>> build_snapshot_payload(TenantScopedConn& conn,
                                                                   std::string_view spreadsheet_id);

// The formats and the sheet settings of the given sheets, in sheet order.
Result<std::pair<std::vector<CellMetadata>, std::vector<SnapshotSheetSetting>>> collect_sheet_metadata_and_settings(
    TenantScopedConn& conn, const std::vector<Sheet>& sheets);

// Takes and stores one snapshot; the label is stored as given, the kind checked ('manual' when
// absent).
Result<SpreadsheetSnapshot> create_spreadsheet_snapshot(TenantScopedConn& conn, const SpreadsheetSnapshotInput& input);

// An 'auto' snapshot unless the latest snapshot (of any kind) holds the same content, the
// spreadsheet record aside; none when nothing was stored.
Result<std::optional<SpreadsheetSnapshot>> auto_snapshot(TenantScopedConn& conn, std::string_view spreadsheet_id);

// Newest first, payloads included.
Result<std::vector<SpreadsheetSnapshot>> list_spreadsheet_snapshots(TenantScopedConn& conn,
                                                                    std::string_view spreadsheet_id);

// One entry per spreadsheet that has snapshots, from one grouped query (no payload read).
Result<std::vector<SpreadsheetSnapshotSummary>> spreadsheet_snapshot_summaries(TenantScopedConn& conn);

// Sets (trimmed, at most 200 characters) or clears the label; a label turns 'auto' into 'manual'.
Result<void> rename_spreadsheet_snapshot(TenantScopedConn& conn, std::string_view id,
                                         const std::optional<std::string>& label);

// Deletes one snapshot; an unknown id is no error.
Result<void> delete_spreadsheet_snapshot(TenantScopedConn& conn, std::string_view id);

// Deletes every setting of the spreadsheet, then sets each entry anew (checked as any write).
Result<void> replace_spreadsheet_settings(TenantScopedConn& conn, std::string_view spreadsheet_id,
                                          const std::vector<SheetSetting>& settings);

// Puts the spreadsheet back into the snapshot's state and answers it as opened afterwards.
Result<Spreadsheet> restore_spreadsheet_snapshot(TenantScopedConn& conn, std::string_view snapshot_id);

}  // namespace vx::celva
