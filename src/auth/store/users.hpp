#pragma once
// The account's user row and the statements that read and write it: by e-mail address, the
// tenant's first user, by id, the insert of a new account and the profile's updates.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "auth/auth_state.hpp"
#include "auth/errors.hpp"
#include "auth/records.hpp"
#include "base/expected.hpp"
#include "db/pool.hpp"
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

Expected<std::optional<UserRow>, AuthError> find_user_by_email(db::Connection& conn, const TenantId& tenant,
                                                               std::string_view email);
// The earliest created user of the tenant.
Expected<std::optional<UserRow>, AppError> first_user(db::Connection& conn, const TenantId& tenant);
// A unique-constraint failure on the e-mail address is EmailAlreadyExists; any other is Database.
AuthError map_user_query_error(const AppError& e);

// The session tenant's user of that id, in full or only its public fields.
Expected<std::optional<UserRow>, AppError> user_by_id(TenantScopedConn& conn, const UserId& id);
Expected<std::optional<UserRecord>, AppError> user_record_by_id(TenantScopedConn& conn, const Uuid16& id);

// A new account's row, created and updated at `now`; the e-mail address's unique constraint is
// EmailAlreadyExists (map_user_query_error).
Expected<void, AuthError> insert_user(DbPool& pool, const UserId& id, const TenantId& tenant, const std::string& name,
                                      const std::string& email, std::int64_t now);
// Sets whichever of the two is given (at least one), and updated_at.
Expected<std::uint64_t, AppError> update_user(TenantScopedConn& conn, const UserId& id,
                                              const std::optional<std::string>& display_name,
                                              const std::optional<std::string>& email, std::int64_t now);

}  // namespace vx
