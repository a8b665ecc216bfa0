#include "db/pool.hpp"

#include <openssl/crypto.h>
#include <pthread.h>
#include <spdlog/spdlog.h>
#include <sqlite3.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <queue>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/assert.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "db/fts_snippet.hpp"
#include "db/installation.hpp"
#include "db/migrations.hpp"
#include "db/page_cache.hpp"
#include "db/pool_clock.hpp"
#include "db/uuid.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace vx {

// Indexes of our own, made by every open after the migrations rather than by a migration, so the
// schema version stays what readers of this version expect. Deleting a mention sets the facts
// that cite it to NULL: without this index each such delete scans every fact.
constexpr std::string_view kOpenStepIndexes =
    "CREATE INDEX IF NOT EXISTS vx_idx_scribo_entity_facts_source_mention "
    "ON scribo_entity_facts (source_mention_id)";

namespace {

std::string io_text(const std::error_code& ec) { return fmt::format("{} (os error {})", ec.message(), ec.value()); }

// The statement text that carries the raw key; wiped (whole capacity) once SQLite has it.
struct KeyStatement {
  std::string text;
  explicit KeyStatement(const DbKey& key) {
    text.reserve(16 + 64 + 8);
    text = "PRAGMA key = \"x'";
    static constexpr char digits[] = "0123456789abcdef";
    for (std::uint8_t b : key) {
      text.push_back(digits[b >> 4]);
      text.push_back(digits[b & 0x0F]);
    }
    text += "'\";";
  }
  ~KeyStatement() { OPENSSL_cleanse(text.data(), text.capacity()); }
  KeyStatement(const KeyStatement&) = delete;
  KeyStatement& operator=(const KeyStatement&) = delete;
};

void tenant_id_hex_fn(sqlite3_context* ctx, int, sqlite3_value** argv) {
  sqlite3_value* v = argv[0];
  switch (sqlite3_value_type(v)) {
    case SQLITE_NULL: sqlite3_result_null(ctx); return;
    case SQLITE_BLOB: {
      int n = sqlite3_value_bytes(v);
      if (n != 16) {
        std::string msg = fmt::format("tenant_id_hex attend un BLOB de 16 bytes, reçu {} bytes", n);
        sqlite3_result_error(ctx, msg.c_str(), static_cast<int>(msg.size()));
        sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
        return;
      }
      Uuid id{};
      std::memcpy(id.data(), sqlite3_value_blob(v), 16);
      std::string text = uuid_hyphenated(id);
      sqlite3_result_text(ctx, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
      return;
    }
    default: {
      static constexpr char msg[] = "tenant_id_hex attend un argument BLOB";
      sqlite3_result_error(ctx, msg, -1);
      sqlite3_result_error_code(ctx, SQLITE_CONSTRAINT_FUNCTION);
      return;
    }
  }
}

bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    std::uint32_t cp = n == 1 ? c : n == 2 ? (c & 0x1F) : n == 3 ? (c & 0x0F) : (c & 0x07);
    for (std::size_t k = 1; k < n; ++k) {
      auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (d & 0x3F);
    }
    if ((n == 2 && cp < 0x80) || (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n;
  }
  return true;
}

void restrict_file(const fs::path& p) {
  std::error_code ec;
  if (fs::exists(p, ec))
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
}

}  // namespace

// ---- connection set-up ----------------------------------------------------------------------

Expected<void, AppError> apply_key(db::Connection& conn, const DbKey& key) {
  {
    KeyStatement stmt(key);
    if (auto r = conn.execute_batch(stmt.text); !r) return r;
  }
  if (auto r = conn.set_busy_timeout(std::chrono::milliseconds(5000)); !r) return r;

  auto version = conn.query_one("PRAGMA cipher_version", {}, [](const db::Row& r) { return r.try_text(0); });
  if (!version)
    return std::unexpected(
        AppError::crypto(fmt::format("SQLCipher non disponible (cipher_version vide) : {}", version.error().message)));
  if (!*version)
    return std::unexpected(AppError::crypto("SQLCipher non disponible (cipher_version vide) : Query returned no rows"));
  spdlog::debug("SQLCipher cipher_version : {}", **version);

  // The first read of the file's pages: a wrong key shows here.
  auto count = conn.query_one("SELECT count(*) FROM sqlite_master", {}, [](const db::Row& r) { return r.int64(0); });
  if (!count)
    return std::unexpected(
        AppError::crypto(fmt::format("Clé SQLCipher invalide ou DB corrompue : {}", count.error().message)));
  if (!*count)
    return std::unexpected(AppError::crypto("Clé SQLCipher invalide ou DB corrompue : Query returned no rows"));
  return {};
}

Expected<void, AppError> register_tenant_id_hex(db::Connection& conn) {
  int rc = sqlite3_create_function_v2(conn.handle(), "tenant_id_hex", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr,
                                      &tenant_id_hex_fn, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(db::app_error_from_sqlite(conn.handle(), rc));
  return {};
}

Expected<void, AppError> init_connection(db::Connection& conn, const DbKey& key) {
  if (auto r = apply_key(conn, key); !r) return r;
  // The page cache may take the process's whole budget (db/page_cache.hpp): a negative size is
  // in KiB.
  if (auto r = conn.execute_batch(fmt::format("PRAGMA journal_mode = WAL;"
                                              "PRAGMA synchronous = NORMAL;"
                                              "PRAGMA foreign_keys = ON;"
                                              "PRAGMA cache_size = -{};"
                                              "PRAGMA temp_store = MEMORY;",
                                              db::connection_cache_kib()));
      !r)
    return r;
  VX_CHECK(register_tenant_id_hex(conn));
  return db::register_bounded_snippet(conn);
}

// ---- the pool -------------------------------------------------------------------------------

namespace detail {

struct PoolSlot {
  db::Connection conn;
  Clock::time_point created;
  Clock::time_point last_used;
  ConnectionMemo memo{};
};

// Maintenance threads get a raw pointer: they never own the pool, and ~PoolImpl joins them
// before anything they touch goes away.
struct PoolImpl {
  struct Job {
    Clock::time_point due;
    enum class Kind { Open, Reap } kind;
    std::chrono::milliseconds next_delay{0};  // Open: the delay before the next retry
    bool operator>(const Job& o) const { return due > o.due; }
  };

  fs::path path;
  DbKey key{};
  PoolSettings settings;
  const WaitClock* clock = &steady_wait_clock();  // outlives the pool

  mutable std::mutex mu;
  std::condition_variable idle_cv;  // checkouts and the builder wait here
  std::condition_variable job_cv;   // maintenance threads wait here
  std::vector<std::unique_ptr<PoolSlot>> idle;  // the most recently returned last
  std::size_t open_count = 0;  // idle + checked out
  std::size_t checkouts_waiting = 0;
  std::uint64_t opened_total = 0;
  std::optional<std::string> last_error;
  std::priority_queue<Job, std::vector<Job>, std::greater<Job>> jobs;
  bool stopping = false;
  std::vector<std::thread> threads;

  ~PoolImpl() {
    {
      std::lock_guard lock(mu);
      stopping = true;
    }
    job_cv.notify_all();
    idle_cv.notify_all();
    for (auto& t : threads)
      if (t.joinable()) t.join();
    idle.clear();
    OPENSSL_cleanse(key.data(), key.size());
  }

  void start() {
    for (std::size_t i = 0; i < std::max<std::size_t>(1, settings.maintenance_threads); ++i) {
      threads.emplace_back([this] { worker(); });
      pthread_setname_np(threads.back().native_handle(), "valtrix-db-pool");
    }
  }

  void schedule(Job j) {
    jobs.push(j);
    job_cv.notify_one();
  }

  Expected<db::Connection, AppError> open_one() {
    auto c = db::Connection::open(path);
    if (!c) return c;
    VX_CHECK(init_connection(*c, key));
    return c;
  }

  void worker() {
    std::unique_lock lock(mu);
    while (!stopping) {
      if (jobs.empty()) {
        job_cv.wait(lock);
        continue;
      }
      if (jobs.top().due > clock->now()) {
        auto due = jobs.top().due;
        clock->wait_until(job_cv, lock, due);
        continue;
      }
      Job job = jobs.top();
      jobs.pop();
      if (job.kind == Job::Kind::Open) {
        lock.unlock();
        auto c = open_one();
        lock.lock();
        if (stopping) break;  // the connection closes as `c` goes
        if (c) {
          auto now = clock->now();
          idle.push_back(std::make_unique<PoolSlot>(PoolSlot{std::move(*c), now, now}));
          ++open_count;
          ++opened_total;
          // Every open is the first of a slot or the replacement of one closed by reap.
          VX_ASSERT(open_count <= settings.connections);
          idle_cv.notify_all();
        } else {
          std::string text = c.error().display();
          spdlog::error("{}", text);
          last_error = text;
          auto delay = job.next_delay.count() == 0 ? settings.retry_initial : job.next_delay;
          schedule(Job{clock->now() + delay, Job::Kind::Open, std::min(delay * 2, settings.retry_max)});
        }
      } else {
        reap(lock);
        schedule(Job{clock->now() + settings.maintenance_interval, Job::Kind::Reap, {}});
      }
    }
  }

  // Closes idle connections that sat unused or lived too long, and opens their replacements.
  void reap(std::unique_lock<std::mutex>& lock) {
    auto now = clock->now();
    std::vector<std::unique_ptr<PoolSlot>> expired;
    for (auto it = idle.begin(); it != idle.end();) {
      bool idle_too_long = now - (*it)->last_used >= settings.idle_timeout;
      bool too_old = now - (*it)->created >= settings.max_lifetime;
      if (idle_too_long || too_old) {
        expired.push_back(std::move(*it));
        it = idle.erase(it);
        VX_ASSERT(open_count > 0);
        --open_count;
      } else {
        ++it;
      }
    }
    for (std::size_t i = 0; i < expired.size(); ++i) schedule(Job{now, Job::Kind::Open, {}});
    // Pages kept by connections nobody uses would hold the busy one to what is left of the budget
    // (db/page_cache.hpp): past three quarters of it, the idle ones but the most recent one (the
    // next checkout) give theirs back. Idle, they are used by no one while the lock is held.
    if (idle.size() > 1 && db::page_cache_under_pressure()) {
      for (std::size_t i = 0; i + 1 < idle.size(); ++i) sqlite3_db_release_memory(idle[i]->conn.handle());
    }
    lock.unlock();
    expired.clear();
    lock.lock();
  }

  AppError timeout_error() const {
    if (last_error) return AppError::db("timed out waiting for connection: " + *last_error);
    return AppError::db("timed out waiting for connection");
  }

  void give_back(std::unique_ptr<PoolSlot> slot) {
    std::unique_lock lock(mu);
    VX_ASSERT(slot != nullptr);
    if (stopping) {
      VX_ASSERT(open_count > 0);
      --open_count;
      lock.unlock();
      return;  // closes
    }
    // A connection handed back inside a transaction (a caller bug) must not leak it to the next
    // holder.
    if (slot->conn.in_transaction()) (void)slot->conn.execute_batch("ROLLBACK");
    // When it went back, for the idle time-out: the coarse reading is enough there and costs a
    // checkout far less than the fine one.
    slot->last_used = clock->coarse_now();
    // The slot coming back is counted as open and was not idle: handed back twice, it would be
    // given to two holders.
    VX_ASSERT(idle.size() < open_count);
    idle.push_back(std::move(slot));
    if (checkouts_waiting > 0) idle_cv.notify_one();
  }
};

}  // namespace detail

// ---- PooledConnection -----------------------------------------------------------------------

PooledConnection::PooledConnection(std::shared_ptr<detail::PoolImpl> pool, std::unique_ptr<detail::PoolSlot> slot)
    : pool_(std::move(pool)), slot_(std::move(slot)) {}

PooledConnection::PooledConnection() = default;

ConnectionMemo* PooledConnection::memo() const { return slot_ ? &slot_->memo : nullptr; }

PooledConnection::~PooledConnection() {
  if (slot_) give_back();  // a moved-from handle has nothing to give back
}

PooledConnection::PooledConnection(PooledConnection&& o) noexcept
    : pool_(std::move(o.pool_)), slot_(std::move(o.slot_)) {}

PooledConnection& PooledConnection::operator=(PooledConnection&& o) noexcept {
  if (this != &o) {
    give_back();
    pool_ = std::move(o.pool_);
    slot_ = std::move(o.slot_);
  }
  return *this;
}

void PooledConnection::give_back() {
  if (slot_ && pool_) pool_->give_back(std::move(slot_));
  slot_.reset();
  pool_.reset();
}

db::Connection& PooledConnection::operator*() const {
  VX_ASSERT(slot_ != nullptr);  // an empty or moved-from handle holds no connection
  return slot_->conn;
}
db::Connection* PooledConnection::operator->() const { return &**this; }

// ---- DbPool ---------------------------------------------------------------------------------

Expected<PooledConnection, AppError> DbPool::get() const { return get(impl_->settings.connection_timeout); }

Expected<PooledConnection, AppError> DbPool::get(std::chrono::milliseconds timeout) const {
  auto& p = *impl_;
  std::unique_lock lock(p.mu);
  if (p.idle.empty()) {  // the clock is read only when the checkout has to wait
    auto deadline = p.clock->now() + timeout;
    ++p.checkouts_waiting;
    while (p.idle.empty()) {
      if (p.clock->wait_until(p.idle_cv, lock, deadline) == std::cv_status::timeout && p.idle.empty()) {
        VX_ASSERT(p.checkouts_waiting > 0);
        --p.checkouts_waiting;
        return std::unexpected(p.timeout_error());
      }
    }
    VX_ASSERT(p.checkouts_waiting > 0);
    --p.checkouts_waiting;
  }
  VX_ASSERT(!p.idle.empty());
  // Most recently returned first: its pages are warm in its cache.
  auto slot = std::move(p.idle.back());
  p.idle.pop_back();
  lock.unlock();
  return PooledConnection(impl_, std::move(slot));
}

PoolStatus DbPool::status() const {
  std::lock_guard lock(impl_->mu);
  return PoolStatus{impl_->open_count, impl_->idle.size(), impl_->opened_total};
}

const PoolSettings& DbPool::settings() const { return impl_->settings; }
const fs::path& DbPool::path() const { return impl_->path; }

Expected<DbPool, AppError> build_pool(const fs::path& path, const DbKey& key, const PoolSettings& settings) {
  return build_pool(path, key, settings, steady_wait_clock());
}

Expected<DbPool, AppError> build_pool(const fs::path& path, const DbKey& key, const PoolSettings& settings,
                                      const WaitClock& clock) {
  auto impl = std::make_shared<detail::PoolImpl>();
  impl->path = path;
  impl->key = key;
  impl->settings = settings;
  impl->clock = &clock;
  impl->idle.reserve(settings.connections);
  {
    std::lock_guard lock(impl->mu);
    auto now = impl->clock->now();
    for (std::size_t i = 0; i < settings.connections; ++i)
      impl->jobs.push({now, detail::PoolImpl::Job::Kind::Open, {}});
    impl->jobs.push({now + settings.maintenance_interval, detail::PoolImpl::Job::Kind::Reap, {}});
  }
  impl->start();

  std::unique_lock lock(impl->mu);
  bool ready = impl->clock->wait_until(impl->idle_cv, lock, impl->clock->now() + settings.connection_timeout,
                                       [&] { return impl->open_count >= settings.connections; });
  if (!ready) {
    auto err = impl->timeout_error();
    lock.unlock();
    return std::unexpected(err);  // ~PoolImpl stops the threads and closes what was opened
  }
  lock.unlock();
  return DbPool(std::move(impl));
}

// ---- schema version and safety copies -------------------------------------------------------

Expected<std::int64_t, AppError> current_schema_version(db::Connection& conn) {
  VX_TRY(auto exists,
         conn.query_one("SELECT EXISTS(SELECT 1 FROM sqlite_master WHERE type='table' AND name='schema_version')", {},
                        [](const db::Row& r) { return r.int64(0) != 0; }));
  if (!exists) return std::unexpected(AppError::db("Query returned no rows"));
  if (!*exists) return 0;
  return max_schema_version(conn);
}

Expected<void, AppError> prune_safety_copies(const fs::path& folder, const std::string& prefix) {
  struct Candidate {
    fs::path path;
    fs::file_time_type mtime;
  };
  std::vector<Candidate> candidates;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return std::unexpected(AppError::internal(io_text(ec)));
  for (fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) return std::unexpected(AppError::internal(io_text(ec)));
    std::string name = it->path().filename().string();
    if (!name.starts_with(prefix)) continue;
    if (name.ends_with("-wal") || name.ends_with("-shm")) continue;
    std::error_code tec;
    auto mtime = fs::last_write_time(it->path(), tec);
    if (tec) mtime = fs::file_time_type::min();
    candidates.push_back({it->path(), mtime});
  }
  if (ec) return std::unexpected(AppError::internal(io_text(ec)));
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.mtime > b.mtime; });
  for (std::size_t i = 3; i < candidates.size(); ++i) {
    std::error_code ignored;
    const auto& p = candidates[i].path;
    fs::remove(fs::path(p.native() + "-wal"), ignored);
    fs::remove(fs::path(p.native() + "-shm"), ignored);
    fs::remove(p, ignored);
  }
  return {};
}

Expected<void, AppError> make_safety_copy(db::Connection& conn, const fs::path& db_path, std::int64_t from_version) {
  VX_TRY(auto cp, conn.query_one("PRAGMA wal_checkpoint(TRUNCATE)", {}, [](const db::Row&) { return true; }));
  if (!cp) return std::unexpected(AppError::db("Query returned no rows"));

  if (!db_path.has_filename()) return {};
  std::string name = db_path.filename().string();
  // Invalid UTF-8 in the file name: no copy (the copy's name could not be shown or matched).
  if (!is_valid_utf8(name)) return {};

  std::string prefix = name + ".avant-maj-";
  std::string copy_name = fmt::format("{}v{}-v{}-{}", prefix, from_version, LATEST_SCHEMA_VERSION, now_epoch_ms());
  fs::path folder = db_path.has_parent_path() && !db_path.parent_path().empty() ? db_path.parent_path() : fs::path(".");
  fs::path copy = folder / copy_name;

  std::error_code ec;
  fs::copy_file(db_path, copy, fs::copy_options::overwrite_existing, ec);
  if (ec) return std::unexpected(AppError::internal(io_text(ec)));
  restrict_file(copy);
  spdlog::info("copie de sûreté avant migration : {}", copy.string());

  return prune_safety_copies(folder, prefix);
}

// ---- open_pool ------------------------------------------------------------------------------

Expected<DbPool, AppError> open_pool(const fs::path& path, const DbKey& key, const PoolSettings& settings) {
  return open_pool(path, key, settings, steady_wait_clock());
}

Expected<DbPool, AppError> open_pool(const fs::path& path, const DbKey& key, const PoolSettings& settings,
                                     const WaitClock& clock) {
  // The encrypted engine must answer before a database is opened on it: proven once per process,
  // on the first open (a start that opens no database does not pay for it).
  static const Expected<void, AppError> engine = db::self_check();
  if (!engine) {
    return std::unexpected(
        AppError{engine.error().kind, "moteur de base de données inutilisable : " + engine.error().message});
  }
  // 1. The parent folder; one we create is private to the user.
  if (path.has_parent_path() && !path.parent_path().empty()) {
    std::error_code ec;
    fs::path parent = path.parent_path();
    bool existed = fs::exists(parent, ec);
    fs::create_directories(parent, ec);
    if (ec) return std::unexpected(AppError::internal(io_text(ec)));
    if (!existed) fs::permissions(parent, fs::perms::owner_all, fs::perm_options::replace, ec);
  }

  // 2-5. The first connection: key, proof, write-ahead log (stored in the file).
  {
    VX_TRY(auto first, db::Connection::open(path));
    restrict_file(path);
    VX_CHECK(apply_key(first, key));
    VX_TRY(auto wal, first.query_one("PRAGMA journal_mode = WAL", {}, [](const db::Row&) { return true; }));
    if (!wal) return std::unexpected(AppError::db("Query returned no rows"));
  }
  restrict_file(fs::path(path.native() + "-wal"));
  restrict_file(fs::path(path.native() + "-shm"));

  // 6. The pool, every connection open.
  VX_TRY(auto pool, build_pool(path, key, settings, clock));

  // 7-12 on one checked-out connection. Any failure drops the pool.
  {
    VX_TRY(auto conn, pool.get());

    VX_TRY(auto version, current_schema_version(*conn));
    if (version > LATEST_SCHEMA_VERSION)
      return std::unexpected(AppError::db(
          fmt::format("SCHEMA_NEWER: base en version {}, ce programme connaît {}", version, LATEST_SCHEMA_VERSION)));
    if (version > 0 && version != LATEST_SCHEMA_VERSION) {
      VX_CHECK(make_safety_copy(*conn, path, version));
    }
    VX_CHECK(run_migrations_up_to(*conn));
    VX_CHECK(conn->execute_batch(kOpenStepIndexes));
    VX_CHECK(get_or_create_installation_id(*conn));
  }
  return pool;
}

}  // namespace vx
