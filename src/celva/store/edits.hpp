#pragma once
// Writes of several kinds to the sheets of one spreadsheet in one transaction: cells, formats,
// sheet settings, named ranges' references and grid sizes. A structural change, a sheet renamed
// or deleted with the formulas that name it, and a whole edit (a paste, a sort, an undone step,
// an imported file) all write through here, so that a reload shows the edit whole or not at all.
// Every check on the lists runs before the database is touched; every sheet and named range a
// write names must belong to the spreadsheet.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "celva/store/common.hpp"

namespace vx::celva {

inline constexpr std::size_t kMaxEditWrites = 1'000'000;

// The lists of one edit, borrowed from the request that carries them.
struct EditLists {
  std::span<const StructuralCellWrite> cells;
  std::span<const CellMetadata> formats;
  std::span<const SettingWrite> settings;
  std::span<const NamedRangeWrite> names;
  std::span<const DimensionWrite> dimensions;
  std::size_t size() const {
    return cells.size() + formats.size() + settings.size() + names.size() + dimensions.size();
  }
};

EditLists edit_lists(const StructuralChangeInput& in);
EditLists edit_lists(const SpreadsheetEdit& in);

// The checks that need no database: the write limit ("too many writes (max {})"), positions,
// data types, formats, setting keys and values, references and grid sizes, in list order.
Result<void> check_edit_lists(const EditLists& lists);

// Checks that each sheet and named range the lists name belongs to `spreadsheet_id` (NotFound
// "sheet {}" / "named range {}", or InvalidInput "... does not belong to spreadsheet {}"), each
// looked up once.
Result<void> check_edit_members(TenantScopedConn& conn, std::string_view spreadsheet_id, const EditLists& lists);

// Writes the lists inside the caller's transaction, in list order within each kind; cells take
// `now` as their stamp. Answers whether a cell was written with a value.
Result<bool> write_edit_lists(TenantScopedConn& conn, const EditLists& lists, std::int64_t now);

// Both, then the spreadsheet's updated_at stamped when a cell was written with a value.
Result<void> apply_edit_lists(TenantScopedConn& conn, std::string_view spreadsheet_id, const EditLists& lists,
                              std::int64_t now);

// A whole edit in its own transaction.
Result<void> apply_edit(TenantScopedConn& conn, const SpreadsheetEdit& edit);

// A sheet renamed, or deleted, with an edit of the formulas that name it, in one transaction.
Result<Sheet> rename_sheet_with_edit(TenantScopedConn& conn, std::string_view sheet_id, std::string_view new_name,
                                     const std::optional<SpreadsheetEdit>& edit);
Result<void> delete_sheet_with_edit(TenantScopedConn& conn, std::string_view sheet_id,
                                    const std::optional<SpreadsheetEdit>& edit);

}  // namespace vx::celva
