#pragma once
// Mail accounts of a tenant and their credential-store entries (service "valtrix-postel", user
// name the account id).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postel/oauth/oauth.hpp"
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

// An account that logs in with OAuth2: the row with what a refresh needs, then the tokens in the
// credential entry (as save_account for a refused write).
Result<PostelAccount> save_oauth_account(TenantScopedConn& conn, const PostelAccountInput& input,
                                         const oauth::Client& client, const oauth::Tokens& tokens);
// The account `id` signed in anew (from a password too): its provider and tokens replaced.
Result<PostelAccount> sign_in_again(TenantScopedConn& conn, std::string_view id, const oauth::Client& client,
                                    const oauth::Tokens& tokens);
// What the OAuth2 account `id` refreshes with; NotFound "compte" for another account.
Result<oauth::Client> load_oauth_client(TenantScopedConn& conn, std::string_view id);
// The tokens in the account's credential entry; SignIn when it holds none.
Result<void> store_oauth_tokens(std::string_view id, const oauth::Tokens& tokens);
Result<oauth::Tokens> read_oauth_tokens(std::string_view id);

// The account's signature; NotFound "compte" for an id the tenant has not.
Result<MailSignature> load_signature(TenantScopedConn& conn, std::string_view id);
// The signature replaced: its text read from its HTML when only that is given. InvalidInput
// beyond kMaxSignatureBytes.
inline constexpr std::size_t kMaxSignatureBytes = 1u << 20;
Result<MailSignature> save_signature(TenantScopedConn& conn, std::string_view id, MailSignature signature);

// The security chosen, or the one the port expects (STARTTLS on 143, 587 and 25).
MailSecurity security_for(std::optional<MailSecurity> chosen, std::uint16_t port);

}  // namespace vx::postel
