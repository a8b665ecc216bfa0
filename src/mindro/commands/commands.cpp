// The IPC commands of the assistant: settings, keys, the local model list, chat, one-shot tasks
// and the audit log. Each one
// that needs the tenant asks for it first (no session: SessionRequired), then does its database
// and credential-store work on the blocking pool.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/text.hpp"
#include "base/try.hpp"
#include "db/store_kit.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"
#include "ipc/state_registry.hpp"
#include "ipc/tenant_task.hpp"
#include "mindro/chat/chat.hpp"
#include "mindro/commands/keys.hpp"
#include "mindro/commands/tasks.hpp"
#include "mindro/conversations/send.hpp"
#include "mindro/errors.hpp"
#include "mindro/ollama/ollama.hpp"
#include "mindro/records.hpp"
#include "mindro/store/audit.hpp"
#include "mindro/store/conversations.hpp"
#include "mindro/store/settings.hpp"
#include "platform/credential_store.hpp"

namespace vx::mindro {
namespace {

using Holder = std::shared_ptr<TenantContextHolder>;
using Str = std::string;
using Unit = std::monostate;

// Stores a key and, for the OpenAI-compatible provider only, records which host it belongs to. The
// provider text is checked first, then the session, and only then is the credential store touched.
Result<Unit> set_api_key_command(const Str& provider_text, Str api_key, const Holder& holder) {
  auto provider = parse_cloud_provider(provider_text);
  // Wrapped before the provider check, so the early return for an unknown provider already finds
  // the key in its SecretString.
  SecretString key(api_key);
  VX_CHECK(provider);
  auto ctx = holder->current();
  VX_CHECK_AS(ctx, from_app<MindroError>);
  // The context is moved into the job, so the key and the settings lookup stay with the tenant
  // that was current at the call, even if the session changes while the job waits. The key is
  // moved too, so no second copy is made here.
  return run_blocking<MindroError>([ctx = std::move(*ctx), kind = *provider, key = std::move(key)]() -> Result<Unit> {
    auto store = platform::credential_store();
    const std::string thex = ctx.tenant_hex();
    // The key goes in first: if it is refused, for example as blank, the existing binding stays as
    // it was.
    VX_CHECK(store_api_key(*store, thex, kind, key.view()));
    // The other two providers are called at addresses that do not come from the base address
    // setting, so they need no binding.
    if (kind != CloudProviderKind::OpenAiCompatible) return Unit{};
    // The key is bound to the origin of the base address configured now; any other state of the
    // settings removes the binding.
    std::optional<std::string> origin;
    // A failed connection, unreadable settings, an unusable cloud configuration or a missing base
    // address is not reported as an error. Each leaves origin empty, and write_host_binding then
    // deletes the old binding.
    if (auto conn = ctx.conn()) {
      if (auto settings = read_settings(*conn)) {
        if (auto cfg = resolve_cloud_config(*settings); cfg && cfg->base_url) origin = host_binding_of(*cfg->base_url);
      }
    }
    VX_CHECK(write_host_binding(*store, thex, origin));
    return Unit{};
  });
}

// Shared frame of the key commands that need only a provider and a tenant. It resolves both on the
// calling side and runs work on the blocking pool, with T as the type of the answer.
template <class T, class F>
Result<T> key_command(const Str& provider_text, const Holder& holder, F work) {
  VX_TRY(auto provider, parse_cloud_provider(provider_text));
  VX_TRY_AS(auto ctx, holder->current(), from_app<MindroError>);
  // Only the tenant's hex id is captured, not the whole context, since work needs no database
  // connection. The store reference given to work comes from a temporary, so work must not keep it
  // after returning.
  return run_blocking<MindroError>([thex = ctx.tenant_hex(), kind = provider, work]() -> Result<T> {
    return work(*platform::credential_store(), thex, kind);
  });
}

// Asks a local server for its models, at the given address or else at the stored one. The holder
// is used only in the second case, so a given address can be tried before it is saved.
Result<std::vector<std::string>> list_local_models_command(const std::optional<Str>& base_url, const Holder& holder) {
  std::string base;
  // A blank address counts as none: "   " falls back to the settings, the same as leaving the
  // argument out.
  if (base_url && !vx::trim_white_space(*base_url).empty()) {
    base = vx::trimmed(*base_url);
  } else {
    VX_TRY(auto settings, with_tenant_conn(holder, [](TenantScopedConn& c) { return read_settings(c); }));
    base = stored_local_base_url(settings);
  }
  // Checked whatever its source, so a stored address goes through the same rules as one typed by
  // the user before a request is made.
  VX_TRY(auto valid, validate_local_base_url(base));
  VX_TRY(auto client, local_http_client(5));
  return list_local_models(client, valid);
}

}  // namespace

// Binds each command name to its handler. The descriptors after a handler name the arguments and
// must stand in the order of its parameters. With tenant_task the handler takes the tenant
// connection first, and only the parameters after it are described.
VX_COMMANDS(mindro) {
  const State<TenantContextHolder> tenant{"tenantHolder"};

  // ---- settings ----
  tenant_task(table, "cmd_mindro_get_settings", read_settings);
  tenant_task(table, "cmd_mindro_set_settings", save_settings, Arg<MindroSettingsInput>{"input"});

  // ---- keys ----
  table.task<MindroError>(
      "cmd_mindro_set_api_key",
      [](Str provider, Str api_key, Holder h) { return set_api_key_command(provider, std::move(api_key), h); },
      Arg<Str>{"provider"}, Arg<Str>{"apiKey"}, tenant);
  // Answers only whether a key exists; the key itself is not returned by this command.
  table.task<MindroError>(
      "cmd_mindro_has_api_key",
      [](Str provider, Holder h) {
        return key_command<bool>(provider, h,
                                 [](platform::CredentialStore& s, const std::string& thex, CloudProviderKind k) {
                                   return has_api_key(s, thex, k);
                                 });
      },
      Arg<Str>{"provider"}, tenant);
  table.task<MindroError>(
      "cmd_mindro_delete_api_key",
      [](Str provider, Holder h) {
        return key_command<Unit>(
            provider, h,
            [](platform::CredentialStore& s, const std::string& thex, CloudProviderKind k) -> Result<Unit> {
              // delete_api_key has no value to return, so a failure is passed on here and success
              // is answered with Unit.
              VX_CHECK(delete_api_key(s, thex, k));
              return Unit{};
            });
      },
      Arg<Str>{"provider"}, tenant);

  // ---- local model server ----
  table.task<MindroError>(
      "cmd_mindro_list_local_models",
      [](std::optional<Str> base_url, Holder h) { return list_local_models_command(base_url, h); }, Opt<Str>{"baseUrl"},
      tenant);

  // ---- chat and one-shot tasks ----
  table.task<MindroError>(
      "cmd_mindro_chat", [](MindroChatInput input, Holder h) { return chat_command(input, h); },
      Arg<MindroChatInput>{"input"}, tenant);
  table.task<MindroError>(
      "cmd_mindro_run_task", [](MindroTaskInput input, Holder h) { return run_task(input, h); },
      Arg<MindroTaskInput>{"input"}, tenant);

  // ---- kept conversations, the answer streamed ----
  table.task<MindroError>(
      "cmd_mindro_chat_send",
      [](ChatSendInput input, Str stream_id, std::shared_ptr<AppHandle> app, Holder h,
         std::shared_ptr<ChatStreams> streams) { return chat_send(input, stream_id, app, h, *streams); },
      Arg<ChatSendInput>{"input"}, Arg<Str>{"streamId"}, AppHandleParam{}, tenant, State<ChatStreams>{"streams"});
  // Answered in the dispatcher, so that a stop never waits behind other work.
  table.sync<MindroError>(
      "cmd_mindro_chat_stop", CommandKind::Inline,
      [](Str stream_id, std::shared_ptr<ChatStreams> streams) -> Result<Unit> {
        // A malformed id is refused before it reaches the stream table.
        VX_CHECK(check_stream_id(stream_id));
        // Success means the stop request was handed over. The answer does not tell whether a
        // stream with this id was running.
        streams->stop(stream_id);
        return Unit{};
      },
      Arg<Str>{"streamId"}, State<ChatStreams>{"streams"});
  tenant_task(table, "cmd_mindro_list_conversations", list_conversations);
  tenant_task(table, "cmd_mindro_get_conversation", get_conversation, Arg<Str>{"id"});
  tenant_task(table, "cmd_mindro_rename_conversation", rename_conversation, Arg<Str>{"id"}, Arg<Str>{"title"});
  tenant_task(
      table, "cmd_mindro_delete_conversation",
      [](TenantScopedConn& c, const Str& id) -> Result<Unit> {
        VX_CHECK(delete_conversation(c, id));
        return Unit{};
      },
      Arg<Str>{"id"});
  tenant_task(table, "cmd_mindro_search_conversations", search_conversations, Arg<Str>{"query"});

  // ---- audit log ----
  tenant_task(table, "cmd_mindro_list_audit_log", list_audit_log, Opt<std::int64_t>{"limit"});
  // Answers with the count that the DELETE reports.
  tenant_task(table, "cmd_mindro_clear_audit_log", clear_audit_log);
}

// One ChatStreams is created at start and shared by the send and stop commands. That sharing is
// what lets a stop reach an answer started by another command.
VX_STATES(mindro) { start.states.manage(std::make_shared<ChatStreams>()); }

}  // namespace vx::mindro
