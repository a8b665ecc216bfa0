#pragma once
// The file manager's per-tenant preferences: one JSON text per key in filra_settings, read and
// written with two statements, each committing by itself.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/codec.hpp"
#include "base/json.hpp"
#include "db/tenant.hpp"
#include "filra/frame.hpp"
#include "filra/records.hpp"

namespace vx::filra {

inline constexpr std::string_view kFirstLaunchCompleted = "first_launch_completed";
inline constexpr std::string_view kLruAutoIndexing = "lru_auto_indexing";
inline constexpr std::string_view kFlatViewColumns = "flat_view_columns";
inline constexpr std::string_view kExcludedPatterns = "flat_view_excluded_patterns";
inline constexpr std::string_view kSavedSignatures = "pdf_saved_signatures";
inline constexpr std::string_view kIndexExclusions = "index_exclusions";

Result<std::optional<std::string>> read_setting(TenantScopedConn& conn, std::string_view key);
Result<void> write_setting(TenantScopedConn& conn, std::string_view key, std::string_view json);
Result<void> set_bool_setting(TenantScopedConn& conn, std::string_view key, bool value);

// A stored text read as T; an unreadable one is DatabaseError "settings json: " + the reader's text.
template <class T>
Result<T> parse_setting(std::string_view text) {
  auto json = parse_json(text);
  if (!json) return fail(Kind::DatabaseError, "settings json: " + json.error().message);
  auto v = Decoder<T>::decode(*json);
  if (!v) return fail(Kind::DatabaseError, "settings json: " + v.error());
  return std::move(*v);
}

// ---- the commands' work ---------------------------------------------------------------------

Result<bool> is_first_launch(TenantScopedConn& conn);
Result<void> complete_first_launch(TenantScopedConn& conn, bool lru_auto_indexing);
Result<std::vector<std::string>> get_flat_view_columns(TenantScopedConn& conn);
Result<void> set_flat_view_columns(TenantScopedConn& conn, const std::vector<std::string>& columns);

// The scan's exclusions; both lists empty when the tenant has none stored.
Result<ExcludedPatterns> read_excluded_patterns(TenantScopedConn& conn);

}  // namespace vx::filra
