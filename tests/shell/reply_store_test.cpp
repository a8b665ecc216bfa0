// The one-time store of large replies: a body is fetched once, by its own page, before its time.

#include <gtest/gtest.h>

#include "shell/reply_store.hpp"

namespace vx::shell {
namespace {

using namespace std::chrono_literals;

TEST(ReplyStoreTest, ABodyIsTakenOnceByItsOwnPageBeforeItsTime) {
  ReplyStore store(60s);
  // The store is handed the time in each call, so the test moves through a minute without
  // sleeping.
  const auto t0 = ReplyStore::Clock::time_point{} + 1h;
  const std::string path = store.put(std::string(5000, 'x'), 7, t0);
  ASSERT_TRUE(path.starts_with("/.reply/"));
  // The path is the 8 characters of "/.reply/" followed by a 32-character name.
  EXPECT_EQ(path.size(), 8u + 32u);
  EXPECT_NE(store.put("autre", 7, t0), path) << "every reply has a name of its own";

  EXPECT_EQ(store.take(path, 8, t0), std::nullopt) << "another page's fetch finds nothing";
  EXPECT_EQ(store.take(path + "0", 7, t0), std::nullopt);
  EXPECT_EQ(store.take("/assets/x.js", 7, t0), std::nullopt);
  // The three refused fetches above did not use the body up: it is still there at 59 s of its 60.
  EXPECT_EQ(store.take(path, 7, t0 + 59s), std::string(5000, 'x'));
  EXPECT_EQ(store.take(path, 7, t0 + 59s), std::nullopt) << "a second fetch finds nothing";
  // Two bodies were put and one taken, so "autre" is the one left.
  EXPECT_EQ(store.waiting(), 1u);
}

TEST(ReplyStoreTest, ABodyNeverFetchedGoesOnceItsTimeHasPassed) {
  ReplyStore store(60s);
  const auto t0 = ReplyStore::Clock::time_point{} + 1h;
  const std::string late = store.put("tard", 1, t0);
  const std::string soon = store.put("tôt", 1, t0 + 30s);
  // The end of the lifetime is exclusive: put at t0 with 60 s, the body is already refused at
  // exactly t0 + 60 s.
  EXPECT_EQ(store.take(late, 1, t0 + 60s), std::nullopt);
  // The body put at t0 + 30 s lives until t0 + 90 s, so a sweep at 89 s keeps it and one at 90 s
  // drops it.
  store.sweep(t0 + 89s);
  EXPECT_EQ(store.waiting(), 1u);
  store.sweep(t0 + 90s);
  EXPECT_EQ(store.waiting(), 0u);
  EXPECT_EQ(store.take(soon, 1, t0 + 90s), std::nullopt);
}

}  // namespace
}  // namespace vx::shell
