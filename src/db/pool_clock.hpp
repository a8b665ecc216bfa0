#pragma once
// open_pool and build_pool (db/pool.hpp) on a clock of the caller's: the pool's checkout and
// build time-outs, its idle time-out, its connections' ages and its retries' backoff are read on
// and waited for on `clock`, which outlives the pool. Without it they use the real clock.

#include <filesystem>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/wait_clock.hpp"
#include "db/pool.hpp"

namespace vx {

Expected<DbPool, AppError> open_pool(const std::filesystem::path& path, const DbKey& key, const PoolSettings& settings,
                                     const WaitClock& clock);

Expected<DbPool, AppError> build_pool(const std::filesystem::path& path, const DbKey& key, const PoolSettings& settings,
                                      const WaitClock& clock);

}  // namespace vx
