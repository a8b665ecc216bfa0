/*
 * Reads and writes user rows, every statement being bound to a tenant. The functions on a plain
 * connection or the pool take the tenant as an argument and bind it themselves, while those on a
 * TenantScopedConn pass no tenant of their own. Row shapes give both the SELECT column lists and
 * the mapping into UserRow or UserRecord, with ids checked by user_id_column. The e-mail lookup
 * and the insert turn database errors into AuthError through map_user_query_error; the others
 * return the AppError as it is.
 */
#include "auth/store/users.hpp"

#include <algorithm>
#include <span>

#include <fmt/format.h>

#include "base/try.hpp"
#include "db/row_shape.hpp"

namespace vx {
namespace {

db::Blob blob_of(std::span<const std::uint8_t> b) { return db::Blob(b.begin(), b.end()); }

// A user id is a BLOB of sixteen bytes; any other length is refused.
Uuid16 user_id_column(db::RowReader& r, int i) {
  Uuid16 id{};
  db::Blob b = r.blob(i);
  // The id returned on failure is all zeros and means nothing; the error is held by the reader.
  if (!r.ok()) return id;
  // Must come before the copy, which writes as many bytes as the blob has into an array of
  // sixteen.
  if (b.size() != id.size()) {
    r.fail(AppError::db(fmt::format("user id of {} bytes, expected 16", b.size())));
    return id;
  }
  std::copy(b.begin(), b.end(), id.begin());
  return id;
}

inline const auto kUserRow =
    db::row_shape<UserRow>(db::col("id", &UserRow::id, user_id_column), db::col("display_name", &UserRow::display_name),
                           db::col("email", &UserRow::email), db::col("created_at", &UserRow::created_at),
                           db::col("updated_at", &UserRow::updated_at));
// The narrower shape leaves the timestamps out of the SELECT itself, not just out of the result.
inline const auto kUserRecordRow =
    db::row_shape<UserRecord>(db::col("id", &UserRecord::id, user_id_column),
                              db::col("display_name", &UserRecord::display_name), db::col("email", &UserRecord::email));

const std::string kSelectByEmail =
    fmt::format("SELECT {} FROM gardo_users WHERE tenant_id = :tenant AND email = :email", kUserRow.list());
const std::string kSelectFirst = fmt::format(
    "SELECT {} FROM gardo_users WHERE tenant_id = :tenant ORDER BY created_at ASC LIMIT 1", kUserRow.list());
const std::string kSelectById =
    fmt::format("SELECT {} FROM gardo_users WHERE tenant_id = :tenant AND id = :id", kUserRow.list());
const std::string kSelectRecordById =
    fmt::format("SELECT {} FROM gardo_users WHERE tenant_id = :tenant AND id = :id", kUserRecordRow.list());
// Positional parameters: insert_user must bind ?1 to ?6 in this column order.
constexpr std::string_view kInsert =
    "INSERT INTO gardo_users (id, tenant_id, display_name, email, created_at, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr std::string_view kUpdateName =
    "UPDATE gardo_users SET display_name = :display_name, updated_at = :updated_at WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kUpdateEmail =
    "UPDATE gardo_users SET email = :email, updated_at = :updated_at WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kUpdateBoth =
    "UPDATE gardo_users SET display_name = :display_name, email = :email, updated_at = :updated_at "
    "WHERE tenant_id = :tenant AND id = :id";

}  // namespace

AuthError map_user_query_error(const AppError& e) {
  const std::string& m = e.message;
  // The kind of failure is known only from SQLite's message text, which names either the column or
  // the index. "UNIQUE constraint failed: gardo_users.email" is a taken address, whereas the same
  // failure on gardo_users.id stays a database error. Renaming the table, the column or the index
  // means changing these strings too.
  if (m.find("UNIQUE constraint failed") != std::string::npos &&
      (m.find("idx_gardo_users_email") != std::string::npos || m.find("gardo_users.email") != std::string::npos)) {
    return AuthError::plain(AuthError::Kind::EmailAlreadyExists);
  }
  return AuthError::database(m);
}

Expected<std::optional<UserRow>, AuthError> find_user_by_email(db::Connection& conn, const TenantId& tenant,
                                                               std::string_view email) {
  VX_TRY_AS(auto r,
            conn.query_one(kSelectByEmail, {{":tenant", blob_of(tenant)}, {":email", std::string(email)}}, kUserRow),
            map_user_query_error);
  return r;
}

Expected<std::optional<UserRow>, AppError> first_user(db::Connection& conn, const TenantId& tenant) {
  return conn.query_one(kSelectFirst, {{":tenant", blob_of(tenant)}}, kUserRow);
}

Expected<std::optional<UserRow>, AppError> user_by_id(TenantScopedConn& conn, const UserId& id) {
  return conn.query_one(kSelectById, {{":id", blob_of(id)}}, kUserRow);
}

Expected<std::optional<UserRecord>, AppError> user_record_by_id(TenantScopedConn& conn, const Uuid16& id) {
  return conn.query_one(kSelectRecordById, {{":id", blob_of(id)}}, kUserRecordRow);
}

Expected<void, AuthError> insert_user(DbPool& pool, const UserId& id, const TenantId& tenant, const std::string& name,
                                      const std::string& email, std::int64_t now) {
  auto conn = pool.get();
  // Failing to get a connection is reported as a database error directly, since no constraint can
  // be involved yet.
  if (!conn) return std::unexpected(AuthError::database(conn.error().message));
  auto r = (*conn)->execute(
      kInsert, {{"?1", blob_of(id)}, {"?2", blob_of(tenant)}, {"?3", name}, {"?4", email}, {"?5", now}, {"?6", now}});
  VX_CHECK_AS(r, map_user_query_error);
  return {};
}

Expected<std::uint64_t, AppError> update_user(TenantScopedConn& conn, const UserId& id,
                                              const std::optional<std::string>& display_name,
                                              const std::optional<std::string>& email, std::int64_t now) {
  // These two are in all three update statements; the optional ones are added only when given, so
  // that the parameters match the statement chosen below.
  db::Params params = {{":updated_at", now}, {":id", blob_of(id)}};
  if (display_name) params.emplace_back(":display_name", *display_name);
  if (email) params.emplace_back(":email", *email);
  // Presence decides, not content: an empty string is still written. With only an e-mail address,
  // kUpdateEmail runs and the display name is untouched. The caller must give at least one,
  // because the last branch is taken without testing email.
  const std::string_view sql = display_name && email ? kUpdateBoth : display_name ? kUpdateName : kUpdateEmail;
  return conn.execute(sql, params);
}

}  // namespace vx
