/*
 * Keeps one memory budget for the process and hands it to SQLite as its soft heap limit. The first
 * reader installs it under the mutex; later ones only load the atomic.
 */
#include "db/page_cache.hpp"

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vx::db {

namespace {

std::int64_t physical_memory() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long page_size = ::sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::int64_t>(pages) * page_size;
}

std::mutex budget_mu;
std::atomic<std::int64_t> budget{0};  // 0 until installed

void install(std::int64_t bytes) {
  budget.store(bytes);
  sqlite3_soft_heap_limit64(bytes);
}

}  // namespace

std::int64_t page_cache_budget_for(std::int64_t physical_bytes) {
  // Unknown memory (0) gives the 64 MiB minimum, 4 GiB gives 512 MiB, and 8 GiB or more gives 1
  // GiB.
  return std::clamp(physical_bytes / 8, kPageCacheBudgetMin, kPageCacheBudgetMax);
}

std::int64_t page_cache_budget() {
  if (std::int64_t b = budget.load(); b > 0) return b;
  std::lock_guard lock(budget_mu);
  // Tested again under the lock, or a budget set by another thread meanwhile would be overwritten.
  if (budget.load() == 0) install(page_cache_budget_for(physical_memory()));
  return budget.load();
}

void set_page_cache_budget(std::int64_t bytes) {
  std::lock_guard lock(budget_mu);
  install(bytes > 0 ? bytes : page_cache_budget_for(physical_memory()));
}

std::int64_t connection_cache_kib() { return page_cache_budget() / 1024; }

bool page_cache_under_pressure() { return sqlite3_memory_used() > page_cache_budget() / 4 * 3; }

}  // namespace vx::db
