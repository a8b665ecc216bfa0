#pragma once
// The one normalisation of account inputs, the profile, logout and installing the tenant context
// once a session is open. The user row and its statements are the store's (auth/store/users.hpp).

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/errors.hpp"
#include "auth/records.hpp"
#include "auth/store/users.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"

namespace vx {

UserProfile profile_of(const UserRow& row);

// Display names: trimmed at Unicode white space. E-mail addresses: trimmed, then lower-cased by
// the full Unicode mapping. Passwords and phrases are never altered.
std::string normalize_display_name(std::string_view s);
std::string normalize_email(std::string_view s);
// Local part and domain around the first '@', both without white space; the domain holds a dot
// and neither starts nor ends with one. Nothing more.
bool is_valid_email(std::string_view normalized);

Expected<UserProfile, AuthError> get_profile(const AuthState& state);
Expected<UserProfile, AuthError> update_profile(const AuthState& state, std::optional<std::string> display_name,
                                                std::optional<std::string> email);

// Stops the MCP server (a failure is only logged), clears the session, and only then empties the
// replay cache of creates and clears the tenant context (a failure there is only logged).
Expected<void, AuthError> logout(AuthState& state, TenantContextHolder& holder);

// Installs the session's tenant context; failures are logged and never reach the caller.
void install_tenant_context(const AuthState& state, TenantContextHolder& holder);

}  // namespace vx
