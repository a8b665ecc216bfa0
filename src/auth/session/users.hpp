#pragma once
// The account's user row, the one normalisation of account inputs, the user queries shared by
// the account operations and the backup restore, the profile, logout and installing the tenant
// context once a session is open.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/errors.hpp"
#include "auth/records.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"
#include "db/tenant.hpp"

namespace vx {

struct UserRow {
  UserId id{};
  std::string display_name;
  std::optional<std::string> email;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
};
UserProfile profile_of(const UserRow& row);

// Display names: trimmed at Unicode white space. E-mail addresses: trimmed, then lower-cased by
// the full Unicode mapping. Passwords and phrases are never altered.
std::string normalize_display_name(std::string_view s);
std::string normalize_email(std::string_view s);
// Local part and domain around the first '@', both without white space; the domain holds a dot
// and neither starts nor ends with one. Nothing more.
bool is_valid_email(std::string_view normalized);

Expected<std::optional<UserRow>, AuthError> find_user_by_email(db::Connection& conn, const TenantId& tenant,
                                                               std::string_view email);
// The earliest created user of the tenant.
Expected<std::optional<UserRow>, AppError> first_user(db::Connection& conn, const TenantId& tenant);
// A unique-constraint failure on the e-mail address is EmailAlreadyExists; any other is Database.
AuthError map_user_query_error(const AppError& e);

Expected<UserProfile, AuthError> get_profile(const AuthState& state);
Expected<UserProfile, AuthError> update_profile(const AuthState& state, std::optional<std::string> display_name,
                                                std::optional<std::string> email);

// Stops the MCP server (a failure is only logged), clears the session, and only then empties the
// replay cache of creates and clears the tenant context (a failure there is only logged).
Expected<void, AuthError> logout(AuthState& state, TenantContextHolder& holder);

// Installs the session's tenant context; failures are logged and never reach the caller.
void install_tenant_context(const AuthState& state, TenantContextHolder& holder);

}  // namespace vx
