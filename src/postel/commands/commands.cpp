// The IPC commands of the mail module. Each asks for the current tenant first (no session:
// SessionRequired), then works on the blocking pool. The network commands read the account, give
// the pooled connection back, read the password and only then talk to a server; the password
// copy is wiped when the command ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "postel/errors.hpp"
#include "postel/records.hpp"
#include "ipc/registry.hpp"
#include "postel/accounts/accounts.hpp"
#include "postel/imap/imap_client.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/smtp/smtp_client.hpp"
#include "ipc/tenant_task.hpp"

namespace vx::postel {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

constexpr std::uint32_t kDefaultLimit = 30;

// The account and its password, the database connection already given back, then work().
template <class F>
auto with_account(const Holder& holder, Str id, F work) -> std::invoke_result_t<F&, const PostelAccount&, std::string_view> {
  using R = std::invoke_result_t<F&, const PostelAccount&, std::string_view>;
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(postel_error_from_app_error(ctx.error()));
  return run_blocking<PostelError>([ctx = std::move(*ctx), id = std::move(id), work = std::move(work)]() mutable -> R {
    std::optional<PostelAccount> account;
    {
      auto conn = ctx.conn();
      if (!conn) return std::unexpected(postel_error_from_app_error(conn.error()));
      VX_TRY(account, load_postel_account(*conn, id));
    }
    auto secret = read_postel_password(id);
    if (!secret) return std::unexpected(std::move(secret.error()));
    // Taken in place, so that no moved-from copy of a short password stays behind.
    const SecretString password = SecretString::take(*secret);
    return work(*account, password.view());
  });
}

// Login and INBOX selected, then work(session, exists); LOGOUT after a success only.
template <class F>
auto in_inbox(const PostelAccount& account, std::string_view password, F work)
    -> std::invoke_result_t<F&, ImapSession&, std::uint32_t> {
  VX_TRY(ImapSession session, open_imap_session(account, password));
  VX_TRY(std::uint32_t exists, select_inbox(session));
  auto out = work(session, exists);
  if (out) imap_logout(session);
  return out;
}

}  // namespace

VX_COMMANDS(postel) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  table.task<PostelError>(
      "cmd_postel_save_account",
      [](PostelAccountInput input, Str password, Holder h) {
        const SecretString secret = SecretString::take(password);
        return with_tenant_conn(h, [input = std::move(input), secret](TenantScopedConn& c) {
          return save_account(c, input, secret.view());
        });
      },
      Arg<PostelAccountInput>{"input"}, Arg<Str>{"password"}, tenant);
  tenant_task(table, "cmd_postel_list_accounts", list_accounts);
  tenant_task(table, "cmd_postel_delete_account", delete_account, Arg<Str>{"id"});

  table.task<PostelError>(
      "cmd_postel_test",
      [](Str id, Holder h) {
        return with_account(h, std::move(id), [](const PostelAccount& a, std::string_view pw) -> Result<void> {
          return in_inbox(a, pw, [](ImapSession&, std::uint32_t) -> Result<void> { return {}; });
        });
      },
      Arg<Str>{"id"}, tenant);
  table.task<PostelError>(
      "cmd_postel_fetch",
      [](Str id, std::optional<std::uint32_t> limit, Holder h) {
        const std::uint32_t n = limit.value_or(kDefaultLimit);
        return with_account(h, std::move(id), [n](const PostelAccount& a, std::string_view pw) {
          return in_inbox(a, pw, [n](ImapSession& s, std::uint32_t exists) -> Result<std::vector<MailSummary>> {
            if (exists == 0) return std::vector<MailSummary>{};
            VX_TRY(auto list, fetch_summaries(s, newest_sequence_set(exists, n)));
            sort_summaries_newest_first(list);
            return list;
          });
        });
      },
      Arg<Str>{"id"}, Opt<std::uint32_t>{"limit"}, tenant);
  table.task<PostelError>(
      "cmd_postel_fetch_body",
      [](Str id, std::uint32_t uid, Holder h) {
        return with_account(h, std::move(id), [uid](const PostelAccount& a, std::string_view pw) {
          return in_inbox(a, pw, [uid](ImapSession& s, std::uint32_t) -> Result<MailBody> {
            VX_TRY(std::string raw, fetch_raw_message(s, uid));
            return MailBody{uid, raw.empty() ? std::string() : readable_body(raw)};
          });
        });
      },
      Arg<Str>{"id"}, Arg<std::uint32_t>{"uid"}, tenant);
  table.task<PostelError>(
      "cmd_postel_send",
      [](Str id, Str to, Str subject, Str body, Holder h) {
        return with_account(h, std::move(id),
                            [to = std::move(to), subject = std::move(subject), body = std::move(body)](
                                const PostelAccount& a, std::string_view pw) { return send_postel_mail(a, pw, to, subject, body); });
      },
      Arg<Str>{"id"}, Arg<Str>{"to"}, Arg<Str>{"subject"}, Arg<Str>{"body"}, tenant);
}

}  // namespace vx::postel
