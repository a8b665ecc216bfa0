#pragma once
// Provider keys in the operating system's credential store: one entry per tenant and provider
// under the service "valtrix-mindro", plus the origin the OpenAI-compatible key is bound to.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "mindro/cloud/cloud.hpp"
#include "mindro/records.hpp"
#include "mindro/secret.hpp"
#include "platform/credential_store.hpp"

namespace vx::mindro {

inline constexpr std::string_view kKeyService = "valtrix-mindro";
inline constexpr std::string_view kBindingName = "openai_compatible:host";

// Trimmed, ASCII-lower-cased, then exactly one of the three ids.
Result<CloudProviderKind> parse_cloud_provider(std::string_view text);

// The entry "{tenant_hex}:{name}"; a store failure is Keyring with the store's text.
Result<std::unique_ptr<platform::CredentialEntry>> key_entry(platform::CredentialStore& store,
                                                             std::string_view tenant_hex, std::string_view name);

// The key of a provider, ApiKeyMissing when none is stored.
Result<SecretString> read_api_key(platform::CredentialStore& store, std::string_view tenant_hex,
                                  std::string_view provider);

// Stores the origin, or deletes the binding (a missing one counts as done) when there is none.
Result<void> write_host_binding(platform::CredentialStore& store, std::string_view tenant_hex,
                                const std::optional<std::string>& origin);
// The binding stored for the tenant, none when there is none.
Result<std::optional<std::string>> read_host_binding(platform::CredentialStore& store, std::string_view tenant_hex);

// The WHATWG origin serialization of a URL: "scheme://host[:port]", "null" for an opaque origin,
// the empty text when the URL does not parse.
std::string host_binding_of(std::string_view url);

Result<void> store_api_key(platform::CredentialStore& store, std::string_view tenant_hex, CloudProviderKind provider,
                           std::string_view key);
Result<bool> has_api_key(platform::CredentialStore& store, std::string_view tenant_hex, CloudProviderKind provider);
Result<void> delete_api_key(platform::CredentialStore& store, std::string_view tenant_hex, CloudProviderKind provider);

}  // namespace vx::mindro
