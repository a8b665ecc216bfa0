#pragma once
// The passwords of DAV accounts in the system's credential store (platform/credential_store.hpp),
// one entry per account under the service "valtrix-dav" and the account's id: never in the
// database, a file or a log line. A missing entry and an unreachable store are both Keyring errors
// (with the store's own text for the second).

#include <string_view>

#include "dav/http.hpp"

namespace vx::dav {

inline constexpr std::string_view kCredentialService = "valtrix-dav";

DavResult<void> store_password(std::string_view account_id, std::string_view password);
DavResult<Secret> read_password(std::string_view account_id);
// Removes the entry; one already gone is not an error.
DavResult<void> forget_password(std::string_view account_id);

}  // namespace vx::dav
