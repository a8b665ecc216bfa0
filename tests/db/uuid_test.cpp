// UUIDv7 ids and the hex forms the store writes.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <thread>
#include <vector>

#include "db/uuid.hpp"

namespace vx {
namespace {

TEST(UuidV7, TimeVersionAndVariant) {
  const std::int64_t ms = 0x0123456789AB;
  Uuid u = new_uuid_v7_at(ms);
  EXPECT_EQ(hex_lower(std::span(u).first(6)), "0123456789ab");
  EXPECT_EQ(u[6] >> 4, 7);
  EXPECT_EQ(u[8] >> 6, 2);
  // Later times sort after earlier ones, whatever the random part.
  EXPECT_LT(hex_lower(new_uuid_v7_at(ms)), hex_lower(new_uuid_v7_at(ms + 1)));

  std::set<std::string> seen;
  for (int i = 0; i < 1000; ++i) {
    std::string h = new_uuid_v7_hex();
    ASSERT_EQ(h.size(), 32u);
    ASSERT_EQ(h.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(h);
  }
  EXPECT_EQ(seen.size(), 1000u);
}

// Ids draw from a per-thread buffer of system random bytes: a forked child must not hand out the
// bytes its parent is about to use, and ids made in a burst never repeat.
TEST(UuidV7, ForkedChildrenAndBurstsNeverRepeat) {
  std::set<std::string> seen;
  for (int i = 0; i < 5000; ++i) ASSERT_TRUE(seen.insert(new_uuid_v7_hex()).second);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::string id = new_uuid_v7_hex();
    (void)!::write(fds[1], id.data(), id.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  char child[32];
  ASSERT_EQ(::read(fds[0], child, sizeof child), 32);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::string mine = new_uuid_v7_hex();
  EXPECT_NE(std::string(child, 32).substr(12), mine.substr(12)) << "the child reused the parent's random bytes";
}

// Ids of one process increase from every thread, also many within one millisecond.
TEST(UuidV7, IdsIncreaseWithinEachThreadAndNeverRepeat) {
  constexpr int kThreads = 8, kEach = 5000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&made, t] {
      for (int i = 0; i < kEach; ++i) made[static_cast<std::size_t>(t)].push_back(new_uuid_v7_hex());
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::string> all;
  for (const auto& ids : made) {
    int decreasing = 0;
    for (std::size_t i = 1; i < ids.size(); ++i) decreasing += ids[i - 1] < ids[i] ? 0 : 1;
    EXPECT_EQ(decreasing, 0);
    all.insert(ids.begin(), ids.end());
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  // Made after all of them, on this thread: above every one.
  EXPECT_GT(new_uuid_v7_hex(), *all.rbegin());
}

// The clock that keeps ids increasing is the process's, not a thread's: a burst on one thread runs
// it ahead of the wall clock, and an id made just after on another thread still sorts after the
// burst's last.
TEST(UuidV7, AnIdMadeOnAnotherThreadAfterABurstSortsAfterIt) {
  std::string last;
  for (int i = 0; i < 200000; ++i) last = new_uuid_v7_hex();
  std::string other;
  std::thread([&other] { other = new_uuid_v7_hex(); }).join();
  EXPECT_GT(other, last);
}

// The stamp follows the clock in 1/4096 ms, and never repeats or goes back whatever the clock
// reads: the same tick, a clock set back, a time before 1970.
TEST(UuidV7Clock, StampsFollowTheClockAndOnlyIncrease) {
  UuidV7Clock clock;
  constexpr std::int64_t ms = 1'000'000;  // in nanoseconds
  const std::int64_t t0 = 1'700'000'000'000 * ms;
  const std::uint64_t s0 = 1'700'000'000'000ull * 4096;
  struct Step {
    const char* what;
    std::int64_t reading_ns;
    std::uint64_t stamp;
  };
  const Step steps[] = {
      {"a first reading", t0, s0},
      {"the same reading", t0, s0 + 1},
      {"a quarter of a millisecond later", t0 + ms / 4, s0 + 1024},
      {"a reading within the same tick", t0 + ms / 4 + 100, s0 + 1025},
      {"the clock set back a second", t0 - 1000 * ms, s0 + 1026},
      {"a time before 1970", -5, s0 + 1027},
      {"the next millisecond", t0 + ms, s0 + 4096},
  };
  for (const auto& st : steps) EXPECT_EQ(clock.next(st.reading_ns), st.stamp) << st.what;

  // The stamp's milliseconds, then its sub-millisecond bits after the version; the variant; the
  // rest random.
  const std::uint64_t stamp = std::uint64_t{0x0123456789AB} << 12 | 0xCDE;
  Uuid u = uuid_v7_from_stamp(stamp);
  EXPECT_EQ(hex_lower(std::span(u).first(8)), "0123456789ab7cde");
  EXPECT_EQ(u[8] >> 6, 2);
  const Uuid again = uuid_v7_from_stamp(stamp);
  EXPECT_NE(hex_lower(std::span(u).subspan(8)), hex_lower(std::span(again).subspan(8)));
}

TEST(Hex, EncodeDecodeAndFaults) {
  Uuid id{};
  for (std::size_t i = 0; i < 16; ++i) id[i] = static_cast<std::uint8_t>(i * 17);
  EXPECT_EQ(uuid_hyphenated(id), "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(uuid_from_hex("00112233445566778899AABBCCDDEEFF"), id);
  EXPECT_EQ(uuid_from_hex("0011"), std::nullopt);

  struct Case {
    const char* text;
    const char* fault;
  };
  const Case cases[] = {
      {"0g", "Invalid character 'g' at position 1"},
      {"abc", "Odd number of digits"},
      {"a b0", "Invalid character ' ' at position 1"},
  };
  for (const auto& k : cases) {
    auto r = decode_hex(k.text);
    ASSERT_FALSE(r) << k.text;
    EXPECT_EQ(r.error().description, k.fault);
  }
  auto ok = decode_hex("00fF");
  ASSERT_TRUE(ok);
  EXPECT_EQ(*ok, (std::vector<std::uint8_t>{0x00, 0xFF}));
}

}  // namespace
}  // namespace vx
