#pragma once
// The operating system's credential store: one secret text per (service, user name) entry.
//
// In the application the entries live in the Secret Service of the desktop session (libsecret;
// gnome-keyring or KWallet behind it); unit tests use MemoryCredentialStore. A missing entry is
// reported apart from every other failure, which carries the store's own text. There is no
// fallback: when no Secret Service is reachable every operation fails.

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/expected.hpp"

namespace vx::platform {

struct CredentialError {
  enum class Kind { NoEntry, Failure };
  Kind kind = Kind::Failure;
  std::string message;  // the store's text; empty for NoEntry

  static CredentialError no_entry() { return {Kind::NoEntry, {}}; }
  static CredentialError failure(std::string m) { return {Kind::Failure, std::move(m)}; }
  bool is_no_entry() const { return kind == Kind::NoEntry; }
  bool operator==(const CredentialError&) const = default;
};

// One entry of the store. Holding it keeps nothing open and reads nothing.
class CredentialEntry {
 public:
  virtual ~CredentialEntry() = default;
  // Creates or replaces the secret.
  virtual Expected<void, CredentialError> store(std::string_view secret) = 0;
  // The secret, or NoEntry when the entry does not exist.
  virtual Expected<std::string, CredentialError> read() = 0;
  // Deletes the entry, or NoEntry when it did not exist.
  virtual Expected<void, CredentialError> remove() = 0;
};

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // The entry of `user` under `service`; fails only on an unusable name (empty texts).
  virtual Expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                           std::string_view user) = 0;
};

// The Secret Service of the session bus (libsecret). Each call talks to the service synchronously.
std::shared_ptr<CredentialStore> secret_service_store();

// The store the application uses: the Secret Service unless a test installed another one.
std::shared_ptr<CredentialStore> credential_store();
// Replaces the process's store (tests); nullptr restores the Secret Service.
void set_credential_store_for_tests(std::shared_ptr<CredentialStore> store);

// An in-memory store for unit tests. fail_with() makes every following operation fail with the
// given text (as an unreachable service would) until clear_failure().
class MemoryCredentialStore : public CredentialStore, public std::enable_shared_from_this<MemoryCredentialStore> {
 public:
  Expected<std::unique_ptr<CredentialEntry>, CredentialError> open(std::string_view service,
                                                                   std::string_view user) override;

  void fail_with(std::string message);
  void clear_failure();
  // What the store holds for an entry, without going through an entry (assertions).
  std::optional<std::string> peek(std::string_view service, std::string_view user) const;
  std::size_t size() const;

 private:
  friend class MemoryEntry;
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mu_;
  std::map<Key, std::string> entries_;
  std::optional<std::string> failure_;
};

}  // namespace vx::platform
