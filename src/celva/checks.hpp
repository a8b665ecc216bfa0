#pragma once
// The argument checks of the spreadsheet store. Each answers StoreError InvalidInput with the text
// the interface shows; callers run them in their documented order, the first failure winning.
// Comparisons are exact: no trimming, letter case matters.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "base/expected.hpp"
#include "celva/records.hpp"
#include "db/errors.hpp"

namespace vx::celva {

using Check = Expected<void, StoreError>;

inline constexpr std::size_t kMaxSpreadsheetNameBytes = 200;
inline constexpr std::size_t kMaxSheetNameBytes = 100;
inline constexpr std::int64_t kMaxRows = 1'048'576;
inline constexpr std::int64_t kMaxCols = 16'384;
inline constexpr std::size_t kMaxSettingKeyBytes = 40;
inline constexpr std::size_t kMaxSettingValueBytes = 2'097'152;

// One of "text", "number", "date", "boolean", "formula".
Check validate_cell_data_type(std::string_view data_type);

// "#" and six hexadecimal digits of either case; the message names `field`.
Check validate_hex_field(std::string_view value, std::string_view field);

// Palette index 1..8; the message names `field` ("color_id", "bg_color_id").
Check validate_palette_id(std::int64_t value, std::string_view field);

// The eight formatting fields in their fixed order; sheet_id, row and col are not looked at.
Check validate_cell_metadata(const CellMetadata& m);

// 1 to 40 bytes of a-z and "_".
Check validate_setting_key(std::string_view key);

// At most 2 MiB (tested first, so an oversized text is never parsed), then exactly one JSON
// document with only white space around it, of any nesting depth. The text itself is not changed.
Check validate_setting_value(std::string_view value);

// A position inside the sheet limits (row < 1,048,576, col < 16,384, both compared unsigned).
Check validate_cell_bounds(std::int64_t row, std::int64_t col);

// "row and col must be >= 0".
Check validate_cell_position(std::int64_t row, std::int64_t col);

// Non-empty ids: "empty id", "empty sheet_id", "empty spreadsheet_id".
Check require_id(std::string_view id, std::string_view message);

// The names of spreadsheets and sheets, trimmed of White_Space, then 1..max bytes.
Expected<std::string, StoreError> checked_spreadsheet_name(std::string_view raw);
Expected<std::string, StoreError> checked_sheet_name(std::string_view raw);

// "CellRange must have row_to > row_from and col_to > col_from".
Check validate_cell_range(const CellRange& r);

// A metadata record whose eight formatting fields are all absent.
bool has_no_formatting(const CellMetadata& m);

}  // namespace vx::celva
