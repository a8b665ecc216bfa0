/*
 * Holds the active tenant and turns it into pooled connections whose statements carry that
 * tenant's id. A context is installed in the holder and copied out by current(); its conn() checks
 * out a connection and wraps it, and the wrapper binds the tenant's two forms ahead of the
 * caller's parameters. The holder's context is guarded by a shared mutex, while the hex text lives
 * in the pooled connection's memo when there is one.
 */
#include "db/tenant.hpp"

#include <mutex>
#include <span>

#include "base/try.hpp"
#include "db/id_setting.hpp"
#include "db/installation.hpp"
#include "db/uuid.hpp"

namespace vx {

std::string tenant_hex(const TenantId& id) { return hex_lower(id); }

// ---- TenantContext / holder -----------------------------------------------------------------

Expected<TenantScopedConn, AppError> TenantContext::conn() const {
  auto c = pool.get();
  if (!c) return std::unexpected(AppError::db(c.error().message));
  return Expected<TenantScopedConn, AppError>(std::in_place, std::move(*c), tenant_id);
}

Expected<TenantContext, AppError> TenantContextHolder::current() const {
  std::shared_lock lock(mu_);
  if (!ctx_) return std::unexpected(AppError::permission_denied("no active tenant context (login required)"));
  // The copy is made before the lock is released, so a concurrent install or clear cannot change
  // it halfway, and the caller keeps its own pool handle afterwards.
  return *ctx_;
}

Expected<void, AppError> TenantContextHolder::install(TenantContext ctx) {
  std::optional<TenantContext> old;
  {
    std::unique_lock lock(mu_);
    old = std::move(ctx_);
    ctx_ = std::move(ctx);
  }
  // The old context (and possibly the last handle of its pool) is released outside the lock:
  // closing a pool joins its threads.
  old.reset();
  return {};
}

Expected<void, AppError> TenantContextHolder::clear() {
  std::optional<TenantContext> old;
  {
    std::unique_lock lock(mu_);
    old = std::move(ctx_);
    // Moving from an optional leaves it engaged with a moved-from value, so without this reset
    // is_active would stay true and current would hand that value out.
    ctx_.reset();
  }
  old.reset();
  return {};
}

bool TenantContextHolder::is_active() const {
  std::shared_lock lock(mu_);
  return ctx_.has_value();
}

// ---- TenantScopedConn -----------------------------------------------------------------------

TenantScopedConn::TenantScopedConn(PooledConnection&& conn, const TenantId& tenant_id)
    : conn_(std::move(conn)), tenant_id_(tenant_id), memo_(conn_.memo()) {
  // Without a memo the hex goes into this wrapper; a memo that is empty or filled for another
  // tenant is rewritten; one already holding this tenant is reused without formatting. Id and text
  // change together, because later checkouts compare the id to trust the text.
  if (!memo_) {
    tenant_hex_ = vx::tenant_hex(tenant_id);
  } else if (memo_->tenant_hex.empty() || memo_->tenant_id != tenant_id) {
    memo_->tenant_id = tenant_id;
    memo_->tenant_hex = vx::tenant_hex(tenant_id);
  }
}

Expected<std::string, AppError> TenantScopedConn::device_id_hex() {
  if (device_id_) return *device_id_;
  VX_TRY(auto id, get_or_create_installation_id(*conn_));
  device_id_ = hex_lower(id);
  return *device_id_;
}

db::Params TenantScopedConn::params_with_tenant(const db::Statement& stmt, const db::Params& params) const {
  db::Params out;
  out.reserve(params.size() + 2);
  if (stmt.has_parameter(":tenant")) out.emplace_back(":tenant", db::Value(tenant_id_));
  if (stmt.has_parameter(":thex")) out.emplace_back(":thex", db::Value(tenant_hex()));
  out.insert(out.end(), params.begin(), params.end());
  return out;
}

Expected<db::CachedStatement, AppError> TenantScopedConn::prepare_bound(std::string_view sql,
                                                                        const db::Params& params) {
  auto st = conn_->prepare_cached(sql);
  if (!st) return st;
  // The tenant first, in whichever form the statement names, then the caller's pairs in order; a
  // caller name the statement lacks stops here, before anything runs.
  const std::array<db::ParamRef, 2> tenant = implied();
  VX_CHECK(st->bind_all(tenant, std::span<const db::ParamRef>()));
  VX_CHECK((*st)->bind_all(params));
  return st;
}

Expected<db::CachedStatement, AppError> TenantScopedConn::prepare_bound(std::string_view sql, db::ParamRefs params) {
  db::CachedStatement st;
  // lease_bound reports the other way round from Expected: a filled optional is the error, an
  // empty one means st is ready.
  if (auto err = lease_bound(sql, params, st)) return std::unexpected(std::move(*err));
  return st;
}

std::optional<AppError> TenantScopedConn::lease_bound(std::string_view sql, db::ParamRefs params,
                                                      db::CachedStatement& out) {
  // The tenant first, in whichever form the statement names, then the caller's pairs in order; a
  // caller name the statement lacks stops here, before anything runs.
  const std::array<db::ParamRef, 2> tenant = implied();
  return conn_->lease_bound(sql, tenant, params, out);
}

Expected<std::uint64_t, AppError> TenantScopedConn::execute(std::string_view sql, db::ParamRefs params) {
  db::CachedStatement st;
  if (auto err = lease_bound(sql, params, st)) return std::unexpected(std::move(*err));
  return st->run_no_rows();
}

Expected<std::uint64_t, AppError> TenantScopedConn::execute(std::string_view sql, const db::Params& params) {
  VX_TRY(auto st, prepare_bound(sql, params));
  return st->run_no_rows();
}

std::array<db::ParamRef, 2> TenantScopedConn::implied() const {
  // Both forms are returned whatever the statement names; the choice between them is made when
  // binding.
  return {db::ParamRef(":tenant", db::ValueRef(tenant_id_)), db::ParamRef(":thex", db::ValueRef(tenant_hex()))};
}

// ---- read_tenant_id -------------------------------------------------------------------------

Expected<TenantId, AppError> read_stored_tenant_id(const DbPool& pool) {
  // A plain pooled connection is used, because the scoped one needs the very tenant id being
  // looked up.
  auto conn = pool.get();
  if (!conn) return std::unexpected(AppError::db(conn.error().message));
  VX_TRY(auto stored, (*conn)->query_one("SELECT value_json FROM app_settings WHERE key = 'tenant_id'", {},
                                         [](const db::Row& r) { return r.try_text(0); }));
  // query_one treats no row as success with an empty result, so absence is turned into an error
  // here; no id is created in its place.
  if (!stored)
    return std::unexpected(AppError::db("app_settings.tenant_id absent (DB non migrée à v5 ou seed corrompu)"));
  VX_TRY(auto id,
         db_detail::decode_id_setting("app_settings.tenant_id", "attendu 32 chars pour BLOB 16 bytes", *stored));
  return id;
}

}  // namespace vx
