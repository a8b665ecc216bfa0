/*
 * Reads the system's real-time clock and converts it to epoch milliseconds or nanoseconds, with 0
 * for times before 1970. In builds with test seams both go through one shared offset, so they move
 * together.
 */
#include "base/clock.hpp"

#include <ctime>

#ifdef VALTRIX_TEST_SEAMS
#include <atomic>
#endif

namespace vx {

namespace {

constexpr std::int64_t kNsPerSecond = 1'000'000'000;

#ifdef VALTRIX_TEST_SEAMS
std::atomic<std::int64_t> g_test_offset_ns{0};
#endif

timespec read_clock() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
#ifdef VALTRIX_TEST_SEAMS
  if (const std::int64_t off = g_test_offset_ns.load(std::memory_order_relaxed); off != 0) {
    // The nanosecond sum can pass one second and is carried: 0.8 s plus an offset of 1.5 s gives
    // 1,300,000,000, so the seconds grow by 2 and 300,000,000 remain.
    const std::int64_t nsec = ts.tv_nsec + off % kNsPerSecond;
    ts.tv_sec += static_cast<time_t>(off / kNsPerSecond + nsec / kNsPerSecond);
    ts.tv_nsec = static_cast<long>(nsec % kNsPerSecond);
  }
#endif
  return ts;
}

}  // namespace

#ifdef VALTRIX_TEST_SEAMS
void advance_clock_for_tests(std::int64_t ms) {
  if (ms > 0) g_test_offset_ns.fetch_add(ms * 1'000'000, std::memory_order_relaxed);
}
#endif

std::int64_t epoch_ms_from_timespec(std::int64_t sec, std::int64_t nsec) {
  if (sec < 0) return 0;
  // Integer division truncates: 1 s and 999,999,999 ns is 1999.
  return sec * 1000 + nsec / 1'000'000;
}

std::int64_t now_epoch_ms() {
  const timespec ts = read_clock();
  return epoch_ms_from_timespec(ts.tv_sec, ts.tv_nsec);
}

std::int64_t now_epoch_ns() {
  const timespec ts = read_clock();
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * kNsPerSecond + ts.tv_nsec;
}

}  // namespace vx
