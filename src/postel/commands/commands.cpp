// The IPC commands of the mail module. Each asks for the current tenant first (no session:
// SessionRequired), then works on the blocking pool. The network commands read the account, give
// the pooled connection back, read the password and only then hand the exchange to the mail
// child (child/mail_child.hpp), waiting for it without holding a thread; the password copy is
// wiped when the command ends.

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"
#include "platform/external_links.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/commands/account_child.hpp"
#include "postel/errors.hpp"
#include "postel/oauth/loopback.hpp"
#include "postel/oauth/oauth.hpp"
#include "postel/records.hpp"
#include "postel/store/accounts.hpp"

namespace vx::postel {
namespace {

using Str = std::string;

constexpr std::uint32_t kDefaultLimit = 30;

MailRequest request_of(MailOp op) {
  MailRequest r;
  r.op = op;
  return r;
}

PostelError unreadable(const std::string& why) {
  return PostelError::internal("réponse de valtrix-mail illisible : " + why);
}

// The child's answer as R. A body is moved out of the answer, not copied: it may be the largest
// thing this process holds. A list holds no more summaries than were asked for.
template <class R>
Result<R> decoded_answer(Json answer, const MailRequest& request) {
  std::string body;
  if constexpr (std::is_same_v<R, MailBody>) {
    if (auto it = answer.find("body"); it != answer.end() && it->is_string()) body.swap(it->get_ref<std::string&>());
  }
  auto decoded = decode_json<R>(answer);
  answer = Json();
  VX_CHECK_AS(decoded, unreadable);
  if constexpr (std::is_same_v<R, MailBody>) {
    decoded->body = std::move(body);
  } else if constexpr (std::is_same_v<R, std::vector<MailSummary>>) {
    if (decoded->size() > std::max<std::uint32_t>(request.limit, 1))
      return std::unexpected(unreadable(fmt::format("{} messages for {} asked", decoded->size(), request.limit)));
  }
  return std::move(*decoded);
}

// The request in the mail child for the account `id` (an IMAP one in the account's kept helper);
// its result decoded as R.
template <class R>
Task<Result<R>> in_child(Holder h, Str id, MailRequest request) {
  const MailRequest asked = request;
  VX_CO_TRY(auto answer, co_await for_account(std::move(h), std::move(id), std::move(request)));
  if constexpr (std::is_void_v<R>) {
    co_return Result<void>{};
  } else {
    co_return decoded_answer<R>(std::move(answer), asked);
  }
}

std::vector<OauthProviderInfo> provider_infos() {
  std::vector<OauthProviderInfo> out;
  for (const auto& p : oauth::providers()) out.push_back(p.shown);
  return out;
}

// A sign-in begun with a provider of the table, or with another one ("other") by the discovery
// document at `issuer` and the client id the user gave.
// With `kept` (an account signing in again): the provider it signed in with.
Result<OauthStart> start_sign_in(const Str& provider, const Str& email, const std::optional<Str>& issuer,
                                 const std::optional<Str>& client_id, const std::optional<Str>& scope,
                                 const std::optional<oauth::Client>& kept) {
  std::optional<oauth::Provider> p;
  if (kept) {
    p = oauth::provider_of(*kept);
  } else if (provider == "other") {
    VX_TRY(oauth::Provider found, oauth::discover(issuer.value_or(""), vx::trimmed(client_id.value_or("")),
                                                  scope.value_or("openid email offline_access")));
    p = std::move(found);
  } else {
    p = oauth::provider(provider);
    if (!p) return std::unexpected(PostelError::not_found("fournisseur"));
  }
  VX_TRY(oauth::Started started, oauth::start_flow(*p, vx::trimmed(email)));
  return OauthStart{started.id, started.url, started.redirect_uri, p->shown.name};
}

// ---- the commands' operations, each given what the table decoded ----

Result<PostelAccount> save_account_command(PostelAccountInput input, Str password, const Holder& h) {
  const SecretString secret = SecretString::take(password);
  return with_tenant_conn(
      h, [input = std::move(input), secret](TenantScopedConn& c) { return save_account(c, input, secret.view()); });
}

Result<void> delete_account_command(const Str& id, const Holder& h) {
  return on_store(h, [&](TenantScopedConn& c) -> Result<void> {
    VX_CHECK(delete_account(c, id));
    close_kept_mail_child(kept_key(c, id));
    return {};
  });
}

// OAuth2 sign-in: begun (a listener on 127.0.0.1 for the redirect), the browser opened on the
// provider's page once the user has agreed to it, then waited for and the account saved (or an
// account signed in again) with its tokens in the credential store. Each step needs a session.
Result<void> session_open(const Holder& h) {
  return on_store(h, [](TenantScopedConn&) -> Result<void> { return {}; });
}

Result<std::vector<OauthProviderInfo>> oauth_providers(const Holder& h) {
  VX_CHECK(session_open(h));
  return provider_infos();
}

Result<OauthStart> oauth_start(const Str& provider, const Str& email, const std::optional<Str>& issuer,
                               const std::optional<Str>& client_id, const std::optional<Str>& scope,
                               const std::optional<Str>& account_id, const Holder& h) {
  VX_TRY(std::optional<oauth::Client> kept,
         on_store(h, [&](TenantScopedConn& c) -> Result<std::optional<oauth::Client>> {
           if (!account_id) return std::nullopt;
           VX_TRY(oauth::Client client, load_oauth_client(c, *account_id));
           return client;
         }));
  return start_sign_in(provider, email, issuer, client_id, scope, kept);
}

Result<void> oauth_open(const Str& flow, const Holder& h) {
  VX_CHECK(session_open(h));
  auto url = oauth::flow_url(flow);
  if (!url) return std::unexpected(PostelError::not_found("connexion"));
  if (auto opened = platform::open_url_external(*url); !opened)
    return std::unexpected(PostelError::internal("ouverture du navigateur impossible : " + opened.error()));
  return {};
}

Result<PostelAccount> oauth_finish(const Str& flow, const PostelAccountInput& input,
                                   const std::optional<Str>& account_id, const Holder& h) {
  VX_CHECK(session_open(h));
  VX_TRY(oauth::Finished done, oauth::finish_flow(flow));
  return on_store(h, [&](TenantScopedConn& c) -> Result<PostelAccount> {
    if (!account_id) return save_oauth_account(c, input, done.client, done.tokens);
    VX_TRY(PostelAccount a, sign_in_again(c, *account_id, done.client, done.tokens));
    close_kept_mail_child(kept_key(c, a.id));
    return a;
  });
}

Result<void> oauth_cancel(const Str& flow, const Holder& h) {
  VX_CHECK(session_open(h));
  oauth::cancel_flow(flow);
  return {};
}

Task<Result<void>> test_account(Str id, Holder h) {
  return in_child<void>(std::move(h), std::move(id), request_of(MailOp::Test));
}

Task<Result<std::vector<MailSummary>>> fetch_summaries(Str id, std::uint32_t limit, Holder h) {
  MailRequest r = request_of(MailOp::Fetch);
  r.limit = limit;
  return in_child<std::vector<MailSummary>>(std::move(h), std::move(id), std::move(r));
}

Task<Result<MailBody>> fetch_body(Str id, std::uint32_t uid, Holder h) {
  MailRequest r = request_of(MailOp::FetchBody);
  r.uid = uid;
  return in_child<MailBody>(std::move(h), std::move(id), std::move(r));
}

Task<Result<void>> send_plain(Str id, Str to, Str subject, Str body, Holder h) {
  MailRequest r = request_of(MailOp::Send);
  r.to = std::move(to);
  r.subject = std::move(subject);
  r.body = std::move(body);
  return in_child<void>(std::move(h), std::move(id), std::move(r));
}

}  // namespace

VX_COMMANDS(postel) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  table.task<PostelError>("cmd_postel_save_account", save_account_command, Arg<PostelAccountInput>{"input"},
                          Arg<Str>{"password"}, tenant);
  tenant_task(table, "cmd_postel_list_accounts", list_accounts);
  table.task<PostelError>("cmd_postel_delete_account", delete_account_command, Arg<Str>{"id"}, tenant);

  table.task<PostelError>("cmd_postel_oauth_providers", oauth_providers, tenant);
  table.task<PostelError>("cmd_postel_oauth_start", oauth_start, Arg<Str>{"provider"}, Arg<Str>{"email"},
                          Opt<Str>{"issuer"}, Opt<Str>{"clientId"}, Opt<Str>{"scope"}, Opt<Str>{"accountId"}, tenant);
  table.task<PostelError>("cmd_postel_oauth_open", oauth_open, Arg<Str>{"flow"}, tenant);
  table.task<PostelError>("cmd_postel_oauth_finish", oauth_finish, Arg<Str>{"flow"}, Arg<PostelAccountInput>{"input"},
                          Opt<Str>{"accountId"}, tenant);
  table.task<PostelError>("cmd_postel_oauth_cancel", oauth_cancel, Arg<Str>{"flow"}, tenant);

  table.task<PostelError>("cmd_postel_test", test_account, Arg<Str>{"id"}, tenant);
  table.task<PostelError>("cmd_postel_fetch", fetch_summaries, Arg<Str>{"id"},
                          OptOr<std::uint32_t>{"limit", kDefaultLimit}, tenant);
  table.task<PostelError>("cmd_postel_fetch_body", fetch_body, Arg<Str>{"id"}, Arg<std::uint32_t>{"uid"}, tenant);
  table.task<PostelError>("cmd_postel_send", send_plain, Arg<Str>{"id"}, Arg<Str>{"to"}, Arg<Str>{"subject"},
                          Arg<Str>{"body"}, tenant);
}

}  // namespace vx::postel
