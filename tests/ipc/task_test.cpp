// Task bodies that wait (co_await) without holding a thread: waits for a permit and for an
// answer leave the blocking pool free for every other command, the steps of one body keep their
// order, and failures after a wait are answered like failures before it.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bi/commands/query_slots.hpp"
#include "db/errors.hpp"
#include "ipc/command.hpp"
#include "ipc/runtime.hpp"
#include "ipc/runtime_hold.hpp"
#include "ipc/task.hpp"
#include "support/capture.hpp"

namespace vx {
namespace {

using namespace std::chrono_literals;
using Slot = WaitSlot<std::string>;

// More waits than the blocking pool has threads: a wait that parked a thread would leave no room.
constexpr int kWaiters = 300;

// What the waiting commands wait on, shared by the test and the bodies.
struct Waits {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Slot>> slots;  // by waiter name
  bi::FifoPermits permits{2};
  std::vector<std::string> log;  // "name:step", in the order the steps ran

  void note(std::string s) {
    std::lock_guard lock(mu);
    log.push_back(std::move(s));
  }
};

class TaskCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    states.manage(waits);
    // Waits for the answer that the test gives its slot (the window answering a tool call).
    table.task<StoreError>(
        "cmd_test_wait_answer",
        [](std::string name, std::shared_ptr<Waits> w) -> Task<std::expected<std::string, StoreError>> {
          auto slot = std::make_shared<Slot>();
          {
            std::lock_guard lock(w->mu);
            w->slots[name] = slot;
          }
          auto answer = co_await slot->wait(60s);
          if (!answer) co_return std::unexpected(StoreError::internal("no answer for " + name));
          co_return name + "=" + *answer;
        },
        Arg<std::string>{"name"}, State<Waits>{"waits"});
    // Takes one of the two permits, then a blocking step, then lets it go.
    table.task<StoreError>(
        "cmd_test_wait_permit",
        [](std::string name, std::shared_ptr<Waits> w) -> Task<std::expected<std::string, StoreError>> {
          auto permit = co_await w->permits.acquire_async();
          co_return run_blocking<StoreError>([&]() -> std::expected<std::string, StoreError> {
            w->note(name);
            return name;
          });
        },
        Arg<std::string>{"name"}, State<Waits>{"waits"});
    // Three blocking steps with two waits between them.
    table.task<StoreError>(
        "cmd_test_steps",
        [](std::string name, std::shared_ptr<Waits> w) -> Task<std::expected<std::string, StoreError>> {
          std::string trail;
          auto step = [&](const char* s) {
            return run_blocking<StoreError>([&]() -> std::expected<std::monostate, StoreError> {
              w->note(name + ":" + s);
              trail += s;
              return std::monostate{};
            });
          };
          if (auto r = step("a"); !r) co_return std::unexpected(r.error());
          co_await sleep_for(5ms);
          if (auto r = step("b"); !r) co_return std::unexpected(r.error());
          co_await to_blocking_pool();
          auto permit = co_await w->permits.acquire_async();
          if (auto r = step("c"); !r) co_return std::unexpected(r.error());
          co_return trail;
        },
        Arg<std::string>{"name"}, State<Waits>{"waits"});
    table.task<StoreError>(
        "cmd_test_throw_after_wait",
        [](std::string where) -> Task<std::expected<std::string, StoreError>> {
          co_await sleep_for(1ms);
          if (where == "body") throw std::runtime_error("after the wait");
          co_return run_blocking<StoreError>(
              []() -> std::expected<std::string, StoreError> { throw std::runtime_error("in the step"); });
        },
        Arg<std::string>{"where"});
    table.task<StoreError>(
        "cmd_test_short_wait",
        [](std::shared_ptr<Waits> w) -> Task<std::expected<std::string, StoreError>> {
          auto slot = std::make_shared<Slot>();
          auto answer = co_await slot->wait(20ms);
          // Once the wait has ended, a late answer is refused.
          const bool late_refused = !slot->offer("late");
          w->note(late_refused ? "late refused" : "late taken");
          co_return answer.value_or("<timeout>");
        },
        State<Waits>{"waits"});
    table.task<StoreError>("cmd_test_plain", []() -> std::expected<std::string, StoreError> {
      return run_blocking<StoreError>([]() -> std::expected<std::string, StoreError> { return "plain"; });
    });
    table.set_env({&states, nullptr});
  }

  std::shared_ptr<test::Capture> start(const std::string& cmd, Json payload = Json::object()) {
    auto cap = std::make_shared<test::Capture>();
    Call c;
    c.cmd = cmd;
    c.payload = std::move(payload);
    c.responder = cap;
    EXPECT_TRUE(table.handle(std::move(c)));
    return cap;
  }

  std::size_t slots_waiting() {
    std::lock_guard lock(waits->mu);
    return waits->slots.size();
  }

  bool eventually(const std::function<bool()>& ok, std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!ok()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::shared_ptr<Waits> waits = std::make_shared<Waits>();
  StateMap states;
  CommandTable table;
};

TEST_F(TaskCommandTest, CommandsWaitingForAnswersHoldNoThread) {
  std::vector<std::shared_ptr<test::Capture>> waiting;
  for (int i = 0; i < kWaiters; ++i)
    waiting.push_back(start("cmd_test_wait_answer", {{"name", "w" + std::to_string(i)}}));
  ASSERT_TRUE(eventually([&] { return slots_waiting() == kWaiters; })) << slots_waiting();

  // Every waiter is suspended; another command is answered at once, and the waits hold no threads.
  auto plain = start("cmd_test_plain");
  auto answer = plain->wait_for(10s);
  ASSERT_TRUE(answer.has_value()) << "a plain command starved behind waiting ones";
  EXPECT_EQ(*answer, std::make_pair(true, std::string(R"("plain")")));
  for (auto& w : waiting) EXPECT_EQ(w->count(), 0);

  for (int i = 0; i < kWaiters; ++i) EXPECT_TRUE(waits->slots["w" + std::to_string(i)]->offer("r" + std::to_string(i)));
  for (int i = 0; i < kWaiters; ++i) {
    auto a = waiting[i]->wait_for(20s);
    ASSERT_TRUE(a.has_value()) << i;
    EXPECT_EQ(*a, std::make_pair(true, "\"w" + std::to_string(i) + "=r" + std::to_string(i) + "\""));
  }
  // A second answer to an ended wait is refused; closing an ended wait does nothing.
  EXPECT_FALSE(waits->slots["w0"]->offer("again"));
  EXPECT_FALSE(waits->slots["w0"]->close());
}

TEST_F(TaskCommandTest, PermitsGoToWaitersInOrderWithoutParkingThreads) {
  // The test holds both permits: every command queues for one.
  auto p1 = std::make_unique<bi::FifoPermits::Permit>(waits->permits.acquire());
  auto p2 = std::make_unique<bi::FifoPermits::Permit>(waits->permits.acquire());
  std::vector<std::shared_ptr<test::Capture>> waiting;
  // One at a time, each queued before the next asks: the order they asked is known.
  for (int i = 0; i < kWaiters; ++i) {
    waiting.push_back(start("cmd_test_wait_permit", {{"name", std::to_string(i)}}));
    ASSERT_TRUE(eventually([&] { return waits->permits.waiting() == static_cast<std::size_t>(i + 1); })) << i;
  }

  auto plain = start("cmd_test_plain");
  ASSERT_TRUE(plain->wait_for(10s).has_value()) << "a plain command starved behind commands waiting for a permit";

  // A thread that waits the blocking way queues behind them like any other caller.
  std::atomic<bool> blocked_got{false};
  std::thread blocked([&] {
    auto p = waits->permits.acquire();
    blocked_got = true;
  });
  ASSERT_TRUE(eventually([&] { return waits->permits.waiting() == kWaiters + 1; }));

  // One permit goes round: the waiters get it strictly in the order they asked.
  p1.reset();
  for (int i = 0; i < kWaiters; ++i) {
    auto a = waiting[i]->wait_for(20s);
    ASSERT_TRUE(a.has_value()) << i;
    EXPECT_TRUE(a->first) << a->second;
  }
  blocked.join();
  EXPECT_TRUE(blocked_got);
  {
    std::lock_guard lock(waits->mu);
    ASSERT_EQ(waits->log.size(), static_cast<std::size_t>(kWaiters));
    for (int i = 0; i < kWaiters; ++i) EXPECT_EQ(waits->log[i], std::to_string(i));
  }
  p2.reset();
  EXPECT_EQ(waits->permits.available(), 2u);
  EXPECT_EQ(waits->permits.waiting(), 0u);
}

TEST_F(TaskCommandTest, StepsOfOneBodyRunInTheirOrder) {
  std::vector<std::shared_ptr<test::Capture>> runs;
  for (int i = 0; i < 40; ++i) runs.push_back(start("cmd_test_steps", {{"name", std::to_string(i)}}));
  for (auto& r : runs) {
    auto a = r->wait_for(20s);
    ASSERT_TRUE(a.has_value());
    EXPECT_EQ(*a, std::make_pair(true, std::string(R"("abc")")));
  }
  std::lock_guard lock(waits->mu);
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    std::vector<std::string> mine;
    for (auto& s : waits->log) {
      if (s.starts_with(n + ":")) mine.push_back(s.substr(n.size() + 1));
    }
    EXPECT_EQ(mine, (std::vector<std::string>{"a", "b", "c"})) << n;
  }
}

TEST_F(TaskCommandTest, FailuresAndTimeoutsAfterAWaitAreAnswered) {
  struct Case {
    std::string where;
    std::string message_start;
    std::string message_end;
  };
  for (const Case& c : std::vector<Case>{
           {"body", "task join: task ", R"( panicked with message "after the wait")"},
           {"step", "task join: task ", R"( panicked with message "in the step")"},
       }) {
    auto cap = start("cmd_test_throw_after_wait", {{"where", c.where}});
    auto a = cap->wait_for(10s);
    ASSERT_TRUE(a.has_value()) << c.where;
    EXPECT_FALSE(a->first);
    auto j = parse_json(a->second);
    ASSERT_TRUE(j.has_value()) << a->second;
    EXPECT_EQ((*j)["kind"], "Internal");
    std::string m = (*j)["message"];
    EXPECT_TRUE(m.starts_with(c.message_start)) << m;
    EXPECT_TRUE(m.ends_with(c.message_end)) << m;
    EXPECT_EQ(cap->count(), 1);
  }

  auto timed = start("cmd_test_short_wait");
  auto a = timed->wait_for(10s);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, std::make_pair(true, std::string(R"("<timeout>")")));
  std::lock_guard lock(waits->mu);
  EXPECT_EQ(waits->log, std::vector<std::string>{"late refused"});
}

TEST_F(TaskCommandTest, ArgumentsAreCheckedBeforeTheBodyStarts) {
  auto cap = start("cmd_test_wait_answer", Json::object());
  auto a = cap->wait_for(10s);
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(*a, std::make_pair(false, std::string(R"("invalid args `name` for command `cmd_test_wait_answer`: )"
                                                  R"(command cmd_test_wait_answer missing required key name")")));
  EXPECT_EQ(slots_waiting(), 0u);
}

// Jobs that can only end together: each waits until all of them have started. A pool that ran a
// group of jobs one after another on one thread, or gave threads only to jobs that found none
// idle, would never end them.
bool has_thread_named(const std::string& name) {
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) return true;
  }
  return false;
}

// A timer armed while the worker is held back (a headless start, before its first reply) starts
// no thread, and fires once the hold is let go. (Run alone, as the test runner does, the process
// has no worker before it.)
TEST(RuntimeTimers, ATimerArmedWhileTheWorkerIsHeldFiresOnceLetGo) {
  const bool fresh = !has_thread_named("valtrix-worker");
  hold_timer_thread();
  auto fired = std::make_shared<std::promise<void>>();
  (void)Runtime::get().spawn_after(std::chrono::milliseconds(1000), [fired] { fired->set_value(); });
  if (fresh) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // a thread started would have named itself
    EXPECT_FALSE(has_thread_named("valtrix-worker")) << "a worker started while held";
  }
  let_go_timer_thread();
  EXPECT_EQ(fired->get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

TEST(BlockingPoolTest, JobsStuckBehindBlockedOnesGetThreadsOfTheirOwn) {
  struct Case {
    const char* where;
    int jobs;
    bool batched;  // posted as one burst, as the reader posts the tasks of requests in hand
  };
  for (const Case c : {Case{"a group of 16", 16, true}, Case{"a burst of 100", 100, true},
                       Case{"100 posted one by one", 100, false}}) {
    std::mutex mu;
    std::condition_variable cv;
    int started = 0;
    int ended = 0;
    bool release = false;
    auto job = [&] {
      std::unique_lock lock(mu);
      ++started;
      cv.notify_all();
      cv.wait_for(lock, 20s, [&] { return release || started == c.jobs; });
      ++ended;
      cv.notify_all();
    };
    {
      std::optional<Runtime::TaskBatch> batch;
      if (c.batched) batch.emplace();
      for (int i = 0; i < c.jobs; ++i) Runtime::get().post_task(job);
    }
    std::unique_lock lock(mu);
    const bool all = cv.wait_for(lock, 10s, [&] { return ended == c.jobs; });
    EXPECT_TRUE(all) << c.where << ": " << started << " of " << c.jobs << " started";
    release = true;
    cv.notify_all();
    cv.wait(lock, [&] { return ended == c.jobs; });
  }
}

// A blocking step hands back its result only once what it captured is gone: the caller, resumed,
// is the last owner of what it shared with the step (a store pool it then closes), never the
// pool's thread a moment later. Run from a thread of no pool, so the step goes to the pool.
TEST(BlockingPoolTest, AStepLetsGoOfWhatItHoldsBeforeItsResultIsHandedBack) {
  struct SlowToRelease {
    std::atomic<bool>& released;
    ~SlowToRelease() {
      std::this_thread::sleep_for(20ms);  // a pool closing: its threads are being joined
      released.store(true);
    }
  };
  for (const bool throws : {false, true}) {
    std::atomic<bool> released{false};
    auto held = std::make_shared<SlowToRelease>(released);
    std::optional<std::expected<int, std::string>> r;
    std::thread outside([&] {
      r = run_blocking_raw([held = std::move(held), throws]() -> int {
        if (throws) throw std::runtime_error("échec");
        return 7;
      });
    });
    outside.join();
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->has_value(), !throws) << (r->has_value() ? "" : r->error());
    EXPECT_TRUE(released.load()) << (throws ? "after a throw" : "after a result");
  }
}

// Settling the runtime (what a test program does before its static objects end) waits for the
// jobs posted to the pool and to the workers until each has let go of what it captured, does not
// wait for a timer not yet due, and gives up at its bound while a job is still going.
TEST(BlockingPoolTest, SettlingWaitsForRunningJobsAndWhatTheyHoldUpToItsBound) {
  struct SlowToRelease {
    std::atomic<int>& released;
    ~SlowToRelease() {
      std::this_thread::sleep_for(30ms);
      ++released;
    }
  };
  auto& rt = Runtime::get();
  ASSERT_EQ(Runtime::if_made(), &rt);
  std::atomic<int> released{0};
  auto cancel = rt.spawn_after(std::chrono::minutes(10), [] {});
  {
    auto held = std::make_shared<SlowToRelease>(released);
    rt.spawn_blocking([held] { std::this_thread::sleep_for(30ms); });
    rt.spawn([held = std::move(held)] { std::this_thread::sleep_for(30ms); });
  }
  rt.spawn_blocking([&released, held = std::make_shared<SlowToRelease>(released)] {});
  EXPECT_TRUE(rt.settle(10s)) << "a timer ten minutes away is not a job under way";
  EXPECT_EQ(released.load(), 2) << "settled before the jobs let go of what they held";

  // Settling from a job of the pool does not wait for that job itself.
  std::promise<bool> inner;
  rt.spawn_blocking([&] { inner.set_value(Runtime::get().settle(5s)); });
  EXPECT_TRUE(inner.get_future().get());

  std::promise<void> go;
  std::shared_future<void> gate = go.get_future().share();
  rt.spawn_blocking([gate] { gate.wait(); });
  EXPECT_FALSE(rt.settle(50ms)) << "a job still running is not settled";
  go.set_value();
  EXPECT_TRUE(rt.settle(10s));
  cancel();
}

}  // namespace
}  // namespace vx
