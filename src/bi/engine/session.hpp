#pragma once
// The analytics session of one dashboard call: an in-memory engine with one connection, watched by
// a time-out thread, locked down before any statement of the user runs, and thrown away when the
// call ends. Nothing survives a call: no shared connection, no cache, no file.
//
// Order of use in one call (each step's owner undoes it on every path, in reverse):
//   auto limits = bi_engine_defaults();
//   VX_TRY(auto session, AnalyticsSession::open(limits));
//   VX_TRY(auto watchdog, QueryWatchdog::start(session.interrupt_handle(), limits.query_timeout));
//   ... register the sources (check_not_timed_out before each) ...
//   VX_CHECK(lock_down_engine(session, watchdog));
//   ... run_statement(session, watchdog, sql, max_rows) ...
// The watchdog is declared after the session, so it is stopped before the session is closed.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/expected.hpp"
#include "base/wait_clock.hpp"
#include "bi/engine/duckdb_capi.hpp"
#include "bi/errors.hpp"
#include "bi/limits.hpp"

namespace vx::bi {

// The connection as another thread may reach it: interrupting after the disconnect does nothing,
// because both take this lock.
class InterruptHandle {
 public:
  explicit InterruptHandle(duckdb_connection c) : conn_(c) {}
  void interrupt();
  // Disconnects under the lock; later interrupts are no-ops.
  void disconnect();
  // Forgets the connection without disconnecting it (a session that cannot be torn down safely).
  void abandon();
  duckdb_connection connection() const { return conn_; }  // owner thread only

 private:
  std::mutex mu_;
  duckdb_connection conn_;
};

class AnalyticsSession {
 public:
  // The settings, in the order they are issued, then the in-memory open and the connection. A
  // setting the engine refuses, or a failed open, is Query with the engine's text (or, where the
  // engine gives none, one naming the setting and its value).
  static Expected<AnalyticsSession, BiError> open(const EngineLimits& limits);
  static Expected<AnalyticsSession, BiError> open_with_settings(
      const std::vector<std::pair<std::string, std::string>>& settings);

  AnalyticsSession(AnalyticsSession&& o) noexcept : db_(std::exchange(o.db_, nullptr)), handle_(std::move(o.handle_)) {}
  AnalyticsSession& operator=(AnalyticsSession&&) = delete;
  AnalyticsSession(const AnalyticsSession&) = delete;
  ~AnalyticsSession() { close(); }

  // Disconnect, clear the interrupt handle, close the database. Idempotent.
  void close();

  duckdb_connection connection() const { return handle_ ? handle_->connection() : nullptr; }
  const std::shared_ptr<InterruptHandle>& interrupt_handle() const { return handle_; }

 private:
  AnalyticsSession(duckdb_database db, std::shared_ptr<InterruptHandle> h) : db_(db), handle_(std::move(h)) {}
  duckdb_database db_ = nullptr;
  std::shared_ptr<InterruptHandle> handle_;
};

// A thread "bi-watchdog" that, once `timeout` has passed, sets the flag and interrupts the
// connection every 20 ms until the statement is over. pause() ends the statement's watch: no
// interrupt comes after it returns, and the thread waits for rearm(), which watches the session's
// next statement with its own time-out from then on, without a thread started for it. Stopping
// closes its channel and joins it; the destructor stops it, so no watchdog outlives its owner.
// Its deadlines are read on `clock`, which outlives it.
class QueryWatchdog {
 public:
  static Expected<QueryWatchdog, BiError> start(std::shared_ptr<InterruptHandle> handle,
                                                std::chrono::nanoseconds timeout,
                                                const WaitClock& clock = steady_wait_clock());
  QueryWatchdog(QueryWatchdog&&) noexcept = default;
  QueryWatchdog& operator=(QueryWatchdog&&) = delete;
  QueryWatchdog(const QueryWatchdog&) = delete;
  ~QueryWatchdog() { stop(); }

  void stop();
  void pause();
  // After pause(): the flag cleared, `timeout` counted from now. False once stopped.
  bool rearm(std::chrono::nanoseconds timeout);
  bool timed_out() const { return state_ && state_->timed_out.load(); }
  std::chrono::nanoseconds query_timeout() const { return timeout_; }

 private:
  // The channel: nothing is ever sent; closing it is the stop signal. Each arming has its own
  // number, so a watch that a pause and a rearm both passed by is never taken for the new one.
  struct Shared {
    using Clock = std::chrono::steady_clock;
    const WaitClock* clock = nullptr;
    std::mutex mu;
    std::condition_variable cv;
    bool closed = false;
    bool armed = true;
    std::uint64_t arming = 0;
    Clock::time_point deadline;
    Clock::time_point wakes_at;  // when the thread wakes by itself next
    std::atomic<bool> timed_out{false};
  };
  QueryWatchdog(std::shared_ptr<Shared> s, std::thread t, std::chrono::nanoseconds timeout)
      : state_(std::move(s)), thread_(std::move(t)), timeout_(timeout) {}
  std::shared_ptr<Shared> state_;
  std::thread thread_;
  std::chrono::nanoseconds timeout_{};
};

// Timeout with timeout_message when the watchdog has fired.
Expected<void, BiError> check_not_timed_out(const QueryWatchdog& wd);

// Query with the engine's text, unchanged.
BiError map_engine_error(std::string engine_text);
// A failure after the watchdog fired is Timeout whatever the engine said, else map_engine_error.
BiError map_engine_failure(const QueryWatchdog& wd, std::string engine_text);

// Runs `sql` as one batch (several statements, no result kept); failures through
// map_engine_failure.
Expected<void, BiError> run_batch(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql);

// No statement can read or write files, reach the network or change a setting afterwards. Checks
// that it holds; Internal "le verrouillage du moteur d'analyse n'a pas pu être établi" otherwise.
Expected<void, BiError> lock_down_engine(AnalyticsSession& s, const QueryWatchdog& wd);

namespace detail {
// The lock-down's verification alone, with the statement reading the two settings given.
Expected<void, BiError> verify_lock_down(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& check_sql);
}  // namespace detail

}  // namespace vx::bi
