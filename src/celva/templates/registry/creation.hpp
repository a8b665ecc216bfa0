#pragma once
// A new spreadsheet made from one template: the template's French description, one sheet per
// template sheet (in order, with its colour, cells, formats and settings), the first one active.
// Built from the ordinary store operations in one write scope begun IMMEDIATE: a failure leaves
// nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/json.hpp"
#include "celva/store/common.hpp"

namespace vx::celva {

// An A1 address as a zero-based (row, col): trimmed, column letters of either case (A = 1 ...
// Z = 26, AA = 27), then a signed decimal row of at least 1. Anything else, a column that does not
// fit in 64 bits included, is no address.
std::optional<std::pair<std::int64_t, std::int64_t>> parse_cell_address(std::string_view address);

// The data type "auto" resolves to: "formula" for a value starting with "=", "number" for a value
// that is wholly a decimal or scientific number, or inf, infinity or nan in any case (an optional
// sign first; no blanks, no separators, no hexadecimal), "text" otherwise.
std::string resolve_auto_data_type(std::string_view value);

// Replaces "{{sheet:i}}" by made_sheet_ids[i] for every i; other placeholders stay as written.
std::string replace_sheet_placeholders(std::string_view text, const std::vector<std::string>& made_sheet_ids);

// The JSON value of a spreadsheet kept in a replay slot, and its reading back (object by key, or
// an array of the seven fields).
Json spreadsheet_to_value(const Spreadsheet& s);
Expected<Spreadsheet, std::string> spreadsheet_from_value(const Json& value);

// From the given catalogue (tests hand in their own) or from the built-in one.
Result<Spreadsheet> create_spreadsheet_from_template(TenantScopedConn& conn,
                                                     const std::vector<TemplateDefinition>& catalogue,
                                                     std::string_view template_id, std::string_view name);
Result<Spreadsheet> create_spreadsheet_from_template(TenantScopedConn& conn, std::string_view template_id,
                                                     std::string_view name);

}  // namespace vx::celva
