#pragma once
// Real analytics sessions for in-process tests: opened with the module's limits (a shorter
// time-out where a test needs one), filled with a few tables, then locked down.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "bi/engine/execute.hpp"
#include "bi/engine/session.hpp"

namespace vx::bi::test {

struct Session {
  AnalyticsSession session;
  QueryWatchdog watchdog;
};

// Opens a session and its watchdog (on `clock`), runs `setup` (statements before the lock-down)
// and, when `lock` is set, locks the engine down.
inline Session open_session(std::chrono::nanoseconds timeout = std::chrono::seconds(30), const std::string& setup = {},
                            bool lock = true, const WaitClock& clock = steady_wait_clock()) {
  auto limits = bi_engine_defaults();
  auto s = AnalyticsSession::open(limits);
  if (!s) throw std::runtime_error("open: " + s.error().message);
  auto wd = QueryWatchdog::start(s->interrupt_handle(), timeout, clock);
  if (!wd) throw std::runtime_error("watchdog: " + wd.error().message);
  Session out{std::move(*s), std::move(*wd)};
  if (!setup.empty()) {
    auto r = run_batch(out.session, out.watchdog, setup);
    if (!r) throw std::runtime_error("setup: " + r.error().message);
  }
  if (lock) {
    auto r = lock_down_engine(out.session, out.watchdog);
    if (!r) throw std::runtime_error("lock: " + r.error().message);
  }
  return out;
}

// Threads of this process named "bi-watchdog".
inline int watchdog_threads() {
  int n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(e.path() / "comm");
    std::string name;
    std::getline(comm, name);
    if (name == "bi-watchdog") ++n;
  }
  return n;
}

// The watchdog threads left once every stopped one has left the process. A joined thread can
// still be listed for a moment (join returns when the thread has finished, a little before the
// kernel drops it from /proc), so this waits for the count to reach zero; a thread that was
// never stopped stays and is counted.
inline int watchdog_threads_after_stop() {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int n = watchdog_threads();
  while (n != 0 && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    n = watchdog_threads();
  }
  return n;
}

// Every engine test ends with no watchdog left behind, whatever path it took.
class EngineTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(watchdog_threads_after_stop(), 0); }
};

}  // namespace vx::bi::test
