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

}  // namespace vx
