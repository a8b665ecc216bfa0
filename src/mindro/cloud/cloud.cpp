/*
 * Turns the assistant's stored settings into a cloud configuration that has passed its checks, and
 * measures request bodies against the size limit. The resolver rejects levels without an online
 * service, parses the provider JSON, selects one provider and, for the OpenAI-compatible kind,
 * validates the base address. The host classification decides there whether plain http is
 * acceptable. Nothing here touches the network or keeps state, and refusals come back as errors
 * with French text.
 */
#include "mindro/cloud/cloud.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/url.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

bool private_ipv4(std::uint32_t a) {
  const unsigned first = a >> 24, second = (a >> 16) & 255;
  return first == 10 || first == 127 || (first == 172 && second >= 16 && second <= 31) ||
         (first == 192 && second == 168) || (first == 169 && second == 254);
}

std::string strip_trailing_slashes(std::string s) {
  while (!s.empty() && s.back() == '/') s.pop_back();
  return s;
}

}  // namespace

std::string_view provider_id(CloudProviderKind kind) {
  // The enumerator's value is the index, so the texts must stay in enumerator order. The same
  // texts serve as keys in the provider JSON.
  return EnumTexts<CloudProviderKind>::texts[static_cast<std::size_t>(kind)];
}

MindroError level_n0_refusal() {
  return {MindroError::Kind::LevelNotAvailable,
          "L'assistant IA n'est pas activé. Ouvrez « Assistant IA » (barre de gauche) pour choisir une IA installée "
          "sur cet ordinateur ou un service en ligne."};
}

std::optional<std::uint32_t> dotted_ipv4(std::string_view s) {
  std::uint32_t out = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t start = i;
    unsigned v = 0;
    // Stopping at three digits keeps v at 999 or less; a fourth digit then fails the dot check or
    // the final length check.
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && i - start < 3)
      v = v * 10 + static_cast<unsigned>(s[i++] - '0');
    if (i == start || v > 255 || (i - start > 1 && s[start] == '0')) return std::nullopt;
    out = (out << 8) | v;
    ++parts;
    if (parts < 4) {
      if (i >= s.size() || s[i] != '.') return std::nullopt;
      ++i;
    }
  }
  if (i != s.size()) return std::nullopt;
  return out;
}

// Judges the text alone, without a DNS lookup: apart from "localhost", a name such as "nas.lan" is
// not local even if it resolves to a private address.
bool is_local_or_private_host(std::string_view host) {
  std::string_view h = vx::trim_white_space(host);
  while (!h.empty() && h.front() == '[') h.remove_prefix(1);
  while (!h.empty() && h.back() == ']') h.remove_suffix(1);
  if (equal_ignoring_ascii_case(h, "localhost")) return true;
  if (auto v4 = dotted_ipv4(h)) return private_ipv4(*v4);
  if (h.find(':') == std::string_view::npos) return false;
  auto v6 = parse_ipv6_address(h);
  if (!v6) return false;
  const auto& a = *v6;
  bool loopback = a[7] == 1;
  for (int i = 0; i < 7; ++i) loopback = loopback && a[static_cast<std::size_t>(i)] == 0;
  if (loopback) return true;
  if ((a[0] & 0xfe00) == 0xfc00) return true;  // fc00::/7
  if ((a[0] & 0xffc0) == 0xfe80) return true;  // fe80::/10
  bool mapped = a[5] == 0xffff;
  for (int i = 0; i < 5; ++i) mapped = mapped && a[static_cast<std::size_t>(i)] == 0;
  if (mapped) return private_ipv4((static_cast<std::uint32_t>(a[6]) << 16) | a[7]);
  return false;
}

// A missing entry, a wrong type and blank text all give nullopt, so callers handle one case of
// "not set".
std::optional<std::string> provider_text(const Json& providers, std::string_view key, std::string_view member) {
  if (!providers.is_object()) return std::nullopt;
  auto it = providers.find(key);
  if (it == providers.end() || !it->is_object()) return std::nullopt;
  auto m = it->find(member);
  if (m == it->end() || !m->is_string()) return std::nullopt;
  std::string t = vx::trimmed(m->get_ref<const std::string&>());
  if (t.empty()) return std::nullopt;
  return t;
}

bool uses_no_key(const Json& providers) {
  if (!providers.is_object()) return false;
  auto entry = providers.find("openai_compatible");
  if (entry == providers.end() || !entry->is_object()) return false;
  auto flag = entry->find("no_key");
  // Only a JSON true counts; the string "true" or the number 1 leaves the key required.
  return flag != entry->end() && flag->is_boolean() && flag->get<bool>();
}

Result<CloudConfig> resolve_cloud_config(const MindroSettings& settings) {
  if (settings.level == AiLevel::N0) return std::unexpected(level_n0_refusal());
  if (settings.level == AiLevel::N1) {
    return std::unexpected(MindroError{MindroError::Kind::LevelNotAvailable,
                                       "L'assistant utilise une IA installée sur cet ordinateur ; pour un service "
                                       "en ligne, choisissez-le dans « Assistant IA »."});
  }
  if (!settings.providers_json) {
    return std::unexpected(MindroError::invalid_input(
        "Aucun service en ligne n'est choisi : ouvrez « Assistant IA » pour en choisir un."));
  }
  auto parsed = parse_json(*settings.providers_json);
  if (!parsed) return std::unexpected(MindroError::invalid_input("configuration N2 illisible"));
  const Json& p = *parsed;
  std::optional<CloudProviderKind> kind;
  if (p.is_object()) {
    // The list order is the precedence: with both "anthropic" and "openai_compatible" present,
    // Anthropic wins. The key's presence is enough, even if its value is not an object.
    for (auto k : {CloudProviderKind::Anthropic, CloudProviderKind::OpenRouter, CloudProviderKind::OpenAiCompatible}) {
      if (p.contains(provider_id(k))) {
        kind = k;
        break;
      }
    }
  }
  if (!kind) {
    return std::unexpected(
        MindroError::invalid_input("aucun fournisseur cloud configuré (anthropic | openrouter | openai_compatible)."));
  }
  CloudConfig cfg;
  cfg.provider = *kind;
  auto model = provider_text(p, provider_id(*kind), "model");
  // The two fixed services have a default model and return at once, leaving the address fields as
  // CloudConfig initialises them. Only the compatible kind goes on to the address checks.
  switch (*kind) {
    case CloudProviderKind::Anthropic: cfg.model = model.value_or(std::string(kDefaultAnthropicModel)); return cfg;
    case CloudProviderKind::OpenRouter: cfg.model = model.value_or(std::string(kDefaultOpenRouterModel)); return cfg;
    case CloudProviderKind::OpenAiCompatible: break;
  }
  if (!model) {
    return std::unexpected(MindroError::invalid_input(
        "Modèle obligatoire pour un fournisseur compatible OpenAI (ex. mistral-large-latest). Saisissez-le dans "
        "MINDRO → N2."));
  }
  cfg.model = *model;
  // Stripping comes before the empty test, so a value made only of slashes is reported as empty.
  std::string base = strip_trailing_slashes(provider_text(p, "openai_compatible", "base_url").value_or(""));
  if (base.empty()) {
    return std::unexpected(
        MindroError::invalid_input("URL de base du fournisseur vide (ex. https://api.mistral.ai/v1)"));
  }
  auto url = parse_url(base);
  // URL readers disagree on whether a backslash ends the host, so the host checked below might not
  // be the one contacted.
  if (!url || authority_holds_backslash(base)) {
    return std::unexpected(MindroError::invalid_input("URL de base du fournisseur invalide"));
  }
  if (!url->username.empty() || !url->password.empty()) {
    return std::unexpected(MindroError::invalid_input(
        "L'URL de base ne doit pas contenir d'identifiants : la clé se saisit dans le champ « Clé API » (trousseau "
        "de l'OS)."));
  }
  // A path appended after "?" or "#" would become part of the query or fragment.
  if (url->query || url->fragment) {
    return std::unexpected(
        MindroError::invalid_input("L'URL de base ne doit contenir ni paramètres (?…) ni fragment (#…)"));
  }
  if (!url->host || url->host->empty()) {
    return std::unexpected(MindroError::invalid_input("URL de base du fournisseur sans hôte"));
  }
  // Computed for https as well, because the result is also stored in the configuration.
  const bool local = is_local_or_private_host(*url->host);
  if (url->scheme == "http") {
    if (!local) {
      return std::unexpected(MindroError::invalid_input(fmt::format(
          "URL refusée : « {} » n'est pas un hôte local, https est obligatoire (http n'est accepté que pour un "
          "serveur local ou sur votre réseau privé).",
          *url->host)));
    }
  } else if (url->scheme != "https") {
    return std::unexpected(MindroError::invalid_input("URL de base invalide (attendu https://…)"));
  }
  cfg.base_url = base;
  cfg.base_url_is_local = local;
  cfg.no_key = uses_no_key(p);
  return cfg;
}

// Counts bytes of the same compact JSON that send_json writes, so the figure matches the body
// sent. A body of exactly kRequestMaxBytes passes.
Result<std::size_t> check_request_size(const Json& body) {
  std::size_t size = write_json(body).size();
  if (size > kRequestMaxBytes) {
    return std::unexpected(MindroError::invalid_input(
        fmt::format("conversation trop volumineuse ({} octets, max {})", size, kRequestMaxBytes)));
  }
  return size;
}

}  // namespace vx::mindro
