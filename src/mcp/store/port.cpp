/*
 * Keeps one port per tenant in mcp_settings: the write inserts the row or updates the one already
 * there. Neither statement passes `:thex` itself; that is left to the tenant's connection.
 */
#include "mcp/store/port.hpp"

#include "base/clock.hpp"
#include "base/try.hpp"

namespace vx::mcp {

Expected<std::optional<std::uint16_t>, AppError> read_remembered_port(TenantScopedConn& conn) {
  VX_TRY(auto row, conn.query_one("SELECT port FROM mcp_settings WHERE tenant_id = :thex", {},
                                  [](const db::Row& r) { return r.int64(0); }));
  // The range is tested before the narrowing cast, which would turn 70000 into 4464.
  if (!row || *row < 1 || *row > 65535) return std::optional<std::uint16_t>{};
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(*row));
}

Expected<void, AppError> remember_port(TenantScopedConn& conn, std::uint16_t port) {
  VX_CHECK(
      conn.execute("INSERT INTO mcp_settings (tenant_id, port, updated_at) VALUES (:thex, :port, :now) "
                   "ON CONFLICT(tenant_id) DO UPDATE SET port = excluded.port, updated_at = excluded.updated_at",
                   {{":port", static_cast<std::int64_t>(port)}, {":now", now_epoch_ms()}}));
  return {};
}

}  // namespace vx::mcp
