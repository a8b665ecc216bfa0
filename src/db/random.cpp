/*
 * Fills caller buffers with bytes from getrandom, either directly or through a per-thread buffer
 * for ids. The id path refills that buffer through fill_random, which aborts the process when
 * try_fill_random reports an error. A process-wide generation counter, raised in forked children,
 * marks buffers filled before the fork as stale.
 */
#include "db/random.hpp"

#include <pthread.h>
#include <sys/random.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vx {

Expected<void, std::error_code> try_fill_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      // A signal that interrupts the call before any byte arrives is no failure: `done` is
      // unchanged, so the same range is asked for again.
      if (errno == EINTR) continue;
      return std::unexpected(std::error_code(errno, std::generic_category()));
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

void fill_random(std::span<std::uint8_t> out) {
  if (auto r = try_fill_random(out); !r) {
    std::fprintf(stderr, "getrandom: %s\n", r.error().message().c_str());
    std::abort();
  }
}

namespace {

// Bumped in a forked child: every thread buffer filled before the fork is then stale.
std::atomic<std::uint64_t> g_fork_generation{1};

void on_fork_child() { g_fork_generation.fetch_add(1, std::memory_order_relaxed); }

struct IdBytes {
  std::array<std::uint8_t, 4096> bytes{};
  // Starts as fully used, so a thread's first request refills before copying.
  std::size_t used = sizeof(bytes);
  std::uint64_t generation = 0;

  ~IdBytes() { std::memset(bytes.data(), 0, bytes.size()); }
};

}  // namespace

void fill_random_for_ids(std::span<std::uint8_t> out) {
  static const bool registered = [] { return ::pthread_atfork(nullptr, nullptr, on_fork_child) == 0; }();
  (void)registered;
  thread_local IdBytes buf;
  const std::uint64_t generation = g_fork_generation.load(std::memory_order_relaxed);
  std::size_t done = 0;
  while (done < out.size()) {
    if (buf.used == buf.bytes.size() || buf.generation != generation) {
      fill_random(buf.bytes);
      buf.used = 0;
      buf.generation = generation;
    }
    // A request may span refills: from an empty buffer, 5000 bytes take 4096, then 904 after a
    // second fill.
    std::size_t n = std::min(out.size() - done, buf.bytes.size() - buf.used);
    std::memcpy(out.data() + done, buf.bytes.data() + buf.used, n);
    // Bytes handed out are not kept.
    std::memset(buf.bytes.data() + buf.used, 0, n);
    buf.used += n;
    done += n;
  }
}

}  // namespace vx
