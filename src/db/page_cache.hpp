#pragma once
// How much of the database the process keeps in memory, decrypted.
//
// A page that is not in a connection's cache is read from the file and decrypted again: a table
// larger than the cache is decrypted whole at every scan of it, a cost that grows faster than the
// table. So each connection's cache may grow to the whole budget (it only ever holds pages it
// read, so never more than the database), and the budget bounds the connections together: it is
// SQLite's soft heap limit, past which a connection reuses its own coldest pages rather than take
// more memory. Each connection keeps its own cache (one shared by all would serialise concurrent
// readers); so that the pages of connections left idle do not starve the busy one, the pool's
// maintenance pass empties the caches of the idle connections but the most recent one while SQLite
// holds more than three quarters of the budget.
//
// The budget is an eighth of the machine's memory, at least 64 MiB and at most 1 GiB. It counts
// everything SQLite holds (statements and sorts as well as pages), softly: an allocation past it
// still succeeds, but the caches reuse their pages before they grow again.

#include <cstdint>

namespace vx::db {

inline constexpr std::int64_t kPageCacheBudgetMin = std::int64_t{64} << 20;
inline constexpr std::int64_t kPageCacheBudgetMax = std::int64_t{1} << 30;

// The budget for a machine with `physical_bytes` of memory.
std::int64_t page_cache_budget_for(std::int64_t physical_bytes);

// The process's budget in bytes; the first call installs it as SQLite's soft heap limit.
std::int64_t page_cache_budget();

// Replaces the process's budget (0: the machine's again) and installs it at once. Connections
// opened afterwards size their caches by it; those already open keep their size but are held to
// the new limit.
void set_page_cache_budget(std::int64_t bytes);

// The cache size, in KiB, a connection opened now is given (the budget).
std::int64_t connection_cache_kib();

// Whether SQLite holds more than three quarters of the budget.
bool page_cache_under_pressure();

}  // namespace vx::db
