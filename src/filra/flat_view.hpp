#pragma once
// File categories, and the flat view of one disk's indexed files: the recently modified ones and
// the whole list in one category, sorted as asked.

#include <optional>
#include <string>
#include <string_view>

#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

// The category of a file from its extension (lower-cased), or from its name when it has none.
FileCategory classify_file(std::string_view name, const std::optional<std::string>& ext);

// "Documents", "Images", ... : the texts the "type" sort compares.
std::string_view category_display_name(FileCategory c);

inline constexpr std::int64_t kRecentWindowMs = 2'592'000'000;  // 30 days
inline constexpr std::int64_t kRecentLimit = 20;

Result<FlatViewResult> flat_view(TenantScopedConn& conn, std::string_view root_path, FileCategory category,
                                 FlatViewSortBy sort_by, SortDir dir);

// The sort of the full list, stable: equal rows keep their order in both directions.
void sort_flat_rows(std::vector<FlatViewRow>& rows, FlatViewSortBy sort_by, SortDir dir);

}  // namespace vx::filra
