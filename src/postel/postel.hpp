#pragma once
// The mail module: accounts whose passwords live in the credential store, the inbox read over
// IMAP, plain-text mail sent over SMTP. Every network exchange runs over TLS from the first byte,
// in the mail helper process (child/mail_child.hpp), never in the application itself.

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"
#include "db/tenant.hpp"
#include "postel/errors.hpp"
#include "postel/records.hpp"

namespace vx::postel {

template <class T>
using Result = Expected<T, PostelError>;

// The account `id` of the connection's tenant; NotFound "compte" whatever went wrong.
Result<PostelAccount> load_postel_account(TenantScopedConn& conn, std::string_view id);
// The account's password from the credential store; Keyring with the store's text.
Result<std::string> read_postel_password(std::string_view id);
// The kept messages of every account of the tenant whose subject, people or text hold every word
// typed, each account's best first, accounts oldest first, at most `limit` in all; none for a text
// without words. What the mail screen's own search answers, over all accounts at once.
struct FoundMail {
  std::string account_id;
  MailItem item;
};
Result<std::vector<FoundMail>> search_local_all(TenantScopedConn& conn, std::string_view typed, std::size_t limit);

}  // namespace vx::postel
