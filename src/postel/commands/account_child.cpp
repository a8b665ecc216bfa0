#include "postel/commands/account_child.hpp"

#include <utility>

#include "auth/auth.hpp"
#include "base/try.hpp"
#include "ipc/command.hpp"
#include "postel/accounts/accounts.hpp"
#include "postel/errors.hpp"

namespace vx::postel {

std::string kept_key(const TenantScopedConn& conn, std::string_view account_id) {
  return conn.tenant_hex() + ":" + std::string(account_id);
}

namespace {

Result<std::unique_ptr<SecretString>> password_of(const std::string& account_id) {
  return run_blocking<PostelError>([&]() -> Result<std::unique_ptr<SecretString>> {
    auto secret = read_postel_password(account_id);
    if (!secret) return std::unexpected(std::move(secret.error()));
    // Taken in place, so that no moved-from copy of a short password stays behind.
    return std::make_unique<SecretString>(SecretString::take(*secret));
  });
}

}  // namespace

Task<Result<Json>> for_account(Holder h, std::string account_id, MailRequest request, bool kept) {
  struct Found {
    PostelAccount account;
    std::string key;
  };
  auto found = on_store(h, [&](TenantScopedConn& c) -> Result<Found> {
    VX_TRY(PostelAccount a, load_postel_account(c, account_id));
    return Found{std::move(a), kept_key(c, account_id)};
  });
  if (!found) co_return std::unexpected(std::move(found.error()));
  request.account = std::move(found->account);
  // Every argument is a named local before co_await: the compiler destroys a temporary with a
  // destructor of its own twice when it is made inside a co_await expression.
  Result<Json> out = Json(nullptr);
  if (kept && !is_smtp(request.op)) {
    std::string key = std::move(found->key);
    PasswordSource source = [account_id] { return password_of(account_id); };
    out = co_await in_kept_mail_child(std::move(key), std::move(request), std::move(source));
    co_return out;
  }
  auto password = password_of(account_id);
  if (!password) co_return std::unexpected(std::move(password.error()));
  std::unique_ptr<SecretString> secret = std::move(*password);
  out = co_await in_mail_child(std::move(request), std::move(secret));
  co_return out;
}

}  // namespace vx::postel
