#pragma once
#include <cstdint>

namespace vx {

// The one wall clock of the system: signed 64-bit Unix epoch milliseconds, truncated (never rounded
// up), 0 for any time before 1970. Follows the system clock, so it can go backwards.
std::int64_t now_epoch_ms();
// The same clock in nanoseconds, for what needs finer steps than a millisecond (the ids).
std::int64_t now_epoch_ns();

// The conversion behind now_epoch_ms, exposed for tests: seconds and nanoseconds since the epoch.
std::int64_t epoch_ms_from_timespec(std::int64_t sec, std::int64_t nsec);

// Tests only: moves this process's clock forward by `ms` milliseconds (nothing for a step that is
// not positive), for every reader from now on, so a test that needs time to pass moves it instead of
// sleeping. Defined only in a build with the test seams (VALTRIX_TEST_SEAMS): a release build
// has no such function, and code of the product that called it would not link.
void advance_clock_for_tests(std::int64_t ms);

}  // namespace vx
