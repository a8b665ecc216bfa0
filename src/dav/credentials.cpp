#include "dav/credentials.hpp"

#include <string.h>

#include "platform/credential_store.hpp"

namespace vx::dav {

namespace {

DavError keyring(const platform::CredentialError& e) {
  if (e.is_no_entry()) return DavError::of(DavError::Kind::Keyring, "mot de passe introuvable dans le trousseau");
  return DavError::of(DavError::Kind::Keyring, "trousseau indisponible : " + e.message);
}

}  // namespace

DavResult<void> store_password(std::string_view account_id, std::string_view password) {
  auto entry = platform::credential_store()->open(kCredentialService, account_id);
  if (!entry) return std::unexpected(keyring(entry.error()));
  auto stored = (*entry)->store(password);
  if (!stored) return std::unexpected(keyring(stored.error()));
  return {};
}

DavResult<Secret> read_password(std::string_view account_id) {
  auto entry = platform::credential_store()->open(kCredentialService, account_id);
  if (!entry) return std::unexpected(keyring(entry.error()));
  auto secret = (*entry)->read();
  if (!secret) return std::unexpected(keyring(secret.error()));
  Secret out(*secret);
  explicit_bzero(secret->data(), secret->size());
  return out;
}

DavResult<void> forget_password(std::string_view account_id) {
  auto entry = platform::credential_store()->open(kCredentialService, account_id);
  if (!entry) return std::unexpected(keyring(entry.error()));
  auto removed = (*entry)->remove();
  if (!removed && !removed.error().is_no_entry()) return std::unexpected(keyring(removed.error()));
  return {};
}

}  // namespace vx::dav
