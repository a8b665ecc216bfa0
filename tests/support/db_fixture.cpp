/*
 * Builds a throwaway database for a test and hands out connections to it. The constructor makes a
 * randomly named folder and key, opens the pool, then reads the tenant id through it, and only
 * then can the context be formed and installed in the holder. Connections for both tenants come
 * from that one context, so they share a pool. After close() the context is gone and asking for a
 * connection throws.
 */
#include "support/db_fixture.hpp"

#include <openssl/crypto.h>

#include <stdexcept>
#include <system_error>

#include "db/random.hpp"
#include "db/uuid.hpp"

namespace vx::test {

PoolSettings fast_pool_settings() {
  PoolSettings s;
  s.connection_timeout = std::chrono::milliseconds(5000);
  return s;
}

DbFixture::DbFixture(const PoolSettings& settings) : holder_(std::make_shared<TenantContextHolder>()) {
  std::array<std::uint8_t, 8> tag{};
  fill_random(tag);
  folder_ = std::filesystem::temp_directory_path() / ("vx-db-" + hex_lower(tag));
  std::filesystem::create_directories(folder_);
  db_path_ = folder_ / "valtrix.db";
  fill_random(key_);

  auto pool = open_pool(db_path_, key_, settings);
  if (!pool) throw std::runtime_error("open_pool: " + pool.error().display());
  auto tenant = read_stored_tenant_id(*pool);
  if (!tenant) throw std::runtime_error("read_tenant_id: " + tenant.error().display());
  ctx_ = TenantContext{*pool, *tenant};
  (void)holder_->install(*ctx_);
}

DbFixture::~DbFixture() {
  // The pool reference is given up before the folder holding its file is removed.
  close();
  OPENSSL_cleanse(key_.data(), key_.size());
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ec;
  std::filesystem::remove_all(folder_, ec);
}

void DbFixture::close() {
  if (holder_) (void)holder_->clear();
  ctx_.reset();
}

TenantScopedConn DbFixture::conn() const {
  if (!ctx_) throw std::runtime_error("DbFixture closed");
  auto c = ctx_->conn();
  if (!c) throw std::runtime_error("conn: " + c.error().display());
  return std::move(*c);
}

TenantId DbFixture::other_tenant_id() {
  TenantId id{};
  id.fill(0xfe);
  return id;
}

TenantContext DbFixture::other_context() const {
  if (!ctx_) throw std::runtime_error("DbFixture closed");
  return TenantContext{ctx_->pool, other_tenant_id()};
}

TenantScopedConn DbFixture::other_conn() const {
  auto c = other_context().conn();
  if (!c) throw std::runtime_error("conn: " + c.error().display());
  return std::move(*c);
}

}  // namespace vx::test
