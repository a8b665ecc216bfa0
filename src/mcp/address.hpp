#pragma once
// The local MCP server's stable address: the port it took last time (remembered per tenant in the
// store) and its token (kept per tenant in the credential store), so that an outside client's
// configuration stays right from one start, and one run, to the next. A new token is made only on
// the user's request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "mcp/store/port.hpp"

namespace vx::mcp {

// The port tried first when the tenant has none remembered. Builds with test seams read another
// one from VALTRIX_TEST_MCP_PORT ("0": whatever the system gives).
inline constexpr std::uint16_t kPreferredPort = 47823;
std::uint16_t preferred_port();

inline constexpr std::string_view kTokenService = "valtrix-mcp";

// The run's token: the one kept for the tenant, else a new one, kept when the credential store
// takes it. `kept` is false when the store could not be read or written: the token then lives as
// long as the server runs, and the store's text says why.
struct McpToken {
  std::string token;
  bool kept = false;
  std::string store_error;
};
McpToken load_or_make_token(const std::string& tenant_hex);
// A new token replacing the kept one; not kept (with the store's text) when the store refuses it.
McpToken replace_token(const std::string& tenant_hex);

}  // namespace vx::mcp
