#pragma once
// The records of a workbook's cells edited on both machines, as its version panel lists them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/records.hpp"

namespace vx {

// A cell edited on two machines: the later value stayed in the cell, the other one is kept here.
struct SyncCellConflict {
  std::string id;
  std::string sheet_id;
  std::string sheet_name;
  std::int64_t row = 0;  // from 0
  std::int64_t col = 0;  // from 0
  std::string value;     // the value that lost
  std::optional<std::string> current;  // the cell's value now (none: emptied or gone since)
  std::string device;    // the machine whose value lost
  std::int64_t created_at = 0;  // when the later edit was made (epoch ms)
  friend bool operator==(const SyncCellConflict&, const SyncCellConflict&) = default;
};
template <>
struct RecordSchema<SyncCellConflict> {
  static constexpr std::string_view name = "SyncCellConflict";
  static constexpr auto fields =
      std::make_tuple(field("id", &SyncCellConflict::id), field("sheetId", &SyncCellConflict::sheet_id),
                      field("sheetName", &SyncCellConflict::sheet_name), field("row", &SyncCellConflict::row),
                      field("col", &SyncCellConflict::col), field("value", &SyncCellConflict::value),
                      opt("current", &SyncCellConflict::current), field("device", &SyncCellConflict::device),
                      field("createdAt", &SyncCellConflict::created_at));
};

// The records above, compiled once in cell_conflicts.cpp.
#define VX_SYNC_CONFLICT_RECORDS(X) X(SyncCellConflict)
VX_SYNC_CONFLICT_RECORDS(VX_RECORD_EXTERN)

}  // namespace vx
