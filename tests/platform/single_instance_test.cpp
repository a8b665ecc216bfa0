// One instance per user and folder: a later start hands its command line to the running one, whose
// serving thread sleeps while nobody starts again and lets the folder go when the instance ends.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/single_instance.hpp"
#include "support/headless_client.hpp"

namespace vx::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The voluntary switches of this process's thread named `name` so far: each is one wake-up.
std::optional<long> wakeups_of(const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string n;
    if (!std::getline(comm, n) || n != name) continue;
    std::ifstream status(task.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(line.find(':') + 1));
    }
  }
  return std::nullopt;
}

TEST(SingleInstance, ALaterStartHandsOverAndTheIdleInstanceSleepsUntilItEnds) {
  const test::TempDir tmp;
  const fs::path dir = tmp.path();
  std::unique_ptr<SingleInstance> first;
  auto claimed = SingleInstance::claim(dir, "app", {{"valtrix"}, "/"}, &first);
  ASSERT_TRUE(claimed) << claimed.error();
  ASSERT_EQ(*claimed, SingleInstance::Outcome::Primary);
  std::promise<InstanceHandover> got;
  first->serve([&](InstanceHandover h) { got.set_value(std::move(h)); });

  std::unique_ptr<SingleInstance> second;
  const InstanceHandover mine{{"valtrix", "--open", "notes/plan.md"}, "/tmp"};
  auto handed = SingleInstance::claim(dir, "app", mine, &second);
  ASSERT_TRUE(handed) << handed.error();
  EXPECT_EQ(*handed, SingleInstance::Outcome::HandedOver);
  EXPECT_EQ(second, nullptr);
  auto arrived = got.get_future();
  ASSERT_EQ(arrived.wait_for(10s), std::future_status::ready);
  const InstanceHandover h = arrived.get();
  EXPECT_EQ(h.args, mine.args);
  EXPECT_EQ(h.cwd, mine.cwd);

  // Nobody starts again: the serving thread is not woken at all meanwhile.
  std::this_thread::sleep_for(100ms);  // back asleep after the hand-over
  const auto before = wakeups_of("valtrix-starts");
  ASSERT_TRUE(before.has_value()) << "no serving thread found";
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(wakeups_of("valtrix-starts"), before) << "the idle serving thread woke by itself";

  // Ending the instance wakes its thread and lets the folder go: the next start is the primary.
  first.reset();
  EXPECT_EQ(wakeups_of("valtrix-starts"), std::nullopt);
  std::unique_ptr<SingleInstance> next;
  auto again = SingleInstance::claim(dir, "app", {{"valtrix"}, "/"}, &next);
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, SingleInstance::Outcome::Primary);
}

}  // namespace
}  // namespace vx::platform
