#pragma once
// The current tenant and the tenant-bound connections every data command works through.
//
//   VX_TRY(auto ctx, holder->current());     // no I/O
//   ...inside run_blocking:
//   VX_TRY(auto conn, ctx.conn());           // a TenantScopedConn
//   VX_TRY(auto dev, conn.device_id_hex());
//   conn.execute("UPDATE t SET a = :a, device_id = :dev WHERE id = :id AND tenant_id = :thex",
//                {{":a", x}, {":dev", dev}, {":id", id}});
//   auto rows = conn.query_all("SELECT id, name FROM t WHERE tenant_id = :thex", {},
//                              [](const db::Row& r) { return r.text(0); });
//   db::Transaction tx(conn);    // BEGIN IMMEDIATE; rolled back unless tx.commit()
//
// The tenant is named, never passed: a statement naming ":tenant" gets the 16-byte id as a BLOB
// (the older tables), one naming ":thex" its 32 lower-case hex digits as text (the later ones),
// both bound before the caller's pairs; tests/db/tenant_binding_scan_test.cpp fails on a statement
// of src/ that compares tenant_id with anything else. ":dev"/":device" (the device id) and ":now"
// are bound by the caller. A caller name the statement lacks is a Db error and nothing runs; a
// statement parameter nothing binds stays NULL. Numbered parameters bind by the name "?1", ...
//
// Only this wrapper binds them: a statement prepared on connection() directly gets neither, so
// a tenant statement goes through execute/query*/prepare_bound here (prepare_bound, then
// bind_all per row, for a statement run many times: the tenant stays bound across resets).

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/pool.hpp"
#include "db/sqlite.hpp"

namespace vx {

using TenantId = std::array<std::uint8_t, 16>;

// 32 lower-case hex digits of the id, two per byte, high nibble first.
std::string tenant_hex(const TenantId& id);

class TenantScopedConn;

// The active tenant: the session's pool and the tenant id. A plain value; copies share the pool.
struct TenantContext {
  DbPool pool;
  TenantId tenant_id{};

  // Checks a connection out (at most the pool's time-out); a pool failure is Db with its text.
  Expected<TenantScopedConn, AppError> conn() const;
  std::string tenant_hex() const { return vx::tenant_hex(tenant_id); }
};

// Managed state: the current tenant, empty while no session is open.
class TenantContextHolder {
 public:
  TenantContextHolder() = default;

  // A copy of the active context; PermissionDenied "no active tenant context (login required)"
  // when empty.
  Expected<TenantContext, AppError> current() const;
  // Replaces (and releases) any previous context.
  Expected<void, AppError> install(TenantContext ctx);
  Expected<void, AppError> clear();
  // Whether a context is installed; never fails.
  bool is_active() const;

 private:
  mutable std::shared_mutex mu_;
  std::optional<TenantContext> ctx_;
};

// One pooled connection bound to a tenant, for one command's blocking work on one thread.
class TenantScopedConn {
 public:
  TenantScopedConn(PooledConnection&& conn, const TenantId& tenant_id);
  TenantScopedConn(TenantScopedConn&&) noexcept = default;
  TenantScopedConn& operator=(TenantScopedConn&&) noexcept = default;

  const TenantId& tenant_id() const { return tenant_id_; }
  // Formatted once, when the connection is checked out.
  const std::string& tenant_hex() const { return memo_ ? memo_->tenant_hex : tenant_hex_; }

  // The installation id as 32 lower-case hex digits; read (created when missing) on the first
  // call, then cached in this wrapper. A failed read caches nothing.
  Expected<std::string, AppError> device_id_hex();

  // The caller's pairs, preceded by (":tenant", tenant id BLOB) and (":thex", tenant hex) where
  // the statement names them.
  db::Params params_with_tenant(const db::Statement& stmt, const db::Params& params) const;

  // Cached prepare, tenant + caller parameters bound by name, run to the end. Returns the number
  // of rows changed; a statement that yields a row is refused with Db.
  Expected<std::uint64_t, AppError> execute(std::string_view sql, const db::Params& params = {});
  Expected<std::uint64_t, AppError> execute(std::string_view sql, db::ParamRefs params);

  // Cached prepare with tenant + caller parameters bound, ready to step.
  Expected<db::CachedStatement, AppError> prepare_bound(std::string_view sql, const db::Params& params);
  Expected<db::CachedStatement, AppError> prepare_bound(std::string_view sql, db::ParamRefs params);

  // Each row to f; f returns void or std::expected<void, AppError>.
  template <class F>
  Expected<void, AppError> query(std::string_view sql, const db::Params& params, F&& f) {
    VX_TRY(auto st, prepare_bound(sql, params));
    return db::for_each_row(*st, std::forward<F>(f));
  }
  template <class F>
  Expected<void, AppError> query(std::string_view sql, db::ParamRefs params, F&& f) {
    db::CachedStatement st;
    if (auto err = lease_bound(sql, params, st)) return std::unexpected(std::move(*err));
    return db::for_each_row(*st, std::forward<F>(f));
  }
  // Every row mapped by f (T or std::expected<T, AppError>) into a vector.
  template <class F>
  auto query_all(std::string_view sql, const db::Params& params, F&& f)
      -> decltype(db::collect_rows(std::declval<db::Statement&>(), f)) {
    VX_TRY(auto st, prepare_bound(sql, params));
    return db::collect_rows(*st, std::forward<F>(f));
  }
  template <class F>
  auto query_all(std::string_view sql, db::ParamRefs params, F&& f)
      -> decltype(db::collect_rows(std::declval<db::Statement&>(), f)) {
    db::CachedStatement st;
    if (auto err = lease_bound(sql, params, st)) return std::unexpected(std::move(*err));
    return db::collect_rows(*st, std::forward<F>(f));
  }
  // The first row mapped by f, or nullopt when there is none ("no row" is not an error).
  template <class F>
  auto query_one(std::string_view sql, const db::Params& params, F&& f)
      -> decltype(db::first_row(std::declval<db::Statement&>(), f)) {
    VX_TRY(auto st, prepare_bound(sql, params));
    return db::first_row(*st, std::forward<F>(f));
  }
  template <class F>
  auto query_one(std::string_view sql, db::ParamRefs params, F&& f)
      -> decltype(db::first_row(std::declval<db::Statement&>(), f)) {
    db::CachedStatement st;
    if (auto err = lease_bound(sql, params, st)) return std::unexpected(std::move(*err));
    return db::first_row(*st, std::forward<F>(f));
  }

  // The underlying connection, e.g. for transactions or positional statements.
  db::Connection& connection() const { return *conn_; }
  operator db::Connection&() const { return *conn_; }

 private:
  // The tenant in both its forms, for the statements that name either.
  std::array<db::ParamRef, 2> implied() const;
  // Cached prepare with tenant + caller parameters bound, into `out`; the error otherwise.
  std::optional<AppError> lease_bound(std::string_view sql, db::ParamRefs params, db::CachedStatement& out);

  PooledConnection conn_;
  TenantId tenant_id_{};
  ConnectionMemo* memo_ = nullptr;  // the pooled connection's; holds the hex once formatted
  std::string tenant_hex_;          // used only without a memo
  std::optional<std::string> device_id_;
};

// The tenant id stored in app_settings of the database behind `pool`; a Db error on any failure
// (the accounts module answers it as its own Database error, auth/session/tenant_id.hpp).
Expected<TenantId, AppError> read_stored_tenant_id(const DbPool& pool);

}  // namespace vx
