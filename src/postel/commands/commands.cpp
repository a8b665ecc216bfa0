// The IPC commands of the mail module. Each asks for the current tenant first (no session:
// SessionRequired), then works on the blocking pool. The network commands read the account, give
// the pooled connection back, read the password and only then hand the exchange to the mail
// child (child/mail_child.hpp), waiting for it without holding a thread; the password copy is
// wiped when the command ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "auth/auth.hpp"
#include "base/try.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"
#include "postel/accounts/accounts.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/errors.hpp"
#include "postel/records.hpp"

namespace vx::postel {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;

constexpr std::uint32_t kDefaultLimit = 30;

struct Prepared {
  PostelAccount account;
  std::unique_ptr<SecretString> password;
};

// The account and its password, the database connection already given back.
Result<Prepared> prepare(const Holder& holder, const Str& id) {
  auto ctx = holder->current();
  if (!ctx) return std::unexpected(postel_error_from_app_error(ctx.error()));
  return run_blocking<PostelError>([&]() -> Result<Prepared> {
    Prepared p;
    {
      auto conn = ctx->conn();
      if (!conn) return std::unexpected(postel_error_from_app_error(conn.error()));
      VX_TRY(p.account, load_postel_account(*conn, id));
    }
    auto secret = read_postel_password(id);
    if (!secret) return std::unexpected(std::move(secret.error()));
    // Taken in place, so that no moved-from copy of a short password stays behind.
    p.password = std::make_unique<SecretString>(SecretString::take(*secret));
    return p;
  });
}

MailRequest request_of(MailOp op) {
  MailRequest r;
  r.op = op;
  return r;
}

// The request in the mail child for the account `id`; its result decoded as R.
template <class R>
Task<Result<R>> in_child(Holder h, Str id, MailRequest request) {
  auto p = prepare(h, id);
  if (!p) co_return std::unexpected(std::move(p.error()));
  request.account = std::move(p->account);
  auto answer = co_await in_mail_child(std::move(request), std::move(p->password));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if constexpr (std::is_void_v<R>) {
    co_return Result<void>{};
  } else {
    auto decoded = decode_json<R>(*answer);
    if (!decoded)
      co_return std::unexpected(PostelError::internal("réponse de valtrix-mail illisible : " + decoded.error()));
    co_return std::move(*decoded);
  }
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
      [](Str id, Holder h) -> Task<Result<void>> {
        return in_child<void>(std::move(h), std::move(id), request_of(MailOp::Test));
      },
      Arg<Str>{"id"}, tenant);
  table.task<PostelError>(
      "cmd_postel_fetch",
      [](Str id, std::optional<std::uint32_t> limit, Holder h) -> Task<Result<std::vector<MailSummary>>> {
        MailRequest r = request_of(MailOp::Fetch);
        r.limit = limit.value_or(kDefaultLimit);
        return in_child<std::vector<MailSummary>>(std::move(h), std::move(id), std::move(r));
      },
      Arg<Str>{"id"}, Opt<std::uint32_t>{"limit"}, tenant);
  table.task<PostelError>(
      "cmd_postel_fetch_body",
      [](Str id, std::uint32_t uid, Holder h) -> Task<Result<MailBody>> {
        MailRequest r = request_of(MailOp::FetchBody);
        r.uid = uid;
        return in_child<MailBody>(std::move(h), std::move(id), std::move(r));
      },
      Arg<Str>{"id"}, Arg<std::uint32_t>{"uid"}, tenant);
  table.task<PostelError>(
      "cmd_postel_send",
      [](Str id, Str to, Str subject, Str body, Holder h) -> Task<Result<void>> {
        MailRequest r = request_of(MailOp::Send);
        r.to = std::move(to);
        r.subject = std::move(subject);
        r.body = std::move(body);
        return in_child<void>(std::move(h), std::move(id), std::move(r));
      },
      Arg<Str>{"id"}, Arg<Str>{"to"}, Arg<Str>{"subject"}, Arg<Str>{"body"}, tenant);
}

}  // namespace vx::postel
