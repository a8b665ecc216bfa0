/*
 * Runs one-shot writing tasks (summarize, rewrite, translate, free prompt) against a local or a
 * cloud model. run_task reads the settings, picks the model and has build_task_prompt check and
 * word the input. Below level N2 the prompt goes to the local server; otherwise an
 * OpenAI-compatible provider is reached through cloud_chat, and Anthropic and OpenRouter through
 * direct_task_call. The direct path writes its audit entry after the call, before the result is
 * returned.
 */
#include "mindro/commands/tasks.hpp"

#include <fmt/format.h>

#include <chrono>

#include "base/text.hpp"
#include "base/try.hpp"
#include "db/store_kit.hpp"
#include "mindro/chat/chat.hpp"
#include "mindro/chat/formats.hpp"
#include "mindro/chat_client/chat_client.hpp"
#include "mindro/chat_client/endpoints.hpp"
#include "mindro/errors.hpp"
#include "mindro/ollama/ollama.hpp"

namespace vx::mindro {

namespace {

using Clock = std::chrono::steady_clock;

MindroError cloud(std::string m) { return {MindroError::Kind::CloudProvider, std::move(m)}; }

// Measured on the steady clock, so a change of the system time cannot make a duration negative.
// The casts to unsigned in run_task rely on that.
std::int64_t elapsed_ms(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Reads a token count that may be absent or malformed. A missing value, -1, 12.5 or "12" gives
// none, so odd usage data does not fail an otherwise good answer.
std::optional<std::int64_t> non_negative(const Json* v) {
  if (v == nullptr) return std::nullopt;
  if (v->is_number_unsigned()) {
    auto u = v->get<std::uint64_t>();
    // A larger unsigned value would turn negative in the signed result, so it is dropped.
    if (u <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(u);
    return std::nullopt;
  }
  if (v->is_number_integer() && v->get<std::int64_t>() >= 0) return v->get<std::int64_t>();
  return std::nullopt;
}

// Makes absent and blank the same, so callers can fall back with a single test.
std::optional<std::string> trimmed_nonblank(const std::optional<std::string>& s) {
  if (!s) return std::nullopt;
  std::string t = vx::trimmed(*s);
  if (t.empty()) return std::nullopt;
  return t;
}

}  // namespace

// Indexed by the enum's numeric value, so the texts must stand in the order of TaskKind.
std::string_view task_name(TaskKind kind) { return EnumTexts<TaskKind>::texts[static_cast<std::size_t>(kind)]; }

// Validates the input and builds the optional system text and the user prompt. It makes no call,
// so empty or overlong text is refused before anything is sent.
Result<TaskPrompt> build_task_prompt(const MindroTaskInput& input) {
  const std::string text = vx::trimmed(input.input);
  if (text.empty()) return std::unexpected(MindroError::invalid_input("texte d'entrée vide"));
  // Counts Unicode scalars of the trimmed text, not bytes: "été" is 3 here although it takes 5
  // bytes in UTF-8.
  const std::size_t chars = vx::count_scalars(text);
  if (chars > kTaskInputMaxChars) {
    return std::unexpected(
        MindroError::invalid_input(fmt::format("texte trop long ({} caractères, max {})", chars, kTaskInputMaxChars)));
  }
  switch (input.task) {
    case TaskKind::Summarize:
      return TaskPrompt{
          "Tu es un assistant d'écriture précis et sobre. Réponds dans la langue du texte fourni. Pas de "
          "préambule, pas de conclusion hors sujet.",
          fmt::format("Résume le texte suivant en 3 à 5 points essentiels (liste à puces) :\n\n{}", text)};
    case TaskKind::Rewrite: {
      const std::string tone = trimmed_nonblank(input.tone).value_or("plus clair");
      return TaskPrompt{
          "Tu es un assistant d'écriture précis et sobre. Réponds uniquement avec le texte réécrit, sans "
          "commentaire.",
          fmt::format("Réécris le texte suivant dans un style {} :\n\n{}", tone, text)};
    }
    case TaskKind::Translate: {
      std::string lang = trimmed_nonblank(input.target_lang).value_or("fr");
      // Only these two exact codes are turned into French language names. Another value, such as
      // "espagnol", goes into the prompt as given.
      if (lang == "fr") lang = "français";
      else if (lang == "en") lang = "anglais";
      return TaskPrompt{"Tu es un traducteur professionnel. Réponds uniquement avec la traduction, sans commentaire.",
                        fmt::format("Traduis le texte suivant en {} :\n\n{}", lang, text)};
    }
    case TaskKind::Free: return TaskPrompt{std::nullopt, text};
  }
  // Reached only by a value outside the cases above, which is then handled like Free.
  return TaskPrompt{std::nullopt, text};
}

// Anthropic's format takes the system text as a top-level field and requires max_tokens. A blank
// system text is left out instead of being sent empty.
Json anthropic_task_body(std::string_view model, const std::optional<std::string>& system, std::string_view prompt) {
  Json body = Json::object();
  body["model"] = vx::trimmed(model);
  body["max_tokens"] = kTaskMaxTokens;
  body["messages"] = Json::array({Json{{"role", "user"}, {"content", std::string(prompt)}}});
  if (auto s = trimmed_nonblank(system)) body["system"] = *s;
  return body;
}

Json openrouter_task_body(std::string_view model, const std::optional<std::string>& system, std::string_view prompt) {
  Json body = Json::object();
  body["model"] = vx::trimmed(model);
  Json messages = Json::array();
  // Here the system text is a message of its own and has to come before the user's.
  if (auto s = trimmed_nonblank(system)) messages.push_back(Json{{"role", "system"}, {"content", *s}});
  messages.push_back(Json{{"role", "user"}, {"content", std::string(prompt)}});
  body["messages"] = std::move(messages);
  return body;
}

// Joins the text blocks in order with nothing between them: "Bon" and "jour" give "Bonjour". Other
// block types and malformed entries are skipped, so a result can be empty and callers test for
// that.
std::string concat_text_blocks(const std::vector<Json>& blocks) {
  std::string out;
  for (const auto& b : blocks) {
    if (!b.is_object()) continue;
    auto t = b.find("type");
    auto x = b.find("text");
    if (t != b.end() && t->is_string() && t->get_ref<const std::string&>() == "text" && x != b.end() &&
        x->is_string()) {
      out += x->get_ref<const std::string&>();
    }
  }
  return out;
}

// Reads the answer by provider format; whatever is not OpenRouter is read as Anthropic.
// OpenAI-compatible answers do not come here, since run_task sends them through cloud_chat.
Result<TaskOutcome> extract_task_text(CloudProviderKind provider, const Json& answer) {
  if (provider == CloudProviderKind::OpenRouter) {
    const Json* c = json_at_path(answer, {"choices", "0", "message", "content"});
    if (c == nullptr || !c->is_string() || c->get_ref<const std::string&>().empty()) {
      return std::unexpected(cloud("réponse OpenRouter sans `choices[0].message.content`"));
    }
    return TaskOutcome{c->get<std::string>(), non_negative(json_at_path(answer, {"usage", "prompt_tokens"})),
                       non_negative(json_at_path(answer, {"usage", "completion_tokens"}))};
  }
  if (answer.is_object()) {
    auto sr = answer.find("stop_reason");
    // Tested before the content, so text that comes with a refusal is not returned as an answer.
    if (sr != answer.end() && sr->is_string() && sr->get_ref<const std::string&>() == "refusal") {
      return std::unexpected(cloud("Le modèle a décliné cette demande (refus)."));
    }
    auto content = answer.find("content");
    if (content != answer.end() && content->is_array()) {
      std::string text = concat_text_blocks(content->get<std::vector<Json>>());
      if (text.empty()) return std::unexpected(cloud("réponse Anthropic sans bloc texte"));
      return TaskOutcome{std::move(text), non_negative(json_at_path(answer, {"usage", "input_tokens"})),
                         non_negative(json_at_path(answer, {"usage", "output_tokens"}))};
    }
  }
  return std::unexpected(cloud("réponse Anthropic sans `content`"));
}

namespace {

// The direct Anthropic and OpenRouter call: the exchange and the reading of its answer.
Result<TaskOutcome> direct_task_call(CloudProviderKind provider, const SecretString& key, const std::string& model,
                                     const TaskPrompt& tp) {
  VX_TRY(auto client, task_http_client());
  HttpRequest req;
  req.method = "POST";
  Json body;
  // The two providers differ in address, authentication header and body shape; the exchange below
  // is common to both.
  if (provider == CloudProviderKind::Anthropic) {
    req.url = anthropic_base_url() + "/v1/messages";
    std::string line = "x-api-key: ";
    line += key.view();
    req.headers.emplace_back(line);
    req.headers.emplace_back(fmt::format("anthropic-version: {}", "2023-06-01"));
    body = anthropic_task_body(model, tp.system, tp.prompt);
  } else {
    req.url = openrouter_base_url() + "/v1/chat/completions";
    std::string line = "authorization: Bearer ";
    line += key.view();
    req.headers.emplace_back(line);
    req.headers.emplace_back(fmt::format("http-referer: {}", openrouter_referer()));
    req.headers.emplace_back(fmt::format("x-title: {}", kOpenRouterTitle));
    body = openrouter_task_body(model, tp.system, tp.prompt);
  }
  // Sets the size limit for a successful answer, the same one that is given to read_answer_body
  // below.
  req.success_cap = kTaskAnswerCap;
  VX_TRY(auto sent, send_json(client, std::move(req), body, network_error_text));
  const HttpAnswer& a = sent;
  if (a.status < 200 || a.status > 299) {
    // An error body that was cut off or failed to arrive is replaced by empty text, leaving the
    // status to explain the failure. The rest passes through mask_key, in case the server echoes
    // the key.
    const std::string text = a.overflow || a.body_failure ? std::string() : utf8_lossy(a.body);
    return std::unexpected(status_error_text(a.status, mask_key(text, &key)));
  }
  auto text = read_answer_body(a, kTaskAnswerCap);
  if (!text) return std::unexpected(cloud("Provider unavailable: " + text.error().message));
  // Measured in bytes on the text itself, before any time is spent on parsing it.
  if (text->size() > kTaskAnswerCap) {
    return std::unexpected(
        cloud(fmt::format("réponse cloud trop longue ({} octets, max {})", text->size(), kTaskAnswerCap)));
  }
  auto parsed = parse_json(*text);
  if (!parsed)
    return std::unexpected(cloud(fmt::format("réponse cloud illisible (JSON) : {}", parsed.error().message)));
  return extract_task_text(provider, *parsed);
}

}  // namespace

// The context taken first decides the tenant for the whole run. The settings and the audit entry
// are tied to it, and the key is read only after a check that it is still current.
Result<TaskReply> run_task(const MindroTaskInput& input, const std::shared_ptr<TenantContextHolder>& holder) {
  VX_TRY_AS(auto ctx, holder->current(), from_app<MindroError>);
  VX_TRY(auto settings, settings_step(ctx));
  // A blank override counts as none, so the configured model is used.
  auto chosen = [&](const std::string& configured) {
    auto o = trimmed_nonblank(input.model_override);
    return o ? *o : configured;
  };

  // Any level other than N2 stays on the local server: no key is read and no audit entry is
  // written in this branch.
  if (settings.level != AiLevel::N2) {
    VX_TRY(auto cfg, resolve_local_config(settings));
    const std::string model = chosen(cfg.model);
    VX_TRY(auto tp, build_task_prompt(input));
    // Started once the prompt is ready, so the reported time covers the address check and the
    // generation.
    const auto start = Clock::now();
    VX_TRY(auto base, validate_local_base_url(cfg.base_url));
    VX_TRY(auto output, local_generate(base, model, tp.system, tp.prompt));
    return TaskReply{std::move(output), model, static_cast<std::uint64_t>(elapsed_ms(start))};
  }

  VX_TRY(auto cfg, resolve_cloud_config(settings));
  const std::string model = chosen(cfg.model);
  VX_TRY(auto tp, build_task_prompt(input));
  const std::string name(task_name(input.task));

  // This provider reuses the chat path, with the task turned into a chat of one user message. The
  // branch returns before the audit step below, and hands the task name over in task_type.
  if (cfg.provider == CloudProviderKind::OpenAiCompatible) {
    MindroChatInput chat;
    chat.system = tp.system;
    chat.messages.push_back(ChatMessage{"user", {Json{{"type", "text"}, {"text", tp.prompt}}}});
    chat.tools = std::vector<ToolDef>{};
    chat.task_type = name;
    VX_TRY(auto reply, cloud_chat(chat, settings, holder, ctx, model));
    // Blocks that are not text are dropped and the rest trimmed, so a reply of only spaces counts
    // as empty.
    std::string output = vx::trimmed(concat_text_blocks(reply.content));
    if (output.empty()) return std::unexpected(cloud("réponse du fournisseur sans texte"));
    return TaskReply{std::move(output), reply.model, reply.duration_ms};
  }

  // The session may have changed since the settings were read. A mismatch ends the run here,
  // before a key is read or text is sent.
  VX_TRY(auto current, same_tenant(*holder, ctx.tenant_id));
  VX_TRY(SecretString key, read_key_step(current.tenant_hex(), provider_id(cfg.provider)));
  const auto start = Clock::now();
  // Counts the system text and the prompt in bytes, not the JSON around them: 100 and 250 give
  // 350.
  const std::int64_t request_bytes = static_cast<std::int64_t>((tp.system ? tp.system->size() : 0) + tp.prompt.size());
  // Not checked yet: a failed call must reach the audit log as well, with its error kind.
  auto outcome = direct_task_call(cfg.provider, key, model, tp);
  const std::int64_t duration = elapsed_ms(start);
  AuditEntry entry;
  entry.provider = std::string(provider_id(cfg.provider));
  entry.model = model;
  entry.ok = outcome.has_value();
  entry.request_bytes = request_bytes;
  entry.duration_ms = duration;
  if (outcome) {
    // The size of the extracted text before trimming, not of the whole HTTP answer.
    entry.response_bytes = static_cast<std::int64_t>(outcome->text.size());
    entry.tokens_in = outcome->tokens_in;
    entry.tokens_out = outcome->tokens_out;
  } else {
    entry.error_kind = error_kind_of(outcome.error());
  }
  // Has to come before the check of outcome, which would return early and leave failed calls
  // unrecorded. If the audit step itself fails, its error is returned, even when the model
  // answered.
  VX_CHECK(audit_after_call(*holder, ctx.tenant_id, entry, name));
  VX_CHECK(outcome);
  return TaskReply{vx::trimmed(outcome->text), model, static_cast<std::uint64_t>(duration)};
}

}  // namespace vx::mindro
