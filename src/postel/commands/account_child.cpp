#include "postel/commands/account_child.hpp"

#include <mutex>
#include <optional>
#include <utility>

#include <spdlog/spdlog.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "ipc/command.hpp"
#include "postel/errors.hpp"
#include "postel/oauth/oauth.hpp"
#include "postel/store/accounts.hpp"

namespace vx::postel {

std::string kept_key(const TenantScopedConn& conn, std::string_view account_id) {
  return conn.tenant_hex() + ":" + std::string(account_id);
}

namespace {

Result<std::unique_ptr<SecretString>> password_of(const std::string& account_id) {
  return run_blocking<PostelError>([&]() -> Result<std::unique_ptr<SecretString>> {
    VX_TRY(auto secret, read_postel_password(account_id));
    // Taken in place, so that no moved-from copy of a short password stays behind.
    return std::make_unique<SecretString>(SecretString::take(secret));
  });
}

// One refresh at a time: a provider that turns its refresh tokens over refuses the older one.
std::mutex& refresh_mutex() {
  static std::mutex m;
  return m;
}

// The access token of an OAuth2 account, refreshed first when it is about to expire (or when
// `force`, after the server refused it) and the new tokens kept.
Result<std::unique_ptr<SecretString>> access_token_of(const std::string& account_id, const oauth::Client& client,
                                                      bool force) {
  return run_blocking<PostelError>([&]() -> Result<std::unique_ptr<SecretString>> {
    std::lock_guard lock(refresh_mutex());
    VX_TRY(oauth::Tokens tokens, read_oauth_tokens(account_id));
    if (force || oauth::needs_refresh(tokens, now_epoch_ms())) {
      VX_TRY(oauth::Tokens fresh, oauth::refresh(client, tokens));
      VX_CHECK(store_oauth_tokens(account_id, fresh));
      spdlog::info("postel : jeton d'accès du compte {} renouvelé", account_id);
      tokens = std::move(fresh);
    }
    return std::make_unique<SecretString>(tokens.access);
  });
}

bool refused_login(const Result<Json>& r) {
  return !r && (r.error().kind == PostelError::Kind::Imap || r.error().kind == PostelError::Kind::Smtp) &&
         r.error().message.starts_with("login: ");
}

}  // namespace

Task<Result<Json>> for_account(Holder h, std::string account_id, MailRequest request, bool kept) {
  struct Found {
    PostelAccount account;
    std::string key;
    std::optional<oauth::Client> client;
  };
  VX_CO_TRY(auto found, on_store(h, [&](TenantScopedConn& c) -> Result<Found> {
              VX_TRY(PostelAccount a, load_postel_account(c, account_id));
              std::optional<oauth::Client> client;
              if (a.auth == MailAuth::Oauth2) {
                VX_TRY(oauth::Client kept_client, load_oauth_client(c, account_id));
                client = std::move(kept_client);
              }
              return Found{std::move(a), kept_key(c, account_id), std::move(client)};
            }));
  request.account = std::move(found.account);
  // Every argument is a named local before co_await: the compiler destroys a temporary with a
  // destructor of its own twice when it is made inside a co_await expression.
  Result<Json> out = Json(nullptr);
  const std::optional<oauth::Client> client = std::move(found.client);
  // An access token the server refuses is refreshed once and the request tried again; a refused
  // refresh, or a new token refused as well, is the user's to mend by signing in again.
  const int attempts = client ? 2 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    const bool force = attempt > 0;
    MailRequest this_request = request;
    if (kept && !is_smtp(request.op)) {
      std::string key = found.key;
      PasswordSource source = [account_id, client, force]() {
        return client ? access_token_of(account_id, *client, force) : password_of(account_id);
      };
      out = co_await in_kept_mail_child(std::move(key), std::move(this_request), std::move(source));
    } else {
      VX_CO_TRY(auto password, client ? access_token_of(account_id, *client, force) : password_of(account_id));
      std::unique_ptr<SecretString> secret = std::move(password);
      out = co_await in_mail_child(std::move(this_request), std::move(secret));
    }
    if (!client || !refused_login(out)) co_return out;
  }
  co_return std::unexpected(
      PostelError::text(PostelError::Kind::SignIn, "the server refused the account's access token"));
}

}  // namespace vx::postel
