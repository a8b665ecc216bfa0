#pragma once
// The pool of keyed SQLCipher connections behind a session, and the opening of the database.
//
// open_pool keys and checks the file, switches it to the write-ahead log, builds the pool (all
// connections opened up front), refuses a schema newer than this program's, makes a safety copy
// of a database whose schema is behind, runs the pending migrations and makes sure the
// installation id exists. It blocks its caller: run it inside blocking work only.
//
// DbPool is a cheap, thread-safe shared handle; the pool closes its connections and stops its
// maintenance threads when the last handle goes. A checkout (get) hands one connection to one
// holder until the PooledConnection is destroyed.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "db/sqlite.hpp"

namespace vx {

using DbKey = std::array<std::uint8_t, 32>;

inline constexpr std::int64_t LATEST_SCHEMA_VERSION = 65;

// Pool settings; the defaults are the production values. Tests shorten them.
struct PoolSettings {
  std::size_t connections = 8;
  std::chrono::milliseconds connection_timeout{30'000};  // building the pool and each checkout
  std::chrono::milliseconds idle_timeout{600'000};       // idle that long: closed and replaced
  std::chrono::milliseconds max_lifetime{1'800'000};     // that old: closed and replaced
  std::chrono::milliseconds maintenance_interval{30'000};
  std::chrono::milliseconds retry_initial{400};          // first retry of a failed open
  std::chrono::milliseconds retry_max{15'000};           // retry delay cap (doubles until then)
  std::size_t maintenance_threads = 3;
};

class DbPool;
namespace detail {
struct PoolImpl;
struct PoolSlot;
}  // namespace detail

// What a holder keeps with one pooled connection across checkouts: the tenant wrapper formats
// its tenant's hex digits once per connection, here.
struct ConnectionMemo {
  std::array<std::uint8_t, 16> tenant_id{};
  std::string tenant_hex;  // empty until set
};

// One checked-out connection; goes back to the pool when destroyed.
class PooledConnection {
 public:
  PooledConnection();
  ~PooledConnection();
  PooledConnection(PooledConnection&& o) noexcept;
  PooledConnection& operator=(PooledConnection&& o) noexcept;
  PooledConnection(const PooledConnection&) = delete;
  PooledConnection& operator=(const PooledConnection&) = delete;

  explicit operator bool() const { return slot_ != nullptr; }
  db::Connection& operator*() const;
  db::Connection* operator->() const;
  db::Connection& connection() const { return **this; }
  // The connection's memo, which lives as long as the connection; null when empty.
  ConnectionMemo* memo() const;

 private:
  friend struct detail::PoolImpl;
  friend class DbPool;
  PooledConnection(std::shared_ptr<detail::PoolImpl> pool, std::unique_ptr<detail::PoolSlot> slot);
  void give_back();

  std::shared_ptr<detail::PoolImpl> pool_;
  std::unique_ptr<detail::PoolSlot> slot_;
};

struct PoolStatus {
  std::size_t connections = 0;  // open connections (idle + checked out)
  std::size_t idle = 0;
  std::uint64_t opened_total = 0;  // connections opened since the pool was built
};

class DbPool {
 public:
  // Waits at most the pool's connection time-out for a free connection. A time-out is Db
  // "timed out waiting for connection", followed by ": " and the last open error when known.
  Expected<PooledConnection, AppError> get() const;
  Expected<PooledConnection, AppError> get(std::chrono::milliseconds timeout) const;

  PoolStatus status() const;
  const PoolSettings& settings() const;
  const std::filesystem::path& path() const;

  bool operator==(const DbPool& o) const { return impl_ == o.impl_; }

  // Made by build_pool only.
  explicit DbPool(std::shared_ptr<detail::PoolImpl> impl) : impl_(std::move(impl)) {}

 private:
  std::shared_ptr<detail::PoolImpl> impl_;
};

// Opens (creating when absent) the database at `path` with the raw 32-byte key; see the file
// comment for the steps. The key is copied; the caller wipes its own copy.
Expected<DbPool, AppError> open_pool(const std::filesystem::path& path, const DbKey& key,
                                     const PoolSettings& settings = {});

// Only the pool, without schema guard, safety copy, migrations or installation id: every
// connection keyed and set up by init_connection. Used by open_pool and by tests.
Expected<DbPool, AppError> build_pool(const std::filesystem::path& path, const DbKey& key,
                                      const PoolSettings& settings = {});

// Keys a fresh connection with the raw key and proves it (cipher present, pages readable).
// Errors: Db (key statement, busy time-out), Crypto "SQLCipher non disponible (cipher_version
// vide) : {}", Crypto "Clé SQLCipher invalide ou DB corrompue : {}".
Expected<void, AppError> apply_key(db::Connection& conn, const DbKey& key);

// apply_key, the connection pragmas (WAL, synchronous NORMAL, foreign keys, 64 MiB cache,
// temp store in memory) and the SQL function tenant_id_hex.
Expected<void, AppError> init_connection(db::Connection& conn, const DbKey& key);

// Registers tenant_id_hex(blob16) -> canonical hyphenated UUID text.
Expected<void, AppError> register_tenant_id_hex(db::Connection& conn);

// 0 without a schema_version table, else its largest version (0 when empty).
Expected<std::int64_t, AppError> current_schema_version(db::Connection& conn);

// Checkpoints the log, copies the database file to "<name>.avant-maj-v<from>-v41-<ms>" beside it
// and keeps only the three newest such copies.
Expected<void, AppError> make_safety_copy(db::Connection& conn, const std::filesystem::path& db_path,
                                          std::int64_t from_version);
// Keeps the three newest copies whose name starts with `prefix` (never counting "-wal"/"-shm").
Expected<void, AppError> prune_safety_copies(const std::filesystem::path& folder, const std::string& prefix);

}  // namespace vx
