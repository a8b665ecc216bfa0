#pragma once
// Settings of a sheet and of a spreadsheet: JSON documents under a key, stored as the text given
// with the time and the device of the last write. The store never looks inside a value.

#include <string_view>
#include <vector>

#include "celva/store/common.hpp"

namespace vx::celva {

// Key and value checked (in that order) before the owner is looked up (NotFound "sheet {}" /
// "spreadsheet {}"); writing a key again replaces its value.
Result<void> set_sheet_setting(TenantScopedConn& conn, std::string_view sheet_id, std::string_view key,
                               std::string_view value_json);
Result<void> set_spreadsheet_setting(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view key,
                                     std::string_view value_json);

// The settings of one owner by key (byte order); [] for an unknown owner.
Result<std::vector<SheetSetting>> list_sheet_settings(TenantScopedConn& conn, std::string_view sheet_id);
Result<std::vector<SheetSetting>> list_spreadsheet_settings(TenantScopedConn& conn, std::string_view spreadsheet_id);

// Removes one key whether or not it was set; the owner is not looked up.
Result<void> delete_sheet_setting(TenantScopedConn& conn, std::string_view sheet_id, std::string_view key);
Result<void> delete_spreadsheet_setting(TenantScopedConn& conn, std::string_view spreadsheet_id, std::string_view key);

}  // namespace vx::celva
