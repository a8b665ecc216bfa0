/*
 * Keeps provider keys and the host binding as separate entries of the credential store. Each
 * operation opens its entry through key_entry, then reads, stores or removes it. A missing entry
 * is told apart from a store failure: reading a key turns it into ApiKeyMissing, the other reads
 * into a plain absence, and removal into success.
 */
#include "mindro/commands/keys.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/try.hpp"
#include "base/url.hpp"
#include "mindro/errors.hpp"

namespace vx::mindro {

namespace {

MindroError keyring(std::string m) { return {MindroError::Kind::Keyring, std::move(m)}; }

}  // namespace

Result<CloudProviderKind> parse_cloud_provider(std::string_view text) {
  const std::string p = ascii_lower(vx::trim_white_space(text));
  // Compared with provider_id, the same text that names the stored entry, so " OpenRouter " is
  // accepted as "openrouter" but "open router" is not.
  for (auto k : {CloudProviderKind::Anthropic, CloudProviderKind::OpenRouter, CloudProviderKind::OpenAiCompatible}) {
    if (p == provider_id(k)) return k;
  }
  return std::unexpected(MindroError::invalid_input(
      fmt::format("fournisseur cloud inconnu : « {} » (attendu : anthropic | openrouter | openai_compatible)", p)));
}

Result<std::unique_ptr<platform::CredentialEntry>> key_entry(platform::CredentialStore& store,
                                                             std::string_view tenant_hex, std::string_view name) {
  // For tenant "a1b2" the key is "a1b2:openai_compatible" and its binding
  // "a1b2:openai_compatible:host", so the two never share an entry. Changing this format would
  // leave keys already stored out of reach.
  auto e = store.open(kKeyService, fmt::format("{}:{}", tenant_hex, name));
  if (!e) return std::unexpected(keyring(e.error().message));
  return std::move(*e);
}

// The provider text is used as the entry name without parsing, so it must be an id in the form
// provider_id gives.
Result<SecretString> read_api_key(platform::CredentialStore& store, std::string_view tenant_hex,
                                  std::string_view provider) {
  VX_TRY(auto e, key_entry(store, tenant_hex, provider));
  auto v = e->read();
  if (!v) {
    if (v.error().is_no_entry()) {
      return std::unexpected(MindroError{
          MindroError::Kind::ApiKeyMissing,
          fmt::format("Aucune clé API enregistrée pour « {} ». Saisissez votre clé dans MINDRO → N2 (elle est stockée "
                      "dans le trousseau de votre OS).",
                      provider)});
    }
    return std::unexpected(keyring(v.error().message));
  }
  return SecretString(*v);  // wipes the read copy
}

Result<void> write_host_binding(platform::CredentialStore& store, std::string_view tenant_hex,
                                const std::optional<std::string>& origin) {
  VX_TRY(auto e, key_entry(store, tenant_hex, kBindingName));
  if (origin) {
    if (auto r = e->store(*origin); !r) return std::unexpected(keyring(r.error().message));
    return {};
  }
  // Removing a binding that does not exist is a success, which lets callers clear it without
  // looking first.
  if (auto r = e->remove(); !r && !r.error().is_no_entry()) return std::unexpected(keyring(r.error().message));
  return {};
}

Result<std::optional<std::string>> read_host_binding(platform::CredentialStore& store, std::string_view tenant_hex) {
  VX_TRY(auto e, key_entry(store, tenant_hex, kBindingName));
  auto v = e->read();
  if (!v) {
    if (v.error().is_no_entry()) return std::optional<std::string>{};
    return std::unexpected(keyring(v.error().message));
  }
  return std::optional<std::string>(std::move(*v));
}

std::string host_binding_of(std::string_view url) {
  auto u = parse_url(url);
  if (!u) return "";
  return u->origin();
}

Result<void> store_api_key(platform::CredentialStore& store, std::string_view tenant_hex, CloudProviderKind provider,
                           std::string_view key) {
  // Trimmed before the check below, so a line break pasted after the key is dropped, while one
  // inside it is refused.
  SecretString trimmed(vx::trim_white_space(key));
  if (trimmed.empty()) return std::unexpected(MindroError::invalid_input("clé API vide"));
  // The key goes out as a request header: a line break in it would start a header of its own.
  for (char c : trimmed.view()) {
    // char may be signed, and a byte such as 0xC3 would then be negative and pass for a control
    // character. As unsigned it is 195 and is accepted.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      return std::unexpected(MindroError::invalid_input("clé API invalide : elle contient un caractère de contrôle"));
    }
  }
  auto e = key_entry(store, tenant_hex, provider_id(provider));
  VX_CHECK(e);
  if (auto r = (*e)->store(trimmed.view()); !r) return std::unexpected(keyring(r.error().message));
  return {};
}

// Finds out by reading the entry, so a locked or failing store is an error and not a false.
Result<bool> has_api_key(platform::CredentialStore& store, std::string_view tenant_hex, CloudProviderKind provider) {
  VX_TRY(auto e, key_entry(store, tenant_hex, provider_id(provider)));
  auto v = e->read();
  if (v) {
    SecretString drop(*v);  // released at once, wiped
    return true;
  }
  if (v.error().is_no_entry()) return false;
  return std::unexpected(keyring(v.error().message));
}

Result<void> delete_api_key(platform::CredentialStore& store, std::string_view tenant_hex, CloudProviderKind provider) {
  VX_TRY(auto e, key_entry(store, tenant_hex, provider_id(provider)));
  if (auto r = e->remove(); !r && !r.error().is_no_entry()) return std::unexpected(keyring(r.error().message));
  // The binding goes with its key. If this step fails the whole deletion can be repeated, because
  // the key already gone counts as removed.
  if (provider == CloudProviderKind::OpenAiCompatible) return write_host_binding(store, tenant_hex, std::nullopt);
  return {};
}

}  // namespace vx::mindro
