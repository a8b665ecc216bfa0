// libsecret, opened by the first use of the credential store.
#include <libsecret/secret.h>

#include <cstdarg>

#include "platform/libraries/lazy_library.hpp"

namespace {
vx::platform::LazyLibrary secret("libsecret-1.so.0");

// The attribute list of a call ("name", value, …, NULL) as the table its "v" form takes; null
// when the list does not fit the schema (the library has then said why on its log).
GHashTable* attributes_of(const SecretSchema* schema, va_list va) {
  VX_LAZY_FN(secret, secret_attributes_buildv);
  return real(schema, va);
}
}  // namespace

extern "C" {

gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection, const gchar* label,
                                    const gchar* password, GCancellable* cancellable, GError** error, ...) {
  VX_LAZY_FN(secret, secret_password_storev_sync);
  va_list va;
  va_start(va, error);
  GHashTable* attributes = attributes_of(schema, va);
  va_end(va);
  if (attributes == nullptr) return FALSE;
  const gboolean ok = real(schema, attributes, collection, label, password, cancellable, error);
  g_hash_table_unref(attributes);
  return ok;
}

gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) {
  VX_LAZY_FN(secret, secret_password_lookupv_sync);
  va_list va;
  va_start(va, error);
  GHashTable* attributes = attributes_of(schema, va);
  va_end(va);
  if (attributes == nullptr) return nullptr;
  gchar* password = real(schema, attributes, cancellable, error);
  g_hash_table_unref(attributes);
  return password;
}

gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable, GError** error, ...) {
  VX_LAZY_FN(secret, secret_password_clearv_sync);
  va_list va;
  va_start(va, error);
  GHashTable* attributes = attributes_of(schema, va);
  va_end(va);
  if (attributes == nullptr) return FALSE;
  const gboolean ok = real(schema, attributes, cancellable, error);
  g_hash_table_unref(attributes);
  return ok;
}

VX_FORWARD(secret, void, secret_password_free, (gchar * password), (password))

}  // extern "C"
