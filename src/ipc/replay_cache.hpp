#pragma once
// Replay of repeated creates: the same create sent twice with one request id creates one record,
// and both calls receive the first result. Process memory only. An entry belongs to the tenant
// that made it (the key holds the tenant), and every session that opens or closes empties the
// cache: a request id reused after a restore or a switch of account never answers another
// account's record.

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include <spdlog/spdlog.h>

#include "base/codec.hpp"
#include "base/expected.hpp"
#include "base/json.hpp"

namespace vx {

bool is_valid_request_id(std::string_view id);

// A slot holds the first successful result of its key. Its mutex is held for the whole create.
struct IdempotenceSlot {
  std::mutex mu;
  std::optional<Json> value;
};

class IdempotenceCache {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr auto kMaxAge = std::chrono::seconds(120);
  static constexpr std::size_t kMaxEntries = 256;

  explicit IdempotenceCache(Clock clock = {});

  std::shared_ptr<IdempotenceSlot> slot(std::string_view tenant, std::string_view command, std::string_view request_id);
  void clear();
  std::size_t size() const;

 private:
  struct Entry {
    std::shared_ptr<IdempotenceSlot> slot;
    std::chrono::steady_clock::time_point created;
  };
  Clock clock_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, Entry> map_;
};

// The process's cache.
IdempotenceCache& idempotence_cache();
void clear_idempotence_cache();

// Runs `create` (returning std::expected<R, E>) at most once per (tenant, command, request id)
// while the entry lives; a repeat receives the stored result. `tenant` is the tenant's hex id.
// R needs Encoder<R> and Decoder<R>.
template <class R, class E, class F>
Expected<R, E> run_idempotent_create(IdempotenceCache& cache, std::string_view tenant, std::string_view command,
                                     const std::optional<std::string>& request_id, F&& create) {
  if (!request_id) return create();
  if (!is_valid_request_id(*request_id)) {
    spdlog::warn("{} : clé d'idempotence ignorée (format inattendu)", command);
    return create();
  }
  auto slot = cache.slot(tenant, command, *request_id);
  std::lock_guard lock(slot->mu);
  if (slot->value) {
    auto decoded = Decoder<R>::decode(*slot->value);
    if (decoded) {
      spdlog::info("{} : requête reçue deux fois, la création n'est pas refaite", command);
      return std::move(*decoded);
    }
    spdlog::warn("{} : résultat mémorisé illisible ({})", command, decoded.error());
  }
  Expected<R, E> out = create();
  if (!out) return out;
  try {
    slot->value = Encoder<R>::encode(*out);
  } catch (const std::exception& ex) {
    spdlog::warn("{} : résultat non mémorisable ({})", command, ex.what());
  }
  return out;
}

template <class R, class E, class F>
Expected<R, E> run_idempotent_create(std::string_view tenant, std::string_view command,
                                     const std::optional<std::string>& request_id, F&& create) {
  return run_idempotent_create<R, E>(idempotence_cache(), tenant, command, request_id, std::forward<F>(create));
}

}  // namespace vx
