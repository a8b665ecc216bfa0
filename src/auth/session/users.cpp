#include "auth/session/users.hpp"

#include <spdlog/spdlog.h>

#include "auth/errors.hpp"
#include "auth/keys/bip39.hpp"
#include "auth/logout_hooks.hpp"
#include "base/clock.hpp"
#include "ipc/replay_cache.hpp"

namespace vx {
namespace {

constexpr std::string_view kSelectByEmail =
    "SELECT id, display_name, email, created_at, updated_at FROM gardo_users WHERE tenant_id = :tenant AND email = :email";
constexpr std::string_view kSelectFirst =
    "SELECT id, display_name, email, created_at, updated_at FROM gardo_users WHERE tenant_id = :tenant "
    "ORDER BY created_at ASC LIMIT 1";
constexpr std::string_view kSelectProfile =
    "SELECT display_name, email, created_at, updated_at FROM gardo_users WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kUpdateName =
    "UPDATE gardo_users SET display_name = :display_name, updated_at = :updated_at WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kUpdateEmail =
    "UPDATE gardo_users SET email = :email, updated_at = :updated_at WHERE tenant_id = :tenant AND id = :id";
constexpr std::string_view kUpdateBoth =
    "UPDATE gardo_users SET display_name = :display_name, email = :email, updated_at = :updated_at "
    "WHERE tenant_id = :tenant AND id = :id";

db::Blob blob_of(std::span<const std::uint8_t> b) { return db::Blob(b.begin(), b.end()); }

Expected<UserRow, AppError> user_row(const db::Row& r) {
  auto id = r.try_blob(0);
  if (!id) return std::unexpected(id.error());
  if (id->size() != 16)
    return std::unexpected(AppError::db(fmt::format("user id of {} bytes, expected 16", id->size())));
  auto name = r.try_text(1);
  if (!name) return std::unexpected(name.error());
  auto email = r.try_opt_text(2);
  if (!email) return std::unexpected(email.error());
  auto created = r.try_int64(3);
  if (!created) return std::unexpected(created.error());
  auto updated = r.try_int64(4);
  if (!updated) return std::unexpected(updated.error());
  UserRow row;
  std::copy(id->begin(), id->end(), row.id.begin());
  row.display_name = std::move(*name);
  row.email = std::move(*email);
  row.created_at = *created;
  row.updated_at = *updated;
  return row;
}

Expected<std::optional<UserRow>, AppError> select_user(db::Connection& conn, std::string_view sql,
                                                       const db::Params& params) {
  return conn.query_one(sql, params, user_row);
}

AuthError tenant_conn_error(const AppError& e) { return AuthError::database("tenant conn: " + e.display()); }

}  // namespace

UserProfile profile_of(const UserRow& row) {
  UserProfile p;
  p.user_id = row.id;
  p.display_name = row.display_name;
  p.email = row.email.value_or("");
  p.created_at = row.created_at;
  p.updated_at = row.updated_at;
  return p;
}

std::string normalize_display_name(std::string_view s) { return trim_unicode_white_space(s); }

std::string normalize_email(std::string_view s) { return unicode_lower(trim_unicode_white_space(s)); }

bool is_valid_email(std::string_view email) {
  auto at = email.find('@');
  if (at == std::string_view::npos) return false;
  std::string_view local = email.substr(0, at), domain = email.substr(at + 1);
  if (local.empty() || contains_unicode_white_space(local)) return false;
  if (domain.empty() || contains_unicode_white_space(domain)) return false;
  if (domain.find('.') == std::string_view::npos) return false;
  return domain.front() != '.' && domain.back() != '.';
}

AuthError map_user_query_error(const AppError& e) {
  const std::string& m = e.message;
  if (m.find("UNIQUE constraint failed") != std::string::npos &&
      (m.find("idx_gardo_users_email") != std::string::npos || m.find("gardo_users.email") != std::string::npos)) {
    return AuthError::plain(AuthError::Kind::EmailAlreadyExists);
  }
  return AuthError::database(m);
}

Expected<std::optional<UserRow>, AuthError> find_user_by_email(db::Connection& conn, const TenantId& tenant,
                                                               std::string_view email) {
  auto r = select_user(conn, kSelectByEmail, {{":tenant", blob_of(tenant)}, {":email", std::string(email)}});
  if (!r) return std::unexpected(map_user_query_error(r.error()));
  return std::move(*r);
}

Expected<std::optional<UserRow>, AppError> first_user(db::Connection& conn, const TenantId& tenant) {
  return select_user(conn, kSelectFirst, {{":tenant", blob_of(tenant)}});
}

Expected<UserProfile, AuthError> get_profile(const AuthState& state) {
  auto uid = state.user_id();
  if (!uid) return std::unexpected(uid.error());
  auto ctx = state.tenant_context();
  if (!ctx) return std::unexpected(ctx.error());
  auto conn = ctx->conn();
  if (!conn) return std::unexpected(tenant_conn_error(conn.error()));
  auto row =
      conn->query_one(kSelectProfile, {{":id", blob_of(*uid)}}, [](const db::Row& r) -> Expected<UserRow, AppError> {
        auto name = r.try_text(0);
        if (!name) return std::unexpected(name.error());
        auto email = r.try_opt_text(1);
        if (!email) return std::unexpected(email.error());
        auto c = r.try_int64(2);
        if (!c) return std::unexpected(c.error());
        auto u = r.try_int64(3);
        if (!u) return std::unexpected(u.error());
        return UserRow{{}, std::move(*name), std::move(*email), *c, *u};
      });
  if (!row) return std::unexpected(AuthError::database("get_profile query: " + row.error().display()));
  if (!*row) return std::unexpected(AuthError::plain(AuthError::Kind::UserNotFound));
  (*row)->id = *uid;
  return profile_of(**row);
}

Expected<UserProfile, AuthError> update_profile(const AuthState& state, std::optional<std::string> display_name,
                                                std::optional<std::string> email) {
  auto uid = state.user_id();
  if (!uid) return std::unexpected(uid.error());
  if (display_name) {
    *display_name = normalize_display_name(*display_name);
    if (display_name->empty()) return std::unexpected(AuthError::invalid_input("Nom d'affichage non vide requis"));
  }
  if (email) {
    *email = normalize_email(*email);
    if (!is_valid_email(*email)) return std::unexpected(AuthError::invalid_input("Format email invalide"));
  }
  if (!display_name && !email) return get_profile(state);
  std::int64_t now = now_epoch_ms();
  auto ctx = state.tenant_context();
  if (!ctx) return std::unexpected(ctx.error());
  auto conn = ctx->conn();
  if (!conn) return std::unexpected(tenant_conn_error(conn.error()));
  Expected<std::uint64_t, AppError> r;
  db::Params params = {{":updated_at", now}, {":id", blob_of(*uid)}};
  if (display_name && email) {
    params.emplace_back(":display_name", *display_name);
    params.emplace_back(":email", *email);
    r = conn->execute(kUpdateBoth, params);
  } else if (display_name) {
    params.emplace_back(":display_name", *display_name);
    r = conn->execute(kUpdateName, params);
  } else {
    params.emplace_back(":email", *email);
    r = conn->execute(kUpdateEmail, params);
  }
  if (!r) return std::unexpected(AuthError::database("update_profile: " + r.error().display()));
  return get_profile(state);
}

Expected<void, AuthError> logout(AuthState& state, TenantContextHolder& holder) {
  state.logout_hooks().fire();
  if (auto c = state.clear_session(); !c) return c;
  clear_idempotence_cache();
  if (auto h = holder.clear(); !h) spdlog::warn("TenantContextHolder.clear échec : {}", h.error().display());
  return {};
}

void install_tenant_context(const AuthState& state, TenantContextHolder& holder) {
  // A session that opens starts with no remembered creates, whoever held the process before
  // (a restore or a recovery switches accounts without a logout in between).
  clear_idempotence_cache();
  auto ctx = state.tenant_context();
  if (!ctx) {
    spdlog::warn("AuthState.tenant_context() échec post-session : {}", ctx.error().display());
    return;
  }
  if (auto r = holder.install(std::move(*ctx)); !r) {
    spdlog::warn("TenantContextHolder.install échec : {}", r.error().display());
  }
}

}  // namespace vx
