/*
 * Translates between positions and keys through a sorted list of extents. Lookups use binary
 * search, by position in extents_ and by key through by_key_. insert and erase both draw a fresh
 * key first, split the extents at the edges of the band, build a new list and finish with settle,
 * which joins neighbours and rebuilds by_key_. Between a split and that settle by_key_ is stale,
 * so position_of must not be called there.
 */
#include "celva/extents.hpp"

#include <algorithm>
#include <iterator>
#include <limits>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace vx::celva {

namespace {

std::unexpected<StoreError> corrupt(std::string what) {
  return std::unexpected(StoreError::internal(fmt::format("stored sheet layout: {}", what)));
}

bool continues(const Extent& a, const Extent& b) {
  return a.first_position + a.count == b.first_position && a.first_key + a.count == b.first_key;
}

}  // namespace

AxisMap::AxisMap(std::int64_t domain) : domain_(domain) {
  extents_.push_back({0, domain_, 0});
  by_key_.push_back(0);
}

Expected<AxisMap, StoreError> AxisMap::from_extents(std::vector<Extent> extents, std::int64_t domain) {
  AxisMap map(domain);
  if (extents.empty()) return map;
  std::int64_t next = 0;
  for (const Extent& e : extents) {
    if (e.first_position != next) return corrupt(fmt::format("gap or overlap at position {}", next));
    // Compared by subtraction so that a huge stored count cannot overflow; next never exceeds the
    // domain here.
    if (e.count <= 0 || e.count > domain - next) return corrupt(fmt::format("bad count at position {}", next));
    if (e.first_key < 0 || e.first_key > std::numeric_limits<std::int64_t>::max() - e.count)
      return corrupt(fmt::format("bad key at position {}", next));
    next += e.count;
  }
  if (next != domain) return corrupt("positions not covered to the end");
  map.extents_ = std::move(extents);
  map.settle();
  for (std::size_t i = 1; i < map.by_key_.size(); ++i) {
    const Extent& lo = map.extents_[map.by_key_[i - 1]];
    // In key order, comparing neighbours is enough to find any overlap. With {0,5,0} and {5,5,3}
    // the first ends at key 5, past 3, so key 3 is reported. The sum cannot overflow after the key
    // check above.
    if (lo.first_key + lo.count > map.extents_[map.by_key_[i]].first_key)
      return corrupt(fmt::format("key {} mapped twice", map.extents_[map.by_key_[i]].first_key));
  }
  return map;
}

std::vector<Extent> AxisMap::stored() const {
  if (is_identity()) return {};
  return extents_;
}

// One extent must cover the whole domain, so a first key of 0 is all that is left to test. This
// relies on settle having joined what can be joined.
bool AxisMap::is_identity() const { return extents_.size() == 1 && extents_.front().first_key == 0; }

std::optional<std::int64_t> AxisMap::key_of(std::int64_t position) const {
  if (position < 0 || position >= domain_) return std::nullopt;
  auto it = std::upper_bound(extents_.begin(), extents_.end(), position,
                             [](std::int64_t p, const Extent& e) { return p < e.first_position; });
  // A predecessor exists because the first extent starts at 0 and position is not negative.
  const Extent& e = *std::prev(it);
  return e.first_key + (position - e.first_position);
}

std::optional<std::int64_t> AxisMap::position_of(std::int64_t key) const {
  auto it = std::upper_bound(by_key_.begin(), by_key_.end(), key,
                             [this](std::int64_t k, std::size_t i) { return k < extents_[i].first_key; });
  if (it == by_key_.begin()) return std::nullopt;
  const Extent& e = extents_[*std::prev(it)];
  // The key lies in a gap behind this extent, as the keys of an erased band do.
  if (key - e.first_key >= e.count) return std::nullopt;
  return e.first_position + (key - e.first_key);
}

std::vector<Extent> AxisMap::spans(std::int64_t from, std::int64_t to) const {
  from = std::max<std::int64_t>(from, 0);
  to = std::min(to, domain_);
  std::vector<Extent> out;
  if (from >= to) return out;
  for (const Extent& e : extents_) {
    const std::int64_t lo = std::max(from, e.first_position);
    const std::int64_t hi = std::min(to, e.first_position + e.count);
    if (lo < hi) out.push_back({lo, hi - lo, e.first_key + (lo - e.first_position)});
  }
  return out;
}

// With domain 10, insert(3, 2) on the identity gives {0,3,0}, {3,2,F}, {5,5,3}, F being
// kFreshKeyBase; keys 8 and 9 fall off the end.
Extent AxisMap::insert(std::int64_t index, std::int64_t count) {
  const Extent fresh{index, std::min(count, domain_ - index), next_fresh_key()};
  split_at(index);
  std::vector<Extent> out;
  out.reserve(extents_.size() + 1);
  for (const Extent& e : extents_) {
    if (e.first_position < index) {
      out.push_back(e);
      continue;
    }
    // True once: after the push the last extent starts at index itself. The empty case is an
    // insertion at 0.
    if (out.empty() || out.back().first_position < index) out.push_back(fresh);
    // What moves past the domain falls off.
    const std::int64_t room = domain_ - fresh.count;
    if (e.first_position >= room) break;
    out.push_back({e.first_position + fresh.count, std::min(e.count, room - e.first_position), e.first_key});
  }
  extents_ = std::move(out);
  settle();
  return fresh;
}

// With domain 10, erase(2, 3) on the identity answers {2,3,2} and leaves {0,2,0}, {2,5,5},
// {7,3,F}, F being kFreshKeyBase.
std::vector<Extent> AxisMap::erase(std::int64_t index, std::int64_t count) {
  std::vector<Extent> removed = spans(index, index + std::min(count, domain_));
  if (removed.empty()) return removed;
  std::int64_t gone = 0;
  for (const Extent& e : removed) gone += e.count;
  // Drawn while the removed band is still mapped, so the new keys lie above the removed ones too
  // and cannot repeat them.
  const std::int64_t fresh = next_fresh_key();
  const std::int64_t end = index + gone;
  split_at(index);
  split_at(end);
  std::vector<Extent> out;
  out.reserve(extents_.size() + 1);
  for (const Extent& e : extents_) {
    if (e.first_position < index) {
      out.push_back(e);
    } else if (e.first_position >= end) {
      out.push_back({e.first_position - gone, e.count, e.first_key});
    }
  }
  out.push_back({domain_ - gone, gone, fresh});
  extents_ = std::move(out);
  settle();
  return removed;
}

void AxisMap::split_at(std::int64_t position) {
  if (position <= 0 || position >= domain_) return;
  auto it = std::upper_bound(extents_.begin(), extents_.end(), position,
                             [](std::int64_t p, const Extent& e) { return p < e.first_position; });
  Extent& e = *std::prev(it);
  if (e.first_position == position) return;
  const std::int64_t head = position - e.first_position;
  // Built before the count shrinks and before the insertion, which may move the storage and leave
  // e dangling. Splitting {0,10,0} at 4 gives {0,4,0} and {4,6,4}.
  const Extent tail{position, e.count - head, e.first_key + head};
  e.count = head;
  extents_.insert(it, tail);
}

void AxisMap::settle() {
  std::vector<Extent> joined;
  joined.reserve(extents_.size());
  for (const Extent& e : extents_) {
    // Both positions and keys must run on: {0,3,0} and {3,2,3} become {0,5,0}, while a fresh band
    // stays separate.
    if (!joined.empty() && continues(joined.back(), e)) {
      joined.back().count += e.count;
    } else {
      joined.push_back(e);
    }
  }
  extents_ = std::move(joined);
  by_key_.resize(extents_.size());
  for (std::size_t i = 0; i < by_key_.size(); ++i) by_key_[i] = i;
  std::sort(by_key_.begin(), by_key_.end(),
            [this](std::size_t a, std::size_t b) { return extents_[a].first_key < extents_[b].first_key; });
}

std::int64_t AxisMap::next_fresh_key() const {
  std::int64_t next = kFreshKeyBase;
  for (const Extent& e : extents_) next = std::max(next, e.first_key + e.count);
  return next;
}

}  // namespace vx::celva
