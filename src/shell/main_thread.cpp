/*
 * Keeps one process-wide runner pointer and passes work to it; until one is installed, callers get
 * false.
 */
#include "shell/main_thread.hpp"

#include <atomic>

namespace vx::shell {
namespace {
std::atomic<MainThreadRunner> g_runner{nullptr};
}

void install_main_thread_runner(MainThreadRunner runner) { g_runner.store(runner); }

bool run_on_main_thread(std::function<void()> fn) {
  auto runner = g_runner.load();
  if (!runner) return false;
  runner(std::move(fn));
  return true;
}

}  // namespace vx::shell
