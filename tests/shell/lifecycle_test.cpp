/*
 * Exercises the quit handover against a fake event sink and a recording exit callback, then the
 * reading of keyboard shortcuts. A handover test builds a sink, a shared gate and a probe, starts
 * the handover, and checks the exits that the probe recorded. The gate's ready flag is what a test
 * raises to confirm the quit. The shortcut test is a table of its own and uses none of these
 * helpers.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "shell/lifecycle.hpp"

namespace vx::shell {
namespace {

class FakeApp final : public AppHandle {
 public:
  explicit FakeApp(bool deliver) : deliver_(deliver) {}
  bool emit(std::string_view event, const Json& payload) override {
    std::lock_guard lock(mu_);
    events.emplace_back(std::string(event), payload);
    // The answer is fixed at construction, and the event is recorded even when delivery is
    // reported as failed.
    return deliver_;
  }
  std::vector<std::pair<std::string, Json>> events;

 private:
  bool deliver_;
  std::mutex mu_;
};

// Records the exits requested, and when.
struct ExitProbe {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  std::chrono::steady_clock::time_point at;
  // The returned callback keeps a pointer to this probe, so the probe must outlive every call to
  // it.
  std::function<void(int)> fn() {
    return [this](int code) {
      std::lock_guard lock(mu);
      codes.push_back(code);
      at = std::chrono::steady_clock::now();
      cv.notify_all();
    };
  }
  // The predicate is tested before blocking, so an exit that came before this call still counts.
  // More than n exits also pass, and the result is false after 10 seconds with too few.
  bool wait(std::size_t n) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return codes.size() >= n; });
  }
};

// The second value is the limit: 300 ms keeps a test that runs into it quick, and far below the
// probe's 10 seconds.
constexpr QuitTiming kShort{std::chrono::milliseconds(1), std::chrono::milliseconds(300)};

TEST(QuitHandover, ConfirmationGivenBeforeQuitIsDiscarded) {
  FakeApp app(true);
  auto gate = std::make_shared<QuitGate>();
  gate->ready = true;  // an old confirmation
  ExitProbe probe;
  // Taken before the start, so the measured span cannot leave out part of the wait.
  auto t0 = std::chrono::steady_clock::now();
  start_quit_handover(app, gate, probe.fn(), kShort);
  ASSERT_TRUE(probe.wait(1));
  EXPECT_EQ(probe.codes, std::vector<int>{0});
  EXPECT_GE(probe.at - t0, kShort.limit);  // it waited for the limit: the old confirmation did not count
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "app://before-quit");
  EXPECT_TRUE(app.events[0].second.is_null());
}

TEST(QuitHandover, ConfirmationDuringTheWaitEndsIt) {
  FakeApp app(true);
  auto gate = std::make_shared<QuitGate>();
  ExitProbe probe;
  // A limit far beyond the test's own wait: only the confirmation can end it in time.
  start_quit_handover(app, gate, probe.fn(), {std::chrono::milliseconds(1), std::chrono::seconds(60)});
  // Gives the wait time to get under way, so the flag is raised during it and not before.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  gate->ready = true;
  ASSERT_TRUE(probe.wait(1));
  EXPECT_EQ(probe.codes, std::vector<int>{0});
}

TEST(QuitHandover, UndeliverableEventEndsAtOnce) {
  FakeApp app(false);
  auto gate = std::make_shared<QuitGate>();
  ExitProbe probe;
  start_quit_handover(app, gate, probe.fn(), {std::chrono::milliseconds(1), std::chrono::seconds(60)});
  EXPECT_EQ(probe.codes, std::vector<int>{0});  // synchronously, no thread
}

TEST(QuitHandover, SecondQuitStartsASecondWait) {
  FakeApp app(true);
  auto gate = std::make_shared<QuitGate>();
  ExitProbe probe;
  start_quit_handover(app, gate, probe.fn(), kShort);
  start_quit_handover(app, gate, probe.fn(), kShort);
  // Both calls share one gate, yet each must send its own event and produce its own exit.
  ASSERT_TRUE(probe.wait(2));
  EXPECT_EQ(app.events.size(), 2u);
}

TEST(Shortcut, ParsesAndFormats) {
  struct Case {
    const char* in;
    const char* text;
    const char* accel;
  };
  // Modifier order in the input does not matter: "Super+Control+1" comes out as
  // "control+super+Digit1". The text form names the key by its code, while the accelerator uses
  // the plain "1".
  const Case cases[] = {
      {"CommandOrControl+Alt+Space", "control+alt+Space", "<Ctrl><Alt>space"},
      {"Alt+Shift+K", "shift+alt+KeyK", "<Shift><Alt>k"},
      {"Super+Control+1", "control+super+Digit1", "<Ctrl><Super>1"},
      {"ctrl+F5", "control+F5", "<Ctrl>F5"},
      {"Escape", "Escape", "Escape"},
  };
  for (const auto& c : cases) {
    auto s = parse_shortcut(c.in);
    ASSERT_TRUE(s) << c.in << ": " << s.error();
    EXPECT_EQ(s->text(), c.text) << c.in;
    EXPECT_EQ(s->accelerator(), c.accel) << c.in;
  }
  // Each entry breaks one thing, such as a modifier without a key, an unknown modifier, or a
  // function key out of range (F5 passes above, F25 does not).
  for (const char* bad : {"", "Control+", "Hyper+Space", "Control+Alt+Banana", "F25", "Control++"}) {
    EXPECT_FALSE(parse_shortcut(bad)) << bad;
  }
}

}  // namespace
}  // namespace vx::shell
