#pragma once
// Named ranges of a spreadsheet: a checked name, unique in its spreadsheet (byte for byte), for a
// checked A1 reference, optionally scoped to one sheet. The reference is stored, never evaluated.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "celva/store/common.hpp"

namespace vx::celva {

// Whether the sheet exists in that spreadsheet for the tenant.
Expected<bool, AppError> sheet_belongs_to_spreadsheet(TenantScopedConn& conn, std::string_view sheet_id,
                                                      std::string_view spreadsheet_id);

inline const auto kNamedRangeRow = db::row_shape<NamedRange>(
    db::col("id", &NamedRange::id), db::col("spreadsheet_id", &NamedRange::spreadsheet_id),
    db::col("sheet_id", &NamedRange::sheet_id), db::col("name", &NamedRange::name),
    db::col("range_ref", &NamedRange::range_ref), db::col("description", &NamedRange::description),
    db::col("created_at", &NamedRange::created_at), db::col("updated_at", &NamedRange::updated_at));

Expected<NamedRange, AppError> named_range_from_row(const db::Row& row);

Result<NamedRange> create_named_range(TenantScopedConn& conn, const NamedRangeInput& input);
// By name, in byte order.
Result<std::vector<NamedRange>> list_named_ranges(TenantScopedConn& conn, std::string_view spreadsheet_id);
Result<NamedRange> update_named_range(TenantScopedConn& conn, std::string_view id, const NamedRangePatch& patch);
Result<void> delete_named_range(TenantScopedConn& conn, std::string_view id);
// The reference of the name exactly as given (not trimmed); none when absent or an argument is empty.
Result<std::optional<std::string>> resolve_named_range(TenantScopedConn& conn, std::string_view spreadsheet_id,
                                                       std::string_view name);

}  // namespace vx::celva
