#pragma once
// Where the rows (or the columns) of a sheet are. A position is what the user sees (the fifth row);
// a key is what a stored record carries. The map from one to the other is a short list of extents,
// each a run of consecutive positions over consecutive keys, so that inserting or deleting a band
// changes a few extents instead of renumbering every record behind the band. A map without
// extents is the identity (key = position): every sheet starts there, and a map brought back to
// it stores nothing.
//
// The map covers the positions [0, domain). Keys of the identity are below the domain; a band
// inserted, or the positions a deletion brings in at the far end, get fresh keys drawn upwards
// from kFreshKeyBase, never used by anything still mapped. Positions pushed past the domain by an
// insertion fall off with their keys (the caller refuses an insertion that would push data there).
// Pure logic: no database, tested on values.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/expected.hpp"
#include "db/errors.hpp"

namespace vx::celva {

// Positions a stored map covers: far past any grid limit, far below the fresh keys.
inline constexpr std::int64_t kMappedPositions = std::int64_t{1} << 61;
// The first key a band inserted into a sheet can get.
inline constexpr std::int64_t kFreshKeyBase = std::int64_t{1} << 62;

// `count` positions from `first_position` over the keys from `first_key`, both ascending.
struct Extent {
  std::int64_t first_position = 0;
  std::int64_t count = 0;
  std::int64_t first_key = 0;
  friend bool operator==(const Extent&, const Extent&) = default;
};

class AxisMap {
 public:
  // The identity over [0, domain); `domain` > 0.
  explicit AxisMap(std::int64_t domain = kMappedPositions);

  // A map read back from storage: none is the identity. Refused (Internal, naming the fault) unless
  // the extents tile [0, domain) in order of position, each count > 0, no key below zero, no
  // two extents sharing a key and none running past the integer range. Adjacent extents that
  // continue each other are joined.
  static Expected<AxisMap, StoreError> from_extents(std::vector<Extent> extents,
                                                    std::int64_t domain = kMappedPositions);

  // What to store: empty for the identity, else the extents in order of position, none of two
  // neighbours continuing each other.
  std::vector<Extent> stored() const;
  bool is_identity() const;
  std::size_t extent_count() const { return extents_.size(); }
  std::int64_t domain() const { return domain_; }

  // The key of a position; none outside [0, domain).
  std::optional<std::int64_t> key_of(std::int64_t position) const;
  // The position holding a key; none when no position does (a deleted band's, an unknown one).
  std::optional<std::int64_t> position_of(std::int64_t key) const;

  // The keys of the positions [from, to) (clamped to the domain), as extents in order of
  // position; empty when nothing is left of the range.
  std::vector<Extent> spans(std::int64_t from, std::int64_t to) const;

  // Opens `count` positions at `index` (both checked by the caller: 0 <= index < domain,
  // count > 0); the positions behind move up by `count`. Answers the fresh band.
  Extent insert(std::int64_t index, std::int64_t count);
  // Removes the positions [index, index + count) clamped to the domain; those behind move down
  // and fresh positions fill the far end. Answers the removed keys (as spans) for the caller to
  // delete the records they hold.
  std::vector<Extent> erase(std::int64_t index, std::int64_t count);

 private:
  // Splits the extent holding `position` so that one starts there (no-op at an edge).
  void split_at(std::int64_t position);
  // Joins neighbours that continue each other and rebuilds the index by key.
  void settle();
  std::int64_t next_fresh_key() const;

  std::int64_t domain_;
  std::vector<Extent> extents_;       // in order of position, tiling [0, domain_)
  std::vector<std::size_t> by_key_;  // indexes into extents_, in order of first_key
};

}  // namespace vx::celva
