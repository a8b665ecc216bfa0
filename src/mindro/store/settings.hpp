#pragma once
// The tenant's row of mindro_settings: read (a tenant without a row reads as N0) and save.

#include "db/tenant.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/records.hpp"

namespace vx::mindro {

Result<MindroSettings> read_settings(TenantScopedConn& conn);

// Checks then upserts the whole row; answers what was stored.
Result<MindroSettings> save_settings(TenantScopedConn& conn, const MindroSettingsInput& input);

// The save checks alone (size, JSON, the OpenAI-compatible entry at N2), first failure winning.
Result<void> check_settings_input(const MindroSettingsInput& input);

}  // namespace vx::mindro
