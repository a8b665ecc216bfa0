// The folder watch: the throttle's edges on a fake clock, and the commands through the real
// executable without a session (events, replacement, failures, stop).

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "filra/watch.hpp"
#include "filra_session.hpp"

namespace vx::filra {
namespace {

using namespace std::chrono_literals;
using TimePoint = std::chrono::steady_clock::time_point;

TEST(FilraThrottle, LeadingEdgeOnAFakeClock) {
  TimePoint now = TimePoint(100s);
  Throttle t([&] { return now; });
  EXPECT_TRUE(t.admit());  // the first change after the start passes at once
  now += 249ms;
  EXPECT_FALSE(t.admit());
  now += 1ms;  // exactly 250 ms after the last emission
  EXPECT_TRUE(t.admit());
  now += 100ms;
  EXPECT_FALSE(t.admit());  // a dropped change does not move the window
  now += 150ms;
  EXPECT_TRUE(t.admit());
  // A clock that cannot go back a second starts its window at the start itself.
  TimePoint early = TimePoint(500ms);
  Throttle young([&] { return early; });
  EXPECT_FALSE(young.admit());
  early += 250ms;
  EXPECT_TRUE(young.admit());
}

}  // namespace
}  // namespace vx::filra

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The payload paths of the events that come within `window`.
std::vector<std::string> events_within(HeadlessClient& c, std::chrono::milliseconds window) {
  std::vector<std::string> out;
  const auto deadline = std::chrono::steady_clock::now() + window;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    auto line = c.read_line(left);
    if (!line) break;
    auto j = parse_json(*line);
    if (j && j->contains("event") && (*j)["event"] == "filra:fs:changed") out.push_back((*j)["payload"]["path"]);
  }
  return out;
}

TEST(FilraWatch, EventsThrottleReplacementAndFailures) {
  FilraSession s(false);
  auto& c = s.client();
  const fs::path a = s.work() / "A";
  const fs::path b = s.work() / "B";
  fs::create_directories(a / "sous");
  fs::create_directories(b);
  const std::string a_sent = a.string() + "/";  // the payload names the path as sent

  EXPECT_EQ(s.ok("cmd_filra_watch_folder", {{"path", a_sent}}), nullptr);
  write_file(a / "un.txt", "1");
  EXPECT_EQ(events_within(c, 400ms), (std::vector<std::string>{a_sent}));

  // Ten files within 100 ms: one event; a change 300 ms after it: a second one.
  for (int i = 0; i < 10; ++i) write_file(a / ("f" + std::to_string(i)), "x");
  auto burst = events_within(c, 300ms);
  EXPECT_EQ(burst.size(), 1u);
  write_file(a / "plus-tard.txt", "x");
  EXPECT_EQ(events_within(c, 400ms).size(), 1u);
  fs::rename(a / "sous", a / "renomme");
  EXPECT_EQ(events_within(c, 400ms).size(), 1u);

  // After B, changes in A send nothing and the payload names B.
  EXPECT_EQ(s.ok("cmd_filra_watch_folder", {{"path", b.string()}}), nullptr);
  write_file(a / "ignore.txt", "x");
  EXPECT_TRUE(events_within(c, 400ms).empty());
  write_file(b / "vu.txt", "x");
  EXPECT_EQ(events_within(c, 400ms), (std::vector<std::string>{b.string()}));

  // An empty path, or one the system would cut at a NUL, leaves the watch running.
  EXPECT_EQ(s.err("cmd_filra_watch_folder", {{"path", ""}}), filra_error("InvalidInput", "empty path"));
  EXPECT_EQ(s.err("cmd_filra_watch_folder", {{"path", a.string() + std::string("\0/x", 3)}}),
            filra_error("InvalidInput", "path contains NUL"));
  std::this_thread::sleep_for(300ms);
  write_file(b / "encore.txt", "x");
  EXPECT_EQ(events_within(c, 400ms).size(), 1u);

  // A missing path fails and stops the running watch all the same.
  const std::string missing = (s.work() / "absent").string();
  EXPECT_EQ(
      s.err("cmd_filra_watch_folder", {{"path", missing}}),
      filra_error("Internal", "watch start on " + missing + ": Input watch path is neither a file nor a directory."));
  std::this_thread::sleep_for(300ms);
  write_file(b / "apres.txt", "x");
  EXPECT_TRUE(events_within(c, 400ms).empty());

  EXPECT_EQ(s.ok("cmd_filra_stop_watch"), nullptr);
  EXPECT_EQ(s.ok("cmd_filra_stop_watch"), nullptr);
}

TEST(FilraWatch, AStoppedWatchSendsNothing) {
  FilraSession s(false);
  const fs::path dir = s.work() / "C";
  fs::create_directories(dir);
  EXPECT_EQ(s.ok("cmd_filra_watch_folder", {{"path", dir.string()}}), nullptr);
  EXPECT_EQ(s.ok("cmd_filra_stop_watch"), nullptr);
  write_file(dir / "x.txt", "x");
  EXPECT_TRUE(events_within(s.client(), 400ms).empty());
}

}  // namespace
}  // namespace vx::test
