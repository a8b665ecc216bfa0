#pragma once
// The port the tenant's MCP server took last time, remembered so that it tries the same one first.

#include <cstdint>
#include <optional>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"

namespace vx::mcp {

// The port remembered, or none (never one, or one outside 1..65535).
Expected<std::optional<std::uint16_t>, AppError> read_remembered_port(TenantScopedConn& conn);
Expected<void, AppError> remember_port(TenantScopedConn& conn, std::uint16_t port);

}  // namespace vx::mcp
