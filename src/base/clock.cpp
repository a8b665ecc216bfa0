#include "base/clock.hpp"

#include <ctime>

namespace vx {

std::int64_t epoch_ms_from_timespec(std::int64_t sec, std::int64_t nsec) {
  if (sec < 0) return 0;
  return sec * 1000 + nsec / 1'000'000;
}

std::int64_t now_epoch_ms() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return epoch_ms_from_timespec(ts.tv_sec, ts.tv_nsec);
}

std::int64_t now_epoch_ns() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

}  // namespace vx
