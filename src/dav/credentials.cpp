/*
 * Stores, reads and removes one password per account id in the platform's credential store. Each
 * function opens the entry afresh under the same service name, and whatever the store reports as a
 * failure goes through keyring, so callers meet a single error kind.
 */
#include "dav/credentials.hpp"

#include <string.h>

#include "base/try.hpp"
#include "platform/credential_store.hpp"

namespace vx::dav {

namespace {

DavError keyring(const platform::CredentialError& e) {
  if (e.is_no_entry()) return DavError::of(DavError::Kind::Keyring, "mot de passe introuvable dans le trousseau");
  return DavError::of(DavError::Kind::Keyring, "trousseau indisponible : " + e.message);
}

}  // namespace

DavResult<void> store_password(std::string_view account_id, std::string_view password) {
  VX_TRY_AS(auto entry, platform::credential_store()->open(kCredentialService, account_id), keyring);
  auto stored = entry->store(password);
  VX_CHECK_AS(stored, keyring);
  return {};
}

DavResult<Secret> read_password(std::string_view account_id) {
  VX_TRY_AS(auto entry, platform::credential_store()->open(kCredentialService, account_id), keyring);
  VX_TRY_AS(auto secret, entry->read(), keyring);
  // Secret takes its own copy, so the plain string received from the store is wiped before its
  // memory is given back.
  Secret out(secret);
  explicit_bzero(secret.data(), secret.size());
  return out;
}

DavResult<void> forget_password(std::string_view account_id) {
  VX_TRY_AS(auto entry, platform::credential_store()->open(kCredentialService, account_id), keyring);
  auto removed = entry->remove();
  if (!removed && !removed.error().is_no_entry()) return std::unexpected(keyring(removed.error()));
  return {};
}

}  // namespace vx::dav
