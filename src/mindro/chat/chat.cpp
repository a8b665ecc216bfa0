/*
 * Sends a chat request to the local Ollama server or to a cloud provider, as the settings' level
 * decides, and returns the reply with a flag telling whether it was stopped. The cloud path checks
 * and builds the request first, then confirms the tenant, reads the key, makes the exchange, drops
 * the key and writes an audit row before handing anything back. Database and credential work runs
 * in blocking tasks that own copies of what they need. The tenant is compared again between steps,
 * because the session may change while one of them waits.
 */
#include "mindro/chat/chat.hpp"

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include <chrono>

#include "base/text.hpp"
#include "base/try.hpp"
#include "db/store_kit.hpp"
#include "ipc/command.hpp"
#include "mindro/chat/exchange.hpp"
#include "mindro/chat/formats.hpp"
#include "mindro/chat/streaming.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "mindro/commands/keys.hpp"
#include "mindro/errors.hpp"
#include "mindro/ollama/ollama.hpp"
#include "mindro/store/settings.hpp"
#include "platform/credential_store.hpp"

namespace vx::mindro {

namespace {

using Clock = std::chrono::steady_clock;

// Measured on the steady clock, so a change of the system time cannot distort a duration or make
// it negative.
std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

struct Binding {
  enum class Kind { Match, New, Different };
  Kind kind = Kind::Match;
  // Filled only for Different, where the refusal names the server the key was entered for.
  std::string stored;
};

// Ties the saved key to one server. With nothing stored yet, the present origin is recorded and
// the answer is New; afterwards the same origin, ASCII case ignored, is a Match and any other is
// Different. The stored origin is never overwritten here.
Result<Binding> check_host_binding(const std::string& tenant_hex, const std::string& origin) {
  return run_blocking<MindroError>([tenant_hex, origin]() -> Result<Binding> {
    auto store = platform::credential_store();
    VX_TRY(auto stored, read_host_binding(*store, tenant_hex));
    if (!stored) {
      VX_CHECK(write_host_binding(*store, tenant_hex, origin));
      return Binding{Binding::Kind::New, {}};
    }
    if (equal_ignoring_ascii_case(*stored, origin)) return Binding{Binding::Kind::Match, {}};
    return Binding{Binding::Kind::Different, *stored};
  });
}

}  // namespace

// Gives the current context only while it still belongs to `tenant`; after a switch the caller
// gets session_required and stops before touching the other tenant's data.
Result<TenantContext> same_tenant(const TenantContextHolder& holder, const TenantId& tenant) {
  VX_TRY_AS(auto cur, holder.current(), from_app<MindroError>);
  if (cur.tenant_id != tenant) return std::unexpected(MindroError::session_required());
  return cur;
}

Result<MindroSettings> settings_step(const TenantContext& ctx) {
  return run_blocking<MindroError>([ctx]() -> Result<MindroSettings> {
    VX_TRY_AS(auto conn, ctx.conn(), from_app<MindroError>);
    return read_settings(conn);
  });
}

// The provider is copied into a string the task owns, so the task does not lean on the caller's
// view.
Result<SecretString> read_key_step(const std::string& tenant_hex, std::string_view provider) {
  return run_blocking<MindroError>([tenant_hex, provider = std::string(provider)]() -> Result<SecretString> {
    return read_api_key(*platform::credential_store(), tenant_hex, provider);
  });
}

// A changed tenant or a task that could not run is returned as a failure. A failure inside the
// task, such as a connection that does not open or a row that is not written, is only logged, so
// it does not cost the user a reply already received.
Result<void> audit_after_call(const TenantContextHolder& holder, const TenantId& tenant, const AuditEntry& entry,
                              const std::string& task_type) {
  VX_TRY(auto ctx, same_tenant(holder, tenant));
  auto step = run_blocking_raw([ctx = std::move(ctx), entry, task_type]() -> Result<void> {
    VX_TRY_AS(auto conn, ctx.conn(), from_app<MindroError>);
    // The connection is the tenant's own: the row cannot land in another tenant's log.
    if (conn.tenant_id() != ctx.tenant_id) return std::unexpected(MindroError::session_required());
    return insert_audit_row(conn, entry, task_type);
  });
  // Two levels of result: the outer one tells whether the task ran, the inner one how its work
  // ended.
  if (!step) return std::unexpected(MindroError::internal("task join: " + step.error()));
  if (!*step) spdlog::warn("mindro audit log write failed: {}", step->error().message);
  return {};
}

namespace {

// The provider's answer parsed; an answer cut by a stop gives what came before it.
Result<ProviderReply> parse_for(CloudProviderKind provider, const JsonAnswer& answer, const std::string& model) {
  // OpenRouter and compatible servers share the OpenAI reader; only Anthropic has its own.
  auto parsed = provider == CloudProviderKind::Anthropic ? parse_anthropic_reply(answer.value, model)
                                                         : parse_openai_chat(answer.value, model);
  // Copied over here because the readers are given the JSON value alone, without its size.
  if (parsed) parsed->response_bytes = answer.bytes;
  return parsed;
}

ChatReply reply_of(ProviderReply&& r, std::string provider, std::int64_t duration) {
  return ChatReply{std::move(r.content),
                   r.stop_reason,
                   std::move(provider),
                   r.model,
                   r.tokens_in,
                   r.tokens_out,
                   static_cast<std::uint64_t>(duration)};
}

// The audit row of one call: the reply's model, sizes and tokens, or the failure's kind (a stop the
// user asked for is "cancelled", with what had come).
AuditEntry audit_entry_of(const std::string& provider, std::size_t request_bytes, std::int64_t duration,
                          const Result<ProviderReply>& reply, bool stopped, const std::string& model) {
  AuditEntry entry;
  entry.provider = provider;
  entry.request_bytes = static_cast<std::int64_t>(request_bytes);
  entry.duration_ms = duration;
  // Three outcomes: a full reply; a stopped one, recorded as not ok with its bytes but no token
  // counts; and a failure, which has only its kind. The last two name the requested model.
  if (reply && !stopped) {
    entry.model = reply->model;
    entry.ok = true;
    entry.response_bytes = static_cast<std::int64_t>(reply->response_bytes);
    entry.tokens_in = reply->tokens_in;
    entry.tokens_out = reply->tokens_out;
  } else {
    entry.model = model;
    entry.ok = false;
    // A stop is the user's: what had come is kept, and the row says the call was cut.
    entry.error_kind = reply ? std::string("cancelled") : error_kind_of(reply.error());
    if (reply) entry.response_bytes = static_cast<std::int64_t>(reply->response_bytes);
  }
  return entry;
}

}  // namespace

// Failures before the exchange return at once and leave no audit row. Once the exchange has run, a
// row is attempted whether it succeeded, was stopped or failed. A null `stream` asks for the whole
// answer in one piece.
Result<ChatTurn> cloud_chat_turn(const MindroChatInput& input, const MindroSettings& settings,
                                 const std::shared_ptr<TenantContextHolder>& holder, const TenantContext& ctx,
                                 const std::optional<std::string>& model_override, const StreamSink* stream) {
  VX_CHECK(validate_chat_request(input));
  VX_TRY(auto cfg, resolve_cloud_config(settings));
  const std::string provider(provider_id(cfg.provider));
  std::string model = cfg.model;
  // An override of blanks alone is ignored and the configured model stays; " x " is used as "x".
  if (model_override && !vx::trim_white_space(*model_override).empty()) model = vx::trimmed(*model_override);

  // Worked out once and given to both the body builder and the sender, so that the two agree.
  const bool fallback = cfg.provider == CloudProviderKind::Anthropic && uses_server_fallback(model);
  Json body = cfg.provider == CloudProviderKind::Anthropic ? anthropic_request_of(model, input, fallback)
                                                           : chat_completions_body(model, input);
  // Checked before the key is read, so an oversized request never reaches the credential store.
  // The size also goes into the audit row.
  VX_TRY(const std::size_t request_bytes, check_request_size(body));
  // A compatible server on a local address may be called without a key: ApiKeyMissing is then
  // passed over and `key` stays empty. Any other read failure still ends the call.
  const bool local_key_permission = cfg.provider == CloudProviderKind::OpenAiCompatible && cfg.base_url_is_local;

  VX_TRY(auto current, same_tenant(*holder, ctx.tenant_id));
  const std::string thex = current.tenant_hex();
  std::optional<SecretString> key;  // wiped on every way out
  // A server configured without a key is sent none, and the credential store is not asked.
  if (!(cfg.provider == CloudProviderKind::OpenAiCompatible && cfg.no_key)) {
    auto read = read_key_step(thex, provider);
    if (read) {
      key.emplace(std::move(*read));
      // Only this provider's address comes from `cfg.base_url`, so only its key has to be matched
      // to a server.
      if (cfg.provider == CloudProviderKind::OpenAiCompatible) {
        // Compared again after the key read, because the next step may write a binding under this
        // tenant's name.
        VX_CHECK(same_tenant(*holder, ctx.tenant_id));
        VX_TRY(auto binding, check_host_binding(thex, host_binding_of(*cfg.base_url)));
        if (binding.kind == Binding::Kind::Different) {
          return std::unexpected(MindroError::invalid_input(fmt::format(
              "La clé API enregistrée a été saisie pour « {} », pas pour ce serveur. Par sécurité elle n'a pas été "
              "envoyée : ressaisissez la clé dans MINDRO.",
              binding.stored)));
        }
      }
    } else if (!(read.error().kind == MindroError::Kind::ApiKeyMissing && local_key_permission)) {
      return std::unexpected(std::move(read.error()));
    }
  }

  // Started after the credential steps, so the recorded duration covers only the exchange and the
  // reading of its answer.
  const auto start = Clock::now();
  bool stopped = false;
  // A lambda so that the early returns of VX_TRY and VX_CHECK leave only the exchange. Every
  // failure lands in `reply`, and control still reaches the key's wipe and the audit row.
  auto exchange = [&]() -> Result<ProviderReply> {
    const SecretString* k = key ? &*key : nullptr;
    if (cfg.provider == CloudProviderKind::OpenAiCompatible && !cfg.base_url) {
      return std::unexpected(MindroError::internal("URL du fournisseur compatible absente"));
    }
    if (stream != nullptr) {
      VX_TRY(auto client,
             cloud_http_client(cfg.provider == CloudProviderKind::OpenAiCompatible && cfg.base_url_is_local));
      // Starts as an error, so a provider no case handles would fail rather than pass for an
      // answer.
      Result<StreamedAnswer> answer = std::unexpected(MindroError::internal(""));
      switch (cfg.provider) {
        case CloudProviderKind::Anthropic: answer = stream_anthropic(client, k, body, fallback, *stream); break;
        case CloudProviderKind::OpenRouter:
          answer =
              stream_chat_completions(client, openrouter_base_url() + "/v1/chat/completions", k, body, true, *stream);
          break;
        case CloudProviderKind::OpenAiCompatible:
          // When `may_send_key` refuses the address, the request still goes out, but without the
          // key.
          answer = stream_chat_completions(client, *cfg.base_url + "/chat/completions",
                                           k && may_send_key(*cfg.base_url) ? k : nullptr, body, false, *stream);
          break;
      }
      VX_CHECK(answer);
      stopped = answer->stopped;
      return parse_for(cfg.provider, answer->answer, model);
    }
    Result<JsonAnswer> answer = std::unexpected(MindroError::internal(""));
    switch (cfg.provider) {
      case CloudProviderKind::Anthropic: answer = send_anthropic(k, body, fallback); break;
      case CloudProviderKind::OpenRouter:
        answer = post_json(openrouter_base_url() + "/v1/chat/completions", k, body, true, false);
        break;
      case CloudProviderKind::OpenAiCompatible: {
        const std::string url = *cfg.base_url + "/chat/completions";
        answer = post_json(url, k && may_send_key(*cfg.base_url) ? k : nullptr, body, false, cfg.base_url_is_local);
        break;
      }
    }
    VX_CHECK(answer);
    return parse_for(cfg.provider, *answer, model);
  };
  auto reply = exchange();
  const std::int64_t duration = elapsed_ms(start);
  // Wiped as soon as the exchange is over rather than held through the audit write.
  key.reset();

  const AuditEntry entry = audit_entry_of(provider, request_bytes, duration, reply, stopped, model);
  // Comes before the reply is checked, so failed calls are recorded too. If the tenant changed
  // during the call, this returns session_required and the answer is not delivered to the new
  // session.
  VX_CHECK(audit_after_call(*holder, ctx.tenant_id, entry, normalize_task_type(input.task_type)));
  VX_CHECK(reply);
  return ChatTurn{reply_of(std::move(*reply), provider, duration), stopped};
}

// Without a stream nothing sets the stopped flag, so dropping it loses nothing.
Result<ChatReply> cloud_chat(const MindroChatInput& input, const MindroSettings& settings,
                             const std::shared_ptr<TenantContextHolder>& holder, const TenantContext& ctx,
                             const std::optional<std::string>& model_override) {
  VX_TRY(auto turn, cloud_chat_turn(input, settings, holder, ctx, model_override, nullptr));
  return std::move(turn.reply);
}

// N0 is refused before the input is even validated, N2 goes to the cloud path with no model
// override, and any other level is served locally.
Result<ChatTurn> chat_turn(const MindroChatInput& input, const MindroSettings& settings,
                           const std::shared_ptr<TenantContextHolder>& holder, const TenantContext& ctx,
                           const StreamSink* stream) {
  if (settings.level == AiLevel::N0) return std::unexpected(level_n0_refusal());
  if (settings.level == AiLevel::N2) return cloud_chat_turn(input, settings, holder, ctx, std::nullopt, stream);

  // The local path uses no key and writes no audit row here; each failure returns directly.
  VX_CHECK(validate_chat_request(input));
  VX_TRY(auto cfg, resolve_local_config(settings));
  const Json body = local_chat_body(cfg.model, input);
  VX_CHECK(check_request_size(body));
  const auto start = Clock::now();
  // Both branches below use the address this check returns, not the configured text.
  VX_TRY(auto base, validate_local_base_url(cfg.base_url));
  bool stopped = false;
  JsonAnswer answer;
  if (stream != nullptr) {
    VX_TRY(auto client, local_http_client(300));
    VX_TRY(auto streamed, stream_local_chat(client, base, cfg.model, body, *stream));
    stopped = streamed.stopped;
    answer = std::move(streamed.answer);
  } else {
    VX_TRY(auto whole, local_chat_exchange(base, cfg.model, body));
    answer = std::move(whole);
  }
  VX_TRY(auto reply, parse_ollama_chat(answer.value, cfg.model, input.messages.size()));
  return ChatTurn{reply_of(std::move(reply), "ollama", elapsed_ms(start)), stopped};
}

// The context taken here is the one the cloud path later compares the session with, so a switch
// made while the call runs is noticed.
Result<ChatReply> chat_command(const MindroChatInput& input, const std::shared_ptr<TenantContextHolder>& holder) {
  VX_TRY_AS(auto ctx, holder->current(), from_app<MindroError>);
  VX_TRY(auto settings, settings_step(ctx));
  VX_TRY(auto turn, chat_turn(input, settings, holder, ctx, nullptr));
  return std::move(turn.reply);
}

}  // namespace vx::mindro
