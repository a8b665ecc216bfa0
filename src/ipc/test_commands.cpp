// Commands that exist only for the tests, and only in a build with the test seams, when the
// environment asks for them: VALTRIX_TEST_COMMANDS=1. The command table of every other start is
// the product's own.
#ifdef VALTRIX_TEST_SEAMS

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "base/expected.hpp"
#include "ipc/registry.hpp"
#include "ipc/task.hpp"

namespace vx {

VX_COMMANDS(test_commands) {
  const char* on = std::getenv("VALTRIX_TEST_COMMANDS");
  if (!on || std::strcmp(on, "1") != 0) return;
  // A task whose one blocking step sleeps `ms` milliseconds, then answers `ms`: a stand-in for a
  // slow query, a long chat or a mail exchange.
  table.task<AppError>(
      "cmd_test_slow_step",
      [](std::int64_t ms) -> Expected<std::int64_t, AppError> {
        return run_blocking<AppError>([ms]() -> Expected<std::int64_t, AppError> {
          std::this_thread::sleep_for(std::chrono::milliseconds(ms));
          return ms;
        });
      },
      Arg<std::int64_t>{"ms"});
  // A task that waits `ms` milliseconds without holding a thread (a timer wakes it), then answers
  // `ms`: a stand-in for a query waiting for its permit or a tool call waiting for the window.
  table.task<AppError>(
      "cmd_test_wait",
      [](std::int64_t ms) -> Task<Expected<std::int64_t, AppError>> {
        co_await sleep_for(std::chrono::milliseconds(ms));
        co_return ms;
      },
      Arg<std::int64_t>{"ms"});
}

}  // namespace vx

#endif
