#pragma once
// Mail accounts of a tenant and their credential-store entries (service "valtrix-postel", user
// name the account id).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postel/postel.hpp"

namespace vx::postel {

inline constexpr std::string_view kCredentialService = "valtrix-postel";

// Inserts a new account, then stores its password. A refused password write answers Keyring and
// leaves the row in place.
Result<PostelAccount> save_account(TenantScopedConn& conn, const PostelAccountInput& input, std::string_view password);
// The account `id` of the tenant with the settings of `input`; its password replaced when one is
// given. NotFound "compte" for an id the tenant has not.
Result<PostelAccount> update_account(TenantScopedConn& conn, std::string_view id, const PostelAccountInput& input,
                                     std::optional<std::string_view> password);
// Oldest first.
Result<std::vector<PostelAccount>> list_accounts(TenantScopedConn& conn);
// Removes the row, then (only when a row went) the password; a failed removal of the password is
// logged and otherwise ignored.
Result<void> delete_account(TenantScopedConn& conn, std::string_view id);

// The security chosen, or the one the port expects (STARTTLS on 143, 587 and 25).
MailSecurity security_for(std::optional<MailSecurity> chosen, std::uint16_t port);

}  // namespace vx::postel
