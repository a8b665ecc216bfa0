/*
 * Keeps reply bodies in a map under random names, each with its view and due time. A body moves in
 * through put and out through take, and both first sweep out overdue entries at the given time.
 * One mutex guards the map throughout.
 */
#include "shell/reply_store.hpp"

#include <sodium.h>

#include "base/json.hpp"

namespace vx::shell {

namespace {

std::string random_name() {
  // randombytes_buf initialises the library itself when needed.
  unsigned char raw[16];
  randombytes_buf(raw, sizeof raw);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(32);
  for (unsigned char b : raw) {
    // High half first: the byte 0xa7 gives "a7", so 16 bytes fill the 32 reserved characters.
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out;
}

}  // namespace

ReplyStore::~ReplyStore() {
  std::lock_guard lock(mu_);
  for (auto& [name, e] : entries_) wipe_string(e.body);
}

std::string ReplyStore::put(std::string body, std::uintptr_t view, Clock::time_point now) {
  std::lock_guard lock(mu_);
  sweep_locked(now);
  std::string name = random_name();
  entries_.insert_or_assign(name, Entry{std::move(body), view, now + life_});
  return std::string(kPathPrefix) + name;
}

std::optional<std::string> ReplyStore::take(std::string_view path, std::uintptr_t view, Clock::time_point now) {
  std::lock_guard lock(mu_);
  sweep_locked(now);
  if (!path.starts_with(kPathPrefix)) return std::nullopt;
  auto it = entries_.find(path.substr(kPathPrefix.size()));
  if (it == entries_.end() || it->second.view != view) return std::nullopt;
  std::string body = std::move(it->second.body);
  entries_.erase(it);
  return body;
}

void ReplyStore::sweep(Clock::time_point now) {
  std::lock_guard lock(mu_);
  sweep_locked(now);
}

// The caller must already hold mu_. The mutex is not recursive, so put and take call this and not
// sweep, which would lock again.
void ReplyStore::sweep_locked(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->second.due <= now) {
      wipe_string(it->second.body);
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t ReplyStore::waiting() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

}  // namespace vx::shell
