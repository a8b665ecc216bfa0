/*
 * Stores, reads and deletes secrets by service and user name, in the desktop's Secret Service or
 * in a map for tests. A store's open() checks the names and returns an entry, and that entry's
 * store(), read() and remove() do the work. Secret Service entries hold just the two names and
 * make a blocking libsecret call each time. Memory entries share their store's map, mutex and
 * injected failure. credential_store() picks between the two under a process-wide lock.
 */
#include "platform/credential_store.hpp"

#include <libsecret/secret.h>

#include <string>

namespace vx::platform {

namespace {

// Entries carry two attributes, the service and the user name; the schema name keeps them apart
// from other programs' items in the same collection.
const SecretSchema* schema() {
  // SECRET_SCHEMA_NONE makes libsecret match the schema name as well as the attributes, so
  // changing the name or an attribute key leaves entries already saved unfindable. The null
  // attribute name ends the list.
  static const SecretSchema s = {"org.valtrix.Credential",
                                 SECRET_SCHEMA_NONE,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of `error`: the message is copied before the free, and `fallback` serves when
// there is no error or it has no text.
CredentialError failure_of(GError* error, const char* fallback) {
  std::string text = error != nullptr && error->message != nullptr ? error->message : fallback;
  if (error != nullptr) g_error_free(error);
  return CredentialError::failure(std::move(text));
}

class SecretServiceEntry final : public CredentialEntry {
 public:
  SecretServiceEntry(std::string service, std::string user) : service_(std::move(service)), user_(std::move(user)) {}

  Expected<void, CredentialError> store(std::string_view secret) override {
    // The label is what keyring programs show, such as "mail / ann" for service "mail" and user
    // "ann"; lookups go by the attributes instead.
    std::string label = service_ + " / " + user_;
    // libsecret wants a NUL-terminated string, which a string_view does not promise, hence this
    // copy.
    std::string value(secret);
    GError* error = nullptr;
    gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr,
                                             &error, "service", service_.c_str(), "user", user_.c_str(), nullptr);
    // Wiped before the result is looked at, so the copy is cleared on failure too.
    wipe(value);
    if (!ok) return std::unexpected(failure_of(error, "secret service: store failed"));
    return {};
  }

  Expected<std::string, CredentialError> read() override {
    GError* error = nullptr;
    gchar* password = secret_password_lookup_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                  user_.c_str(), nullptr);
    // A null password can mean a failed lookup or no such item, so the error has to be tested
    // first.
    if (error != nullptr) {
      if (password != nullptr) secret_password_free(password);
      return std::unexpected(failure_of(error, "secret service: lookup failed"));
    }
    if (password == nullptr) return std::unexpected(CredentialError::no_entry());
    std::string out(password);
    secret_password_free(password);  // zeroes the service's copy
    return out;
  }

  Expected<void, CredentialError> remove() override {
    GError* error = nullptr;
    gboolean removed = secret_password_clear_sync(schema(), nullptr, &error, "service", service_.c_str(), "user",
                                                  user_.c_str(), nullptr);
    // The call returns false both when it fails and when nothing matched; only `error` separates a
    // failure from NoEntry.
    if (error != nullptr) return std::unexpected(failure_of(error, "secret service: delete failed"));
    if (!removed) return std::unexpected(CredentialError::no_entry());
    return {};
  }

 private:
  // Writing through a volatile pointer keeps the optimiser from dropping stores to a string that
  // is not read again.
  static void wipe(std::string& s) {
    volatile char* p = s.data();
    for (std::size_t i = 0; i < s.capacity(); ++i) p[i] = 0;
    s.clear();
  }

  std::string service_;
  std::string user_;
};

class SecretServiceStore final : public CredentialStore {
 public:
  // Nothing is contacted here, so an unreachable service first shows when the entry is used.
  Expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                   std::string_view user) override {
    if (service.empty() || user.empty()) {
      return std::unexpected(CredentialError::failure("credential entry: empty service or user name"));
    }
    return std::make_unique<SecretServiceEntry>(std::string(service), std::string(user));
  }
};

std::mutex g_store_mu;
std::shared_ptr<CredentialStore> g_store;  // a test's replacement, or null

}  // namespace

std::shared_ptr<CredentialStore> secret_service_store() {
  static const auto store = std::make_shared<SecretServiceStore>();
  return store;
}

// The caller gets its own reference, so the store it holds outlives a later replacement.
std::shared_ptr<CredentialStore> credential_store() {
  std::lock_guard lock(g_store_mu);
  return g_store ? g_store : secret_service_store();
}

// Entries opened earlier keep acting on the store they came from; only later credential_store()
// calls see the new one.
void set_credential_store_for_tests(std::shared_ptr<CredentialStore> store) {
  std::lock_guard lock(g_store_mu);
  g_store = std::move(store);
}

// ---- in-memory store ----

class MemoryEntry final : public CredentialEntry {
 public:
  // The shared owner keeps the map and mutex alive for as long as the entry exists, even after the
  // test drops the store.
  MemoryEntry(std::shared_ptr<MemoryCredentialStore> owner, MemoryCredentialStore::Key key)
      : owner_(std::move(owner)), key_(std::move(key)) {}

  Expected<void, CredentialError> store(std::string_view secret) override {
    std::lock_guard lock(owner_->mu_);
    // Checked before the map is touched, so an injected failure leaves the previous secret in
    // place.
    if (owner_->failure_) return std::unexpected(CredentialError::failure(*owner_->failure_));
    owner_->entries_[key_] = std::string(secret);
    return {};
  }

  Expected<std::string, CredentialError> read() override {
    std::lock_guard lock(owner_->mu_);
    if (owner_->failure_) return std::unexpected(CredentialError::failure(*owner_->failure_));
    auto it = owner_->entries_.find(key_);
    if (it == owner_->entries_.end()) return std::unexpected(CredentialError::no_entry());
    return it->second;
  }

  Expected<void, CredentialError> remove() override {
    std::lock_guard lock(owner_->mu_);
    if (owner_->failure_) return std::unexpected(CredentialError::failure(*owner_->failure_));
    if (owner_->entries_.erase(key_) == 0) return std::unexpected(CredentialError::no_entry());
    return {};
  }

 private:
  std::shared_ptr<MemoryCredentialStore> owner_;
  MemoryCredentialStore::Key key_;
};

// The store must already be owned by a shared_ptr, or shared_from_this() throws. An injected
// failure is reported ahead of an empty name, whose text matches the Secret Service store's.
Expected<std::unique_ptr<CredentialEntry>, CredentialError> MemoryCredentialStore::open(std::string_view service,
                                                                                        std::string_view user) {
  {
    std::lock_guard lock(mu_);
    if (failure_) return std::unexpected(CredentialError::failure(*failure_));
  }
  if (service.empty() || user.empty()) {
    return std::unexpected(CredentialError::failure("credential entry: empty service or user name"));
  }
  return std::make_unique<MemoryEntry>(shared_from_this(), Key{std::string(service), std::string(user)});
}

// Entries already open fail too, since each of their calls looks at `failure_` afresh; the stored
// secrets stay and can be read again after clear_failure().
void MemoryCredentialStore::fail_with(std::string message) {
  std::lock_guard lock(mu_);
  failure_ = std::move(message);
}

void MemoryCredentialStore::clear_failure() {
  std::lock_guard lock(mu_);
  failure_.reset();
}

// Ignores `failure_`, so a test can check what is stored while operations are failing.
std::optional<std::string> MemoryCredentialStore::peek(std::string_view service, std::string_view user) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(Key{std::string(service), std::string(user)});
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

std::size_t MemoryCredentialStore::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace vx::platform
