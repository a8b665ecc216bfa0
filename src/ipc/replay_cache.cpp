/*
 * Hands out one shared slot per tenant, command and request id, so that concurrent repeats of a
 * create meet on the same slot mutex. The map's own mutex covers only the lookup, not the create.
 * Entries leave by age, by eviction when the map is full, or by clear(). A caller holding a
 * removed slot keeps it alive, but a later repeat gets a new, empty one.
 */
#include "ipc/replay_cache.hpp"

#include <algorithm>

#include "base/assert.hpp"

namespace vx {

bool is_valid_request_id(std::string_view id) {
  if (id.empty() || id.size() > 64) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

IdempotenceCache::IdempotenceCache(Clock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::steady_clock::now(); };
}

std::shared_ptr<IdempotenceSlot> IdempotenceCache::slot(std::string_view tenant, std::string_view command,
                                                        std::string_view request_id) {
  // The parts are joined with a separator none of them may hold: the key names one entry only.
  VX_ASSERT(tenant.find('\x1f') == std::string_view::npos && command.find('\x1f') == std::string_view::npos);
  VX_ASSERT(is_valid_request_id(request_id));
  std::lock_guard lock(mu_);
  auto now = clock_();
  // Age counts from creation and a repeat does not renew it: an entry made at 0 s is still found
  // at 119 s and gone at 120 s.
  std::erase_if(map_, [&](const auto& kv) { return now - kv.second.created >= kMaxAge; });
  std::string key;
  key.reserve(tenant.size() + 1 + command.size() + 1 + request_id.size());
  key.append(tenant);
  key.push_back('\x1f');
  key.append(command);
  key.push_back('\x1f');
  key.append(request_id);
  auto it = map_.find(key);
  if (it != map_.end()) return it->second.slot;
  // Only a new entry makes room: a repeat of the oldest one, the cache full, is still replayed.
  if (map_.size() >= kMaxEntries) {
    auto oldest = std::min_element(map_.begin(), map_.end(),
                                   [](const auto& a, const auto& b) { return a.second.created < b.second.created; });
    map_.erase(oldest);
  }
  auto s = std::make_shared<IdempotenceSlot>();
  map_.emplace(std::move(key), Entry{s, now});
  VX_ASSERT(map_.size() <= kMaxEntries);
  return s;
}

void IdempotenceCache::clear() {
  std::lock_guard lock(mu_);
  map_.clear();
}

std::size_t IdempotenceCache::size() const {
  std::lock_guard lock(mu_);
  return map_.size();
}

IdempotenceCache& idempotence_cache() {
  // Never deleted, so it stays usable while static objects are torn down.
  static IdempotenceCache* cache = new IdempotenceCache();
  return *cache;
}

void clear_idempotence_cache() { idempotence_cache().clear(); }

}  // namespace vx
