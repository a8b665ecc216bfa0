/*
 * Picks the local model server the settings allow, vets its address, and turns two of its HTTP
 * endpoints into plain results. An address goes from the settings through validate_local_base_url,
 * and the text that returns is the base the request functions put their paths on. Those functions
 * do not check the host again, so the validation has to come first. Refusals by status and answers
 * of an unexpected shape come back as ProviderUnavailable errors with a French message.
 */
#include "mindro/ollama/ollama.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/try.hpp"
#include "base/url.hpp"
#include "mindro/cloud/cloud.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

MindroError unavailable(std::string m) { return {MindroError::Kind::ProviderUnavailable, std::move(m)}; }

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

// Starts from the defaults and lets the stored settings replace the address and the model
// separately. The address is returned as stored, so it still has to pass validate_local_base_url
// before a request.
Result<LocalConfig> resolve_local_config(const MindroSettings& settings) {
  if (settings.level == AiLevel::N0) return std::unexpected(level_n0_refusal());
  if (settings.level == AiLevel::N2) {
    return std::unexpected(MindroError{MindroError::Kind::LevelNotAvailable,
                                       "Cette fonction demande une IA installée sur cet ordinateur : choisissez-la "
                                       "dans « Assistant IA »."});
  }
  LocalConfig cfg{std::string(kDefaultOllamaBaseUrl), std::string(kDefaultOllamaModel)};
  if (settings.providers_json) {
    // Settings text that does not parse is no error here: the defaults stay in place.
    if (auto p = parse_json(*settings.providers_json)) {
      if (auto b = provider_text(*p, "ollama", "base_url")) cfg.base_url = *b;
      if (auto m = provider_text(*p, "ollama", "model")) cfg.model = *m;
    }
  }
  return cfg;
}

Result<std::string> validate_local_base_url(std::string_view base_url) {
  std::string base = strip_trailing_slashes(vx::trimmed(base_url));
  if (base.empty()) return std::unexpected(MindroError::invalid_input("URL Ollama vide"));
  if (!base.starts_with("http://") && !base.starts_with("https://")) {
    return std::unexpected(MindroError::invalid_input("URL Ollama invalide (attendu http(s)://…)"));
  }
  auto url = parse_url(base);
  // A backslash in the authority is refused even when the parse succeeds, because URL readers
  // differ on where the host then ends, and the host checked must be the host contacted.
  if (!url || authority_holds_backslash(base))
    return std::unexpected(MindroError::invalid_input("URL Ollama invalide"));
  if (!url->host || url->host->empty()) return std::unexpected(MindroError::invalid_input("URL Ollama sans hôte"));
  if (!is_local_or_private_host(*url->host)) {
    return std::unexpected(MindroError::invalid_input(fmt::format(
        "Hôte Ollama refusé : « {} ». Le niveau N1 (local) n'autorise qu'un serveur local ou sur votre réseau privé "
        "— vos données ne partent jamais sur Internet.",
        *url->host)));
  }
  return base;
}

// Unlike resolve_local_config, this looks at no level and hands back a stored empty text as it is,
// which validate_local_base_url then refuses instead of quietly using the default.
std::string stored_local_base_url(const MindroSettings& settings) {
  if (settings.providers_json) {
    if (auto p = parse_json(*settings.providers_json); p && p->is_object()) {
      auto o = p->find("ollama");
      if (o != p->end() && o->is_object()) {
        auto b = o->find("base_url");
        if (b != o->end() && b->is_string()) return b->get<std::string>();
      }
    }
  }
  return std::string(kDefaultOllamaBaseUrl);
}

Result<std::vector<std::string>> list_local_models(const HttpClient& client, std::string_view base) {
  HttpRequest req;
  req.method = "GET";
  req.url = std::string(base) + "/api/tags";
  req.success_cap = kTagsAnswerCap;
  // The message for a refused status is built from the status alone.
  req.error_cap = 0;  // the body of a refusal is not read
  VX_TRY(auto sent, client.send(std::move(req)));
  // Two layers of failure: VX_TRY has already returned the outer one, and this inner one is a
  // transport failure, worded for the server at `base`.
  if (!sent) return std::unexpected(local_server_error(base, sent.error()));
  const HttpAnswer& a = *sent;
  if (a.status < 200 || a.status > 299)
    return std::unexpected(unavailable(fmt::format("Ollama a répondu {} sur /api/tags", a.status)));
  VX_TRY(auto text, read_answer_body(a, kTagsAnswerCap));
  auto parsed = parse_json(text);
  if (!parsed)
    return std::unexpected(unavailable(fmt::format("réponse /api/tags invalide: {}", parsed.error().message)));
  if (!parsed->is_object()) {
    return std::unexpected(unavailable("réponse /api/tags invalide: invalid type: expected struct TagsResponse"));
  }
  std::vector<std::string> names;
  auto models = parsed->find("models");
  // A missing or null "models" means an empty list, while another non-array type is refused.
  if (models == parsed->end() || models->is_null()) return names;
  if (!models->is_array())
    return std::unexpected(unavailable("réponse /api/tags invalide: invalid type: expected a sequence"));
  // One malformed entry refuses the whole list, so a caller does not get a partial one.
  for (const auto& m : *models) {
    if (!m.is_object())
      return std::unexpected(unavailable("réponse /api/tags invalide: invalid type: expected struct TagModel"));
    auto n = m.find("name");
    if (n == m.end()) return std::unexpected(unavailable("réponse /api/tags invalide: missing field `name`"));
    if (!n->is_string())
      return std::unexpected(unavailable("réponse /api/tags invalide: invalid type: expected a string"));
    names.push_back(n->get<std::string>());
  }
  return names;
}

Result<std::string> local_generate_with(const HttpClient& client, std::string_view base, std::string_view model,
                                        const std::optional<std::string>& system, std::string_view prompt) {
  // The trimmed name is used both in the request and in the install command shown on a 404.
  const std::string name = vx::trimmed(model);
  Json body = Json::object();
  body["model"] = name;
  body["prompt"] = std::string(prompt);
  // Without a system text the key is left out altogether, not sent as null.
  if (system) body["system"] = *system;
  // Ollama streams by default, as a series of JSON objects; the code below parses the body as a
  // single one.
  body["stream"] = false;
  HttpRequest req;
  req.method = "POST";
  req.url = std::string(base) + "/api/generate";
  req.success_cap = kGenerateAnswerCap;
  VX_TRY(auto sent, send_json(client, std::move(req), body,
                              [&](const TransportFailure& failure) { return local_server_error(base, failure); }));
  const HttpAnswer& a = sent;
  // Tested before the general status check, which would otherwise hide the advice to install the
  // model.
  if (a.status == 404) {
    return std::unexpected(unavailable(
        fmt::format("Modèle « {} » introuvable côté Ollama. Installez-le : `ollama pull {}`.", name, name)));
  }
  if (a.status < 200 || a.status > 299) {
    // A body that overflowed or broke off is left out of the message; the status is still
    // reported. Otherwise at most 300 characters of it are quoted.
    std::string text = a.overflow || a.body_failure ? std::string() : utf8_lossy(a.body);
    return std::unexpected(unavailable(fmt::format("Ollama a répondu {} : {}", a.status, first_scalars(text, 300))));
  }
  auto text = read_answer_body(a, kGenerateAnswerCap);
  VX_CHECK(text);
  auto parsed = parse_json(*text);
  if (!parsed)
    return std::unexpected(unavailable(fmt::format("réponse /api/generate invalide: {}", parsed.error().message)));
  if (!parsed->is_object()) {
    return std::unexpected(
        unavailable("réponse /api/generate invalide: invalid type: expected struct GenerateResponse"));
  }
  std::string response;
  // An answer without "done", or with null, keeps this false and is refused below as incomplete.
  bool done = false;
  if (auto r = parsed->find("response"); r != parsed->end() && !r->is_null()) {
    if (!r->is_string())
      return std::unexpected(unavailable("réponse /api/generate invalide: invalid type: expected a string"));
    response = r->get<std::string>();
  }
  if (auto d = parsed->find("done"); d != parsed->end() && !d->is_null()) {
    if (!d->is_boolean())
      return std::unexpected(unavailable("réponse /api/generate invalide: invalid type: expected a boolean"));
    done = d->get<bool>();
  }
  if (!done) return std::unexpected(unavailable("réponse Ollama incomplète (done=false en mode non-stream)"));
  // The cap counts bytes before trimming, so surrounding white space counts too.
  if (response.size() > kTaskAnswerCap) {
    return std::unexpected(MindroError::internal(
        fmt::format("réponse Ollama trop longue ({} bytes, max {})", response.size(), kTaskAnswerCap)));
  }
  // An empty "response" with done=true is a success and gives an empty text.
  return vx::trimmed(response);
}

Result<std::string> local_generate(std::string_view base, std::string_view model,
                                   const std::optional<std::string>& system, std::string_view prompt) {
  // This client serves a single generation; local_generate_with takes one made by the caller.
  VX_TRY(auto client, local_http_client(180));
  return local_generate_with(client, base, model, system, prompt);
}

}  // namespace vx::mindro
