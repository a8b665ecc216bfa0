/*
 * Supplies the server's token and the port to try first. Both token functions open the tenant's
 * entry in the credential store and go through one helper whenever a new token is needed. Store
 * trouble is not fatal: the caller still gets a token, with kept false and the store's message.
 */
#include "mcp/address.hpp"

#include <cstdlib>

#include <sodium.h>

#include "base/try.hpp"
#include "mcp/tools.hpp"
#include "platform/credential_store.hpp"

namespace vx::mcp {

namespace {

// A token read back is used only when it has the shape this program gives its tokens.
bool well_formed(std::string_view token) {
  return token.size() == 64 && token.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

McpToken keep_new(platform::CredentialEntry* entry, std::string failure) {
  McpToken out{make_token(), false, std::move(failure)};
  if (entry != nullptr) {
    if (auto stored = entry->store(out.token); stored) {
      out.kept = true;
      out.store_error.clear();
    } else {
      out.store_error = stored.error().message;
    }
  }
  return out;
}

}  // namespace

std::uint16_t preferred_port() {
#ifdef VALTRIX_TEST_SEAMS
  if (const char* v = std::getenv("VALTRIX_TEST_MCP_PORT"); v != nullptr && *v != '\0') {
    char* end = nullptr;
    const long p = std::strtol(v, &end, 10);
    // The whole text must be a number in range: "8080x" stops at the x and falls back to
    // kPreferredPort.
    if (end != nullptr && *end == '\0' && p >= 0 && p <= 65535) return static_cast<std::uint16_t>(p);
  }
#endif
  return kPreferredPort;
}

McpToken load_or_make_token(const std::string& tenant_hex) {
  auto entry = platform::credential_store()->open(kTokenService, tenant_hex);
  if (!entry) return keep_new(nullptr, entry.error().message);
  auto read = (*entry)->read();
  if (!read) {
    // A missing entry is filled; after another read failure the null entry leaves the store
    // untouched, so a token still there is not overwritten.
    if (read.error().is_no_entry()) return keep_new(entry->get(), {});
    return keep_new(nullptr, read.error().message);
  }
  std::string& kept = *read;
  const bool usable = well_formed(kept);
  McpToken out{usable ? kept : std::string(), usable, {}};
  // Wiped only after out has its copy, since kept refers to the string that was read.
  sodium_memzero(kept.data(), kept.capacity());
  if (!usable) return keep_new(entry->get(), {});
  return out;
}

McpToken replace_token(const std::string& tenant_hex) {
  auto entry = platform::credential_store()->open(kTokenService, tenant_hex);
  if (!entry) return keep_new(nullptr, entry.error().message);
  return keep_new(entry->get(), {});
}

}  // namespace vx::mcp
