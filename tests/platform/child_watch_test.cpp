// Children's answers waited for without a thread: a frame, a crash, a limit, a child that says
// nothing in time, and many children at once; each child reaped once it is done.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/child_watch.hpp"

namespace vx::platform {
namespace {

using namespace std::chrono_literals;
using Failure = FrameReader::Failure;

Deadline in(std::chrono::milliseconds d) { return std::chrono::steady_clock::now() + d; }

// Answers delivered by the watching thread, collected for the test's thread.
class Answers {
 public:
  std::function<void(ChildAnswer)> sink() {
    return [this](ChildAnswer a) {
      std::lock_guard lock(mu_);
      got_.push_back(std::move(a));
      cv_.notify_all();
    };
  }
  std::vector<ChildAnswer> wait_for(std::size_t n, std::chrono::seconds timeout = 30s) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, timeout, [&] { return got_.size() >= n; });
    return got_;
  }
  std::size_t count() {
    std::lock_guard lock(mu_);
    return got_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ChildAnswer> got_;
};

ChildProcess shell(const std::string& script, ChildLimits limits = {}) {
  auto c = ChildProcess::start({"/bin/sh", {"-c", script}, limits, {}, {}});
  EXPECT_TRUE(c.has_value()) << c.error();
  return std::move(*c);
}

// No child of this process is left, running or waiting to be reaped.
bool no_child_left() {
  for (int i = 0; i < 50; ++i) {
    if (::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

TEST(ChildWatch, EachEndGivesItsAnswer) {
  struct Case {
    const char* script;
    std::chrono::milliseconds deadline;
    const char* payload;  // nullptr: no frame
    Failure failure;
    int signal;  // the signal that ended it, 0 for none known
  };
  const std::vector<Case> cases = {
      {"printf 'A 5\\nbonjour'; sleep 30", 10s, "bonjo", Failure::None, 0},  // answered: the rest is not waited for
      {"kill -SEGV $$", 10s, nullptr, Failure::EndOfStream, SIGSEGV},
      {"exit 3", 10s, nullptr, Failure::EndOfStream, 0},
      {"sleep 30", 300ms, nullptr, Failure::Deadline, 0},
      {"printf 'not a frame header at all, far too long'; sleep 30", 10s, nullptr, Failure::Malformed, 0},
      {"printf 'A 99999\\n'; sleep 30", 10s, nullptr, Failure::TooLarge, 0},
  };
  Answers answers;
  const auto t0 = std::chrono::steady_clock::now();
  for (const auto& c : cases) await_first_frame(shell(c.script), 1000, in(c.deadline), answers.sink());
  auto got = answers.wait_for(cases.size());
  ASSERT_EQ(got.size(), cases.size());
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
  // The answers come in the order the children end; each is matched by what it holds.
  for (const auto& c : cases) {
    bool found = false;
    for (const auto& a : got) {
      const bool same = c.payload != nullptr
                            ? a.frame && a.frame->payload == c.payload
                            : !a.frame && a.failure == c.failure &&
                                  (c.signal == 0 || (a.exit && a.exit->signaled && a.exit->code == c.signal));
      found = found || same;
    }
    EXPECT_TRUE(found) << c.script;
  }
  for (const auto& a : got) {
    if (!a.frame && a.failure == Failure::EndOfStream && a.exit && !a.exit->signaled) {
      EXPECT_EQ(a.exit->code, 3);
    }
  }
  EXPECT_TRUE(no_child_left());
}

TEST(ChildWatch, ManyChildrenHoldNoThreadOfTheCaller) {
  Answers answers;
  const int n = 40;
  for (int i = 0; i < n; ++i) {
    const std::string p = std::to_string(i);
    await_first_frame(shell("sleep 1; printf 'A " + std::to_string(p.size()) + "\\n" + p + "'"), 100, in(30s),
                      answers.sink());
  }
  // Every call returned before any child answered.
  EXPECT_EQ(answers.count(), 0u);
  auto got = answers.wait_for(n);
  ASSERT_EQ(got.size(), static_cast<std::size_t>(n));
  for (const auto& a : got) EXPECT_TRUE(a.frame.has_value());
  EXPECT_TRUE(no_child_left());
}

}  // namespace
}  // namespace vx::platform
