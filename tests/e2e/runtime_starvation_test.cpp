// Slow blocking steps in flight must not hold back the other commands.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "support/headless_client.hpp"

namespace vx::test {
namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

TEST(RuntimeStarvation, SlowStepsInFlightDoNotDelayAFastTaskOrANoteRead) {
  PrivateHome home;
  HeadlessClient app{home.env({"VALTRIX_TEST_COMMANDS=1"})};
  auto probe = app.call("cmd_test_slow_step", {{"ms", 0}});
  if (!probe.ok) GTEST_SKIP() << "built without the test seams: " << probe.raw;

  auto created = app.call("cmd_auth_create_user", {{"email", "a@b.fr"}, {"displayName", "A"}, {"password", "pw"}});
  ASSERT_TRUE(created.ok) << created.raw;
  auto note = app.call("cmd_nuvra_create_note", {{"input", {{"title", "Lecture"}}}});
  ASSERT_TRUE(note.ok) << note.raw;
  const std::string note_id = note.value["id"].get<std::string>();

  // Idle times, the best of a few calls each.
  auto timed = [&](const std::string& cmd, const Json& args) {
    auto t0 = Clock::now();
    auto r = app.call(cmd, args, "", std::chrono::seconds(30));
    double ms = ms_since(t0);
    EXPECT_TRUE(r.ok) << cmd << " " << r.raw;
    return ms;
  };
  double idle_trivial = 1e9, idle_read = 1e9;
  for (int i = 0; i < 5; ++i) {
    idle_trivial = std::min(idle_trivial, timed("cmd_auth_is_first_launch", Json::object()));
    idle_read = std::min(idle_read, timed("cmd_nuvra_get_note", {{"id", note_id}}));
  }

  constexpr int kSlow = 60;
  constexpr int kSleepMs = 3000;
  std::vector<long> slow;
  auto sent = Clock::now();
  for (int i = 0; i < kSlow; ++i) slow.push_back(app.send("cmd_test_slow_step", {{"ms", kSleepMs}}));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let every slow step start

  double busy_trivial = timed("cmd_auth_is_first_launch", Json::object());
  double busy_read = timed("cmd_nuvra_get_note", {{"id", note_id}});
  double both = ms_since(sent);
  std::printf("idle: trivial %.2f ms, note read %.2f ms; with %d slow steps: %.2f ms, %.2f ms\n", idle_trivial,
              idle_read, kSlow, busy_trivial, busy_read);
  // The fast answers come long before the first slow step can end; on a runtime whose tasks hold
  // their thread, they wait for the slow steps.
  EXPECT_LT(both, kSleepMs - 500);
  EXPECT_LT(busy_trivial, idle_trivial + 250);
  EXPECT_LT(busy_read, idle_read + 250);

  for (long id : slow) {
    auto r = app.wait(id, std::chrono::seconds(30));
    EXPECT_TRUE(r.ok) << r.raw;
    EXPECT_EQ(r.value, kSleepMs);
  }
  EXPECT_GE(ms_since(sent), kSleepMs);
}

TEST(RuntimeStarvation, EndOfInputWaitsForSlowStepsStillRunning) {
  PrivateHome home;
  HeadlessClient app{home.env({"VALTRIX_TEST_COMMANDS=1"})};
  auto probe = app.call("cmd_test_slow_step", {{"ms", 0}});
  if (!probe.ok) GTEST_SKIP() << "built without the test seams: " << probe.raw;
  std::vector<long> ids;
  for (int i = 0; i < 30; ++i) ids.push_back(app.send("cmd_test_slow_step", {{"ms", 300}}));
  for (int i = 0; i < 30; ++i) ids.push_back(app.send("cmd_auth_is_first_launch"));
  EXPECT_EQ(app.finish(), 0);
  for (long id : ids) EXPECT_TRUE(app.wait(id, std::chrono::seconds(1)).ok) << id;
}

// Tasks suspended in a wait hold no thread: more of them than the blocking pool has threads leave
// a fast command its idle time, and end of input still waits for each of them to answer.
TEST(RuntimeStarvation, SuspendedTasksHoldNoThreadAndAreAnsweredBeforeTheEnd) {
  PrivateHome home;
  HeadlessClient app{home.env({"VALTRIX_TEST_COMMANDS=1"})};
  auto probe = app.call("cmd_test_wait", {{"ms", 0}});
  if (!probe.ok) GTEST_SKIP() << "built without the test seams: " << probe.raw;
  constexpr int kWaiting = 400;  // beyond the blocking pool's 128 threads
  constexpr int kWaitMs = 3000;
  std::vector<long> ids;
  auto sent = Clock::now();
  for (int i = 0; i < kWaiting; ++i) ids.push_back(app.send("cmd_test_wait", {{"ms", kWaitMs}}));
  auto fast = app.call("cmd_auth_is_first_launch", Json::object(), "", std::chrono::seconds(30));
  EXPECT_TRUE(fast.ok) << fast.raw;
  EXPECT_LT(ms_since(sent), kWaitMs - 500) << "a fast command waited for the suspended ones";
  EXPECT_EQ(app.finish(), 0);
  for (long id : ids) {
    auto r = app.wait(id, std::chrono::seconds(1));
    EXPECT_TRUE(r.ok) << id << " " << r.raw;
    EXPECT_EQ(r.value, kWaitMs);
  }
  EXPECT_GE(ms_since(sent), kWaitMs);
}

}  // namespace
}  // namespace vx::test
