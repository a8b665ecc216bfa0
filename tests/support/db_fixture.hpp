#pragma once
// An in-process encrypted database for store tests: a temporary folder, a pool opened with a
// random key and migrated to the latest schema, the database's tenant read back, and a
// TenantContextHolder with that tenant installed. No login involved.
//
//   vx::test::DbFixture db;                 // throws std::runtime_error if the open fails
//   auto conn = db.context().conn();        // TenantScopedConn
//   some_store_call(db.holder(), ...);      // std::shared_ptr<TenantContextHolder>
//
// The folder and everything in it are removed when the fixture goes.

#include <filesystem>
#include <memory>

#include "db/pool.hpp"
#include "db/tenant.hpp"

namespace vx::test {

// Settings with the production pool size but short time-outs, so a test that leaks a
// connection fails quickly instead of waiting 30 s.
PoolSettings fast_pool_settings();

class DbFixture {
 public:
  explicit DbFixture(const PoolSettings& settings = fast_pool_settings());
  ~DbFixture();
  DbFixture(const DbFixture&) = delete;
  DbFixture& operator=(const DbFixture&) = delete;

  const std::filesystem::path& folder() const { return folder_; }
  const std::filesystem::path& db_path() const { return db_path_; }
  const DbKey& key() const { return key_; }
  const DbPool& pool() const { return ctx_->pool; }
  const TenantContext& context() const { return *ctx_; }
  const TenantId& tenant_id() const { return ctx_->tenant_id; }
  std::string tenant_hex() const { return ctx_->tenant_hex(); }
  std::shared_ptr<TenantContextHolder> holder() const { return holder_; }

  // A tenant-scoped connection; throws std::runtime_error when the pool cannot give one.
  TenantScopedConn conn() const;

  // A second tenant of the same database, for isolation tests: every list, search, graph and count
  // of a module is checked with the other tenant's rows present beside its own.
  static TenantId other_tenant_id();
  TenantContext other_context() const;
  TenantScopedConn other_conn() const;

  // Releases the pool (the holder is cleared too), e.g. before reopening the file.
  void close();

 private:
  std::filesystem::path folder_;
  std::filesystem::path db_path_;
  DbKey key_{};
  std::optional<TenantContext> ctx_;
  std::shared_ptr<TenantContextHolder> holder_;
};

}  // namespace vx::test
