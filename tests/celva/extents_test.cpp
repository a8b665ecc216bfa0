// The map from a sheet's positions to its records' keys, checked against a plain list of keys
// (one per position) that every change rewrites whole.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "celva/extents.hpp"

namespace vx::celva {
namespace {

// Positions run from 0 to 39, few enough for each check to walk the whole domain.
constexpr std::int64_t kDomain = 40;

// The naive model: the key of every position, fresh keys drawn as the map draws them.
struct Model {
  // keys[p] is the key at position p. The constructor fills it with the identity, and each change
  // leaves exactly kDomain entries.
  std::vector<std::int64_t> keys;
  Model() {
    for (std::int64_t p = 0; p < kDomain; ++p) keys.push_back(p);
  }
  // One past the greatest key present, but not below kFreshKeyBase. Looking only at present keys
  // is enough: the newest keys of a change are still in the list when the next one draws, so a key
  // is not drawn twice.
  std::int64_t next_fresh() const {
    std::int64_t next = kFreshKeyBase;
    for (std::int64_t k : keys) next = std::max(next, k + 1);
    return next;
  }
  // The count is cut to the room left from index to the end: 45 positions asked for at 2 become
  // 38. The keys pushed past the end are then dropped by the resize.
  void insert(std::int64_t index, std::int64_t count) {
    const std::int64_t n = std::min(count, kDomain - index);
    std::vector<std::int64_t> fresh;
    // next_fresh() reads keys, which does not change inside this loop, so each pass has to add i
    // itself.
    for (std::int64_t i = 0; i < n; ++i) fresh.push_back(next_fresh() + i);
    keys.insert(keys.begin() + index, fresh.begin(), fresh.end());
    keys.resize(kDomain);
  }
  // Returns the removed keys in position order and refills the far end with as many fresh ones, so
  // the domain stays full.
  std::vector<std::int64_t> erase(std::int64_t index, std::int64_t count) {
    const std::int64_t end = std::min(index + count, kDomain);
    const std::vector<std::int64_t> gone(keys.begin() + index, keys.begin() + end);
    // Drawn before the removal. After five rows are deleted at the top, the far end holds the five
    // newest keys; deleting those and drawing afterwards would hand out the same keys again.
    const std::int64_t fresh = next_fresh();
    keys.erase(keys.begin() + index, keys.begin() + end);
    for (std::int64_t i = 0; i < end - index; ++i) keys.push_back(fresh + i);
    return gone;
  }
  // One run plus one for each place where a key is not its left neighbour's plus one. A row
  // inserted at 5 gives 0..4, the fresh key, then 5..38: three runs.
  std::size_t runs() const {
    std::size_t n = 1;
    for (std::size_t i = 1; i < keys.size(); ++i) n += keys[i] != keys[i - 1] + 1 ? 1 : 0;
    return n;
  }
};

// Writes extents out key by key, so {10, 3, k} becomes k, k+1, k+2. The first_position fields are
// ignored, which is why expect_same checks them separately.
std::vector<std::int64_t> keys_in(const std::vector<Extent>& spans) {
  std::vector<std::int64_t> out;
  for (const Extent& e : spans)
    for (std::int64_t i = 0; i < e.count; ++i) out.push_back(e.first_key + i);
  return out;
}

// Everything the map answers, compared with the model.
void expect_same(const AxisMap& map, const Model& model, const std::set<std::int64_t>& gone, const std::string& at) {
  // Both directions are checked at each position, since a key found from a position must lead back
  // to it.
  for (std::int64_t p = 0; p < kDomain; ++p) {
    ASSERT_EQ(map.key_of(p), model.keys[static_cast<std::size_t>(p)]) << at << ", position " << p;
    ASSERT_EQ(map.position_of(model.keys[static_cast<std::size_t>(p)]), p) << at << ", position " << p;
  }
  EXPECT_EQ(map.key_of(-1), std::nullopt) << at;
  EXPECT_EQ(map.key_of(kDomain), std::nullopt) << at;
  for (std::int64_t k : gone) {
    if (std::find(model.keys.begin(), model.keys.end(), k) == model.keys.end()) {
      ASSERT_EQ(map.position_of(k), std::nullopt) << at << ", removed key " << k;
    }
  }
  // The windows are the whole domain, two inner ones, one reaching out at each end, an empty one
  // and one wholly past the end.
  for (const auto& [from, to] : std::vector<std::pair<std::int64_t, std::int64_t>>{
           {0, kDomain}, {3, 9}, {9, 10}, {-5, 4}, {37, 99}, {7, 7}, {kDomain, kDomain + 3}}) {
    const std::int64_t lo = std::clamp<std::int64_t>(from, 0, kDomain);
    // The lower bound is lo rather than 0, so a window past the end becomes empty instead of
    // reversed: {40, 43} gives lo = 40 and hi = 40.
    const std::int64_t hi = std::clamp<std::int64_t>(to, lo, kDomain);
    const std::vector<std::int64_t> want(model.keys.begin() + lo, model.keys.begin() + hi);
    const std::vector<Extent> spans = map.spans(from, to);
    EXPECT_EQ(keys_in(spans), want) << at << ", spans [" << from << ", " << to << ")";
    // The spans must begin at the clamped start and follow one another without a gap, so each one
    // is cut to the window.
    std::int64_t p = lo;
    for (const Extent& e : spans) {
      EXPECT_EQ(e.first_position, p) << at;
      p += e.count;
    }
  }
  EXPECT_EQ(map.extent_count(), model.runs()) << at << ": neighbours that continue each other are joined";
  const std::vector<Extent> stored = map.stored();
  // A single run is not enough for the identity: after everything is deleted the keys are one run
  // again, but it starts at a fresh key, and that layout has to be stored.
  EXPECT_EQ(stored.empty(), model.runs() == 1 && model.keys.front() == 0) << at;
  // What stored() gives must be accepted by from_extents and come back equal, the empty list of
  // the identity included.
  auto back = AxisMap::from_extents(stored, kDomain);
  ASSERT_TRUE(back) << at << ": " << back.error().message;
  EXPECT_EQ(back->stored(), stored) << at;
}

struct Op {
  bool insert;
  std::int64_t index;
  std::int64_t count;
};

struct Case {
  const char* name;
  std::vector<Op> ops;
};

void run_ops(const std::string& name, const std::vector<Op>& ops) {
  AxisMap map(kDomain);
  Model model;
  std::set<std::int64_t> gone;
  expect_same(map, model, gone, name + ", at the start");
  for (std::size_t i = 0; i < ops.size(); ++i) {
    const Op& op = ops[i];
    const std::string at = name + ", step " + std::to_string(i + 1);
    if (op.insert) {
      // Read before the model's insertion, which would raise the next fresh key.
      const std::int64_t fresh_key = model.next_fresh();
      model.insert(op.index, op.count);
      const Extent fresh = map.insert(op.index, op.count);
      EXPECT_EQ(fresh, (Extent{op.index, std::min(op.count, kDomain - op.index), fresh_key})) << at;
    } else {
      const std::vector<std::int64_t> want = model.erase(op.index, op.count);
      const std::vector<std::int64_t> removed = keys_in(map.erase(op.index, op.count));
      EXPECT_EQ(removed, want) << at << ": the removed keys";
      // Collected over all steps, so a key removed early is still looked up after each later
      // change.
      gone.insert(removed.begin(), removed.end());
    }
    expect_same(map, model, gone, at);
  }
}

TEST(SheetExtents, SequencesMatchAPlainListOfKeys) {
  const std::vector<Case> cases{
      {"insert one row at 5", {{true, 5, 1}}},
      {"insert at the top", {{true, 0, 3}}},
      {"insert at the last position", {{true, kDomain - 1, 1}}},
      {"insert more than the domain holds", {{true, 2, kDomain + 5}}},
      {"delete one row at 5", {{false, 5, 1}}},
      {"delete the top", {{false, 0, 4}}},
      {"delete past the end", {{false, kDomain - 3, 10}}},
      {"delete everything", {{false, 0, kDomain}}},
      {"insert then delete the same band", {{true, 5, 2}, {false, 5, 2}}},
      {"delete then insert at the same place", {{false, 5, 2}, {true, 5, 2}}},
      {"insert twice at one place", {{true, 5, 2}, {true, 5, 3}}},
      {"insert inside an inserted band", {{true, 5, 4}, {true, 7, 1}}},
      {"delete across an inserted band's edges", {{true, 5, 4}, {false, 3, 4}, {false, 6, 3}}},
      {"delete part of an inserted band", {{true, 5, 6}, {false, 7, 2}}},
      {"inserts below inserts", {{true, 30, 2}, {true, 20, 2}, {true, 10, 2}, {true, 0, 2}}},
      {"deletes from the top one by one", {{false, 0, 1}, {false, 0, 1}, {false, 0, 1}, {false, 0, 2}}},
      {"a fresh far end deleted again", {{false, 0, 5}, {false, kDomain - 5, 5}, {false, kDomain - 8, 8}}},
      {"a fresh far end pushed off by an insertion", {{false, 0, 5}, {true, 0, 5}}},
      {"alternating near and far", {{true, 1, 1}, {false, 38, 1}, {true, 37, 2}, {false, 0, 3}, {true, 20, 5}}},
  };
  for (const Case& c : cases) run_ops(c.name, c.ops);
}

TEST(SheetExtents, ALongRandomSequenceMatchesAPlainListOfKeys) {
  // A fixed seed, so a failing step can be reached again by running the test again.
  std::mt19937 rng(91);
  std::vector<Op> ops;
  for (int i = 0; i < 300; ++i) {
    // The index is always inside the domain and the count at least 1, so each step changes
    // something; near the end the count may reach past it.
    const std::int64_t index = std::uniform_int_distribution<std::int64_t>(0, kDomain - 1)(rng);
    const std::int64_t count = std::uniform_int_distribution<std::int64_t>(1, 6)(rng);
    ops.push_back({rng() % 2 == 0, index, count});
  }
  run_ops("random", ops);
}

TEST(SheetExtents, AChangeOnAGridSizedSheetTouchesAFewExtents) {
  AxisMap map;  // the stored domain, far past any grid limit
  EXPECT_TRUE(map.is_identity());
  EXPECT_TRUE(map.stored().empty());
  map.insert(10, 3);  // three rows above a million-row block
  EXPECT_EQ(map.stored(), (std::vector<Extent>{
                              {0, 10, 0},
                              {10, 3, kFreshKeyBase},
                              {13, kMappedPositions - 13, 10},
                          }));
  EXPECT_EQ(map.key_of(1'000'003), 1'000'000);
  EXPECT_EQ(map.position_of(1'000'000), 1'000'003);
  const std::vector<Extent> removed = map.erase(10, 3);
  EXPECT_EQ(removed, (std::vector<Extent>{{10, 3, kFreshKeyBase}}));
  EXPECT_EQ(map.key_of(1'000'000), 1'000'000);
  // The last three keys were pushed off by the insertion, so the erasure fills those positions
  // with fresh keys, which cannot join the run before them.
  EXPECT_EQ(map.extent_count(), 2U) << "the identity again, but for the fresh far end";
}

TEST(SheetExtents, AStoredLayoutThatDoesNotHoldIsRefused) {
  const std::int64_t big = std::numeric_limits<std::int64_t>::max();
  // The position in a message is where the next extent should have started: 10 for the extent that
  // starts at 12 and for the one that starts at 8. With big - 5 as first key, thirty keys would
  // run past the 64-bit range. Keys 5..14 and 0..29 overlap from 5 on, hence "key 5 mapped twice".
  const std::vector<std::pair<std::vector<Extent>, std::string>> cases{
      {{{1, kDomain - 1, 0}}, "gap or overlap at position 0"},
      {{{0, 10, 0}, {12, kDomain - 12, 10}}, "gap or overlap at position 10"},
      {{{0, 10, 0}, {8, kDomain - 8, 10}}, "gap or overlap at position 10"},
      {{{0, 0, 0}, {0, kDomain, 0}}, "bad count at position 0"},
      {{{0, kDomain + 1, 0}}, "bad count at position 0"},
      {{{0, 10, -1}, {10, kDomain - 10, 10}}, "bad key at position 0"},
      {{{0, 10, 0}, {10, kDomain - 10, big - 5}}, "bad key at position 10"},
      {{{0, 10, 0}}, "positions not covered to the end"},
      {{{0, 10, 5}, {10, kDomain - 10, 0}}, "key 5 mapped twice"},
      {{{0, 10, 100}, {10, 10, 100}, {20, kDomain - 20, 200}}, "key 100 mapped twice"},
  };
  for (const auto& [extents, message] : cases) {
    auto map = AxisMap::from_extents(extents, kDomain);
    ASSERT_FALSE(map) << message;
    EXPECT_EQ(map.error().kind, StoreError::Kind::Internal) << message;
    EXPECT_EQ(map.error().message, "stored sheet layout: " + message);
  }
  auto identity = AxisMap::from_extents({{0, 10, 0}, {10, kDomain - 10, 10}}, kDomain);
  ASSERT_TRUE(identity);
  EXPECT_TRUE(identity->is_identity()) << "an identity stored in pieces is read as the identity";
}

}  // namespace
}  // namespace vx::celva
