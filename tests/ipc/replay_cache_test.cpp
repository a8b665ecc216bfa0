/*
 * Checks the idempotence cache and the millisecond clock mostly without waiting on real time.
 * Cache tests go through replay(), which fixes the tenant to "t1", or call slot() to fill the
 * cache without running a create. Each create raises a counter, so the returned number tells a
 * fresh run from a replay. Time comes from a FakeClock that must outlive its cache, except in the
 * concurrency test, which uses the default clock and real threads.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/clock.hpp"
#include "db/errors.hpp"
#include "ipc/replay_cache.hpp"

namespace vx {
namespace {

using namespace std::chrono_literals;

template <class R, class F>
std::expected<R, StoreError> replay(IdempotenceCache& cache, std::string_view cmd, std::optional<std::string> id,
                                    F&& f) {
  return run_idempotent_create<R, StoreError>(cache, "t1", cmd, id, std::forward<F>(f));
}

struct FakeClock {
  std::chrono::steady_clock::time_point now{};
  IdempotenceCache::Clock fn() {
    // Captures this and not the value, so a later change of now is seen by the cache at its next
    // reading.
    return [this] { return now; };
  }
};

TEST(RequestId, Shape) {
  EXPECT_TRUE(is_valid_request_id("a1"));
  EXPECT_TRUE(is_valid_request_id(std::string(64, 'Z')));
  EXPECT_TRUE(is_valid_request_id("a_b-C9"));
  for (const std::string& bad : {std::string(), std::string(65, 'a'), std::string("a b"), std::string("é")}) {
    EXPECT_FALSE(is_valid_request_id(bad)) << bad;
  }
}

TEST(ReplayCache, RepeatReplaysFirstResultAndFailuresAreNotStored) {
  FakeClock clock;
  IdempotenceCache cache(clock.fn());
  int runs = 0;
  // The number counts real runs: 1 for a and b, 2 for c, 3 for other, 4 and 5 for d1 and d2. The
  // failing create leaves runs alone, hence "record-6" at the end.
  auto create = [&]() -> std::expected<std::string, StoreError> { return "record-" + std::to_string(++runs); };
  auto a = replay<std::string>(cache, "cmd_nuvra_create_note", "a1", create);
  auto b = replay<std::string>(cache, "cmd_nuvra_create_note", "a1", create);
  EXPECT_EQ(*a, "record-1");
  EXPECT_EQ(*b, "record-1");
  // Same id under another command is another key.
  auto c = replay<std::string>(cache, "cmd_scribo_create_document", "a1", create);
  EXPECT_EQ(*c, "record-2");
  // Same command and id under another tenant is another key: no account sees another's record.
  auto other = run_idempotent_create<std::string, StoreError>(cache, "t2", "cmd_nuvra_create_note", "a1", create);
  EXPECT_EQ(*other, "record-3");
  // An id of the wrong shape bypasses the cache.
  auto d1 = replay<std::string>(cache, "cmd_nuvra_create_note", "bad id", create);
  auto d2 = replay<std::string>(cache, "cmd_nuvra_create_note", "bad id", create);
  EXPECT_NE(*d1, *d2);
  // A failed create stores nothing; the fixed repeat runs the create.
  auto fail = [&]() -> std::expected<std::string, StoreError> {
    return std::unexpected(StoreError::invalid_input("x"));
  };
  EXPECT_FALSE((replay<std::string>(cache, "cmd_x", "r", fail).has_value()));
  EXPECT_EQ(*replay<std::string>(cache, "cmd_x", "r", create), "record-6");
}

TEST(ReplayCache, ExpiryAt120SecondsAndEvictionAt256) {
  FakeClock clock;
  IdempotenceCache cache(clock.fn());
  int runs = 0;
  auto create = [&]() -> std::expected<int, StoreError> { return ++runs; };
  EXPECT_EQ(*replay<int>(cache, "cmd", "k", create), 1);
  clock.now += 119s;
  EXPECT_EQ(*replay<int>(cache, "cmd", "k", create), 1);
  clock.now += 1s;  // 120 s after creation: gone
  // The replay at 119 s did not renew the entry: its age counts from creation.
  EXPECT_EQ(*replay<int>(cache, "cmd", "k", create), 2);

  cache.clear();
  for (int i = 0; i < 256; ++i) {
    // A step per entry makes one of them clearly the oldest, and 256 ms in all is far from expiry.
    clock.now += 1ms;
    (void)cache.slot("t1", "cmd", "id" + std::to_string(i));
  }
  EXPECT_EQ(cache.size(), 256u);
  clock.now += 1ms;
  (void)cache.slot("t1", "cmd", "new");  // evicts id0, the oldest
  EXPECT_EQ(cache.size(), 256u);
  auto before = runs;
  EXPECT_EQ(*replay<int>(cache, "cmd", "id0", create), before + 1);
}

TEST(ReplayCache, ARepeatOfTheOldestEntryOfAFullCacheIsReplayed) {
  FakeClock clock;
  IdempotenceCache cache(clock.fn());
  int runs = 0;
  auto create = [&]() -> std::expected<int, StoreError> { return ++runs; };
  EXPECT_EQ(*replay<int>(cache, "cmd", "oldest", create), 1);
  // Starts at 1 because "oldest" already takes one place, so the loop fills the cache without
  // evicting it.
  for (std::size_t i = 1; i < IdempotenceCache::kMaxEntries; ++i) {
    clock.now += 1ms;
    (void)cache.slot("t1", "cmd", "id" + std::to_string(i));
  }
  ASSERT_EQ(cache.size(), IdempotenceCache::kMaxEntries);
  clock.now += 1ms;
  // The lookup must come before any eviction: making room first would drop the very entry asked
  // for, and the create would return 2.
  EXPECT_EQ(*replay<int>(cache, "cmd", "oldest", create), 1);
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(cache.size(), IdempotenceCache::kMaxEntries);
}

TEST(ReplayCache, ConcurrentDuplicatesRunTheCreateOnce) {
  IdempotenceCache cache;
  std::atomic<int> runs{0};
  auto create = [&]() -> std::expected<int, StoreError> {
    // Keeps the first create running while the other threads arrive, so they meet one under way.
    std::this_thread::sleep_for(50ms);
    return ++runs;
  };
  std::vector<std::thread> threads;
  std::vector<int> results(8);
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([&, i] { results[i] = *replay<int>(cache, "cmd", "same", create); });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(runs.load(), 1);
  for (int r : results) EXPECT_EQ(r, 1);
}

TEST(Clock, TruncatesToTheMillisecondAndNeverGoesNegative) {
  EXPECT_EQ(epoch_ms_from_timespec(0, 0), 0);
  EXPECT_EQ(epoch_ms_from_timespec(0, 999'999), 0);
  EXPECT_EQ(epoch_ms_from_timespec(0, 1'000'000), 1);
  EXPECT_EQ(epoch_ms_from_timespec(1, 0), 1000);
  EXPECT_EQ(epoch_ms_from_timespec(-5, 0), 0);
  EXPECT_GT(now_epoch_ms(), 1'700'000'000'000);
}

TEST(Clock, ATestMovesItForwardForBothReaders) {
  const std::int64_t ms = now_epoch_ms();
  const std::int64_t ns = now_epoch_ns();
  // Steps that are not whole seconds carry into the seconds.
  advance_clock_for_tests(999);
  advance_clock_for_tests(3'600'001);
  advance_clock_for_tests(-86'400'000);  // never backwards
  advance_clock_for_tests(0);
  const std::int64_t ms_after = now_epoch_ms();
  const std::int64_t ns_after = now_epoch_ns();
  // 999 + 3,600,001 = 3,601,000 ms; the negative and zero steps add nothing. Real time only adds
  // to this, with 60 s allowed for a slow machine.
  EXPECT_GE(ms_after - ms, 3'601'000);
  EXPECT_LT(ms_after - ms, 3'601'000 + 60'000);
  EXPECT_GE(ns_after - ns, 3'601'000'000'000);
  // Holds because the milliseconds were read before the nanoseconds.
  EXPECT_LE(ms_after, ns_after / 1'000'000);
  EXPECT_LT(ns_after / 1'000'000 - ms_after, 60'000);
}

}  // namespace
}  // namespace vx
