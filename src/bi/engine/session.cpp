#include "bi/engine/session.hpp"

#include <pthread.h>

#include <charconv>
#include <system_error>

#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "base/try.hpp"
#include "bi/engine/execute.hpp"
#include "bi/engine/handles.hpp"
#include "bi/errors.hpp"

namespace vx::bi {

namespace {

constexpr std::chrono::milliseconds kReinterruptEvery{20};

constexpr const char* kLockDownBatch = "SET enable_external_access = false;\n         SET lock_configuration = true;";
constexpr const char* kLockDownCheck =
    "SELECT current_setting('enable_external_access')::BOOLEAN,\n"
    "                current_setting('lock_configuration')::BOOLEAN";
constexpr const char* kLockDownFailed = "le verrouillage du moteur d'analyse n'a pas pu être établi";

}  // namespace

// ---- interrupt handle and session ------------------------------------------------------------

void InterruptHandle::interrupt() {
  std::lock_guard lock(mu_);
  if (conn_) duckdb_interrupt(conn_);
}

void InterruptHandle::abandon() {
  std::lock_guard lock(mu_);
  conn_ = nullptr;
}

void InterruptHandle::disconnect() {
  std::lock_guard lock(mu_);
  if (conn_) duckdb_disconnect(&conn_);
  conn_ = nullptr;
}

Expected<AnalyticsSession, BiError> AnalyticsSession::open(const EngineLimits& limits) {
  return open_with_settings(engine_settings(limits));
}

Expected<AnalyticsSession, BiError> AnalyticsSession::open_with_settings(
    const std::vector<std::pair<std::string, std::string>>& settings) {
  ConfigHandle config;
  if (duckdb_create_config(config.out()) != DuckDBSuccess) {
    return std::unexpected(bi_query_error("le moteur d'analyse n'a pas pu créer sa configuration"));
  }
  for (const auto& [name, value] : settings) {
    if (duckdb_set_config(config.get(), name.c_str(), value.c_str()) != DuckDBSuccess) {
      // The engine gives no text for a refused value.
      return std::unexpected(
          bi_query_error(fmt::format("le moteur d'analyse a refusé le réglage {} = \"{}\"", name, value)));
    }
  }
  duckdb_database db = nullptr;
  char* open_error = nullptr;
  if (duckdb_open_ext(":memory:", &db, config.get(), &open_error) != DuckDBSuccess) {
    std::string text = open_error ? open_error : "le moteur d'analyse n'a pas pu être ouvert";
    if (open_error) duckdb_free(open_error);
    if (db) duckdb_close(&db);
    return std::unexpected(bi_query_error(std::move(text)));
  }
  if (open_error) duckdb_free(open_error);
  duckdb_connection conn = nullptr;
  if (duckdb_connect(db, &conn) != DuckDBSuccess) {
    if (conn) duckdb_disconnect(&conn);
    duckdb_close(&db);
    return std::unexpected(bi_query_error("le moteur d'analyse n'a pas pu ouvrir de connexion"));
  }
  return AnalyticsSession(db, std::make_shared<InterruptHandle>(conn));
}

// A statement can switch the engine's log to a file storage it may not open once locked down
// (table functions reached through dynamic SQL escape the name scan). From then on every statement
// fails, and the engine's teardown throws from a destructor, which would end the process. Such a
// session fails a trivial statement: it is abandoned instead, its memory left to the process.
void AnalyticsSession::close() {
  if (handle_) {
    bool healthy = true;
    if (duckdb_connection c = handle_->connection()) {
      ResultHandle probe;
      healthy = duckdb_query(c, "SELECT 1", probe.out()) == DuckDBSuccess;
    }
    if (healthy) {
      handle_->disconnect();
    } else {
      handle_->abandon();
      spdlog::warn("session d'analyse abandonnée sans fermeture : le moteur refuse toute instruction");
      db_ = nullptr;
    }
  }
  handle_.reset();
  if (db_) duckdb_close(&db_);
  db_ = nullptr;
}

// ---- watchdog ---------------------------------------------------------------------------------

Expected<QueryWatchdog, BiError> QueryWatchdog::start(std::shared_ptr<InterruptHandle> handle,
                                                      std::chrono::nanoseconds timeout, const WaitClock& clock) {
  auto shared = std::make_shared<Shared>();
  shared->clock = &clock;
  shared->deadline = clock.now() + std::chrono::duration_cast<Shared::Clock::duration>(timeout);
  try {
    std::thread t([shared, handle = std::move(handle)] {
      Shared& s = *shared;
      std::unique_lock lock(s.mu);
      for (;;) {
        s.wakes_at = Shared::Clock::time_point::max();
        s.cv.wait(lock, [&] { return s.closed || s.armed; });
        if (s.closed) return;
        const std::uint64_t arming = s.arming;
        s.wakes_at = s.deadline;
        auto over = [&] { return s.closed || !s.armed || s.arming != arming; };
        if (s.clock->wait_until(s.cv, lock, s.wakes_at, over)) continue;
        s.timed_out.exchange(true);
        // Interrupted under the lock: once pause() or stop() has it, no interrupt is left to come.
        do {
          handle->interrupt();
          s.wakes_at = s.clock->now() + kReinterruptEvery;
        } while (!s.clock->wait_until(s.cv, lock, s.wakes_at, over));
      }
    });
    // Named from here, so the name is in place before start() returns.
    pthread_setname_np(t.native_handle(), "bi-watchdog");
    return QueryWatchdog(std::move(shared), std::move(t), timeout);
  } catch (const std::system_error& e) {
    return std::unexpected(BiError::internal(fmt::format("watchdog: {}", e.code().message())));
  }
}

void QueryWatchdog::stop() {
  if (state_) {
    {
      std::lock_guard lock(state_->mu);
      state_->closed = true;
    }
    state_->cv.notify_all();
  }
  if (thread_.joinable()) thread_.join();
}

// The thread is not woken: whenever it wakes next, it finds the watch over before it interrupts
// anything, since it does so under the lock taken here.
void QueryWatchdog::pause() {
  if (!state_) return;
  std::lock_guard lock(state_->mu);
  state_->armed = false;
}

bool QueryWatchdog::rearm(std::chrono::nanoseconds timeout) {
  if (!state_ || !thread_.joinable()) return false;
  bool wake = false;
  {
    std::lock_guard lock(state_->mu);
    if (state_->closed) return false;
    state_->timed_out = false;
    state_->deadline = state_->clock->now() + std::chrono::duration_cast<Shared::Clock::duration>(timeout);
    ++state_->arming;
    state_->armed = true;
    // A thread that wakes by itself before the new deadline finds the new watch then: only one
    // that would sleep past it is woken (a session's statements usually share one time-out).
    wake = state_->deadline < state_->wakes_at;
  }
  timeout_ = timeout;
  if (wake) state_->cv.notify_all();
  return true;
}

// ---- error mapping and lock-down ----------------------------------------------------------------

Expected<void, BiError> check_not_timed_out(const QueryWatchdog& wd) {
  if (wd.timed_out()) return std::unexpected(bi_timeout_error(timeout_message(wd.query_timeout())));
  return {};
}

BiError map_engine_error(std::string engine_text) { return bi_query_error(std::move(engine_text)); }

BiError map_engine_failure(const QueryWatchdog& wd, std::string engine_text) {
  if (wd.timed_out()) return bi_timeout_error(timeout_message(wd.query_timeout()));
  return map_engine_error(std::move(engine_text));
}

Expected<void, BiError> run_batch(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& sql) {
  ResultHandle result;
  if (duckdb_query(s.connection(), sql.c_str(), result.out()) != DuckDBSuccess) {
    return std::unexpected(map_engine_failure(wd, result.error()));
  }
  return {};
}

Expected<void, BiError> lock_down_engine(AnalyticsSession& s, const QueryWatchdog& wd) {
  if (auto r = run_batch(s, wd, kLockDownBatch); !r) return r;
  return detail::verify_lock_down(s, wd, kLockDownCheck);
}

namespace detail {

Expected<void, BiError> verify_lock_down(AnalyticsSession& s, const QueryWatchdog& wd, const std::string& check_sql) {
  VX_TRY(auto outcome, run_prepared(s, wd, check_sql, 1));
  if (outcome.rows.size() != 1 || outcome.rows[0].size() != 2 || !outcome.rows[0][0].is_boolean() ||
      !outcome.rows[0][1].is_boolean()) {
    return std::unexpected(map_engine_failure(wd, "la vérification du verrouillage n'a pas lu deux booléens"));
  }
  bool external_access = outcome.rows[0][0].get<bool>();
  bool locked = outcome.rows[0][1].get<bool>();
  if (external_access || !locked) return std::unexpected(BiError::internal(kLockDownFailed));
  return {};
}

}  // namespace detail

}  // namespace vx::bi
