#pragma once
// Saved dashboards: named JSON definitions the interface writes and reads back whole, kept per
// tenant in bi_dashboards. The definition is bounded and checked to be one JSON value whose
// parameters, when it names them, are well formed (bi/params.hpp), then stored byte for byte; deletion is a tombstone.
// Every statement filters on the tenant and on live rows.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "bi/errors.hpp"
#include "bi/records.hpp"
#include "db/tenant.hpp"

namespace vx::bi {

inline constexpr std::size_t kMaxDashboardNameChars = 200;
inline constexpr std::size_t kMaxDefinitionBytes = 2097152;

// "identifiant vide" for the empty text; any other text is looked up as it is.
Expected<void, BiError> validate_dashboard_id(std::string_view id);
// The White_Space-trimmed name, 1 to 200 characters.
Expected<std::string, BiError> validate_dashboard_name(std::string_view name);
// At most 2 MiB, then exactly one JSON value (any depth; nothing is built but the "params" member of
// an object, an array of parameters that check_params accepts).
Expected<void, BiError> validate_dashboard_definition(std::string_view text);

Expected<BiDashboard, BiError> insert_dashboard(TenantScopedConn& conn, const BiDashboardInput& input);
Expected<std::vector<BiDashboard>, BiError> list_dashboards(TenantScopedConn& conn);
// Nothing when no live dashboard of the tenant has this id.
Expected<std::optional<BiDashboard>, BiError> find_dashboard(TenantScopedConn& conn, std::string_view id);
Expected<BiDashboard, BiError> update_dashboard(TenantScopedConn& conn, std::string_view id,
                                                const BiDashboardPatch& patch);
Expected<void, BiError> delete_dashboard(TenantScopedConn& conn, std::string_view id);

}  // namespace vx::bi
