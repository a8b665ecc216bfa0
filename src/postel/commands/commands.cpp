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
#include "base/try.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/tenant_task.hpp"
#include "postel/accounts/accounts.hpp"
#include "postel/child/mail_child.hpp"
#include "postel/commands/account_child.hpp"
#include "postel/errors.hpp"
#include "postel/records.hpp"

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
  if (!decoded) return std::unexpected(unreadable(decoded.error()));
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
  auto answer = co_await for_account(std::move(h), std::move(id), std::move(request));
  if (!answer) co_return std::unexpected(std::move(answer.error()));
  if constexpr (std::is_void_v<R>) {
    co_return Result<void>{};
  } else {
    co_return decoded_answer<R>(std::move(*answer), asked);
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
  table.task<PostelError>(
      "cmd_postel_delete_account",
      [](Str id, Holder h) {
        return on_store(h, [&](TenantScopedConn& c) -> Result<void> {
          VX_CHECK(delete_account(c, id));
          close_kept_mail_child(kept_key(c, id));
          return {};
        });
      },
      Arg<Str>{"id"}, tenant);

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
