/*
 * Normalises and checks account inputs, reads and updates the profile of the signed-in user, and
 * ties a session's start and end to the tenant context. Profile calls take the user id and a
 * tenant connection from AuthState, so they fail without an open session. install_tenant_context
 * is to run once a session is open, and logout undoes it; both empty the replay cache, so that
 * remembered creates do not pass from one session to the next.
 */
#include "auth/session/users.hpp"

#include <spdlog/spdlog.h>

#include "auth/errors.hpp"
#include "auth/keys/bip39.hpp"
#include "auth/logout_hooks.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "ipc/replay_cache.hpp"

namespace vx {
namespace {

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

Expected<UserProfile, AuthError> get_profile(const AuthState& state) {
  VX_TRY(const UserId uid, state.user_id());
  VX_TRY(const TenantContext ctx, state.tenant_context());
  VX_TRY_AS(auto conn, ctx.conn(), tenant_conn_error);
  auto row = user_by_id(conn, uid);
  if (!row) return std::unexpected(AuthError::database("get_profile query: " + row.error().display()));
  // The outer result tells whether the query ran, the inner one whether it found a row.
  if (!*row) return std::unexpected(AuthError::plain(AuthError::Kind::UserNotFound));
  return profile_of(**row);
}

Expected<UserProfile, AuthError> update_profile(const AuthState& state, std::optional<std::string> display_name,
                                                std::optional<std::string> email) {
  VX_TRY(const UserId uid, state.user_id());
  if (display_name) {
    *display_name = normalize_display_name(*display_name);
    if (display_name->empty()) return std::unexpected(AuthError::invalid_input("Nom d'affichage non vide requis"));
  }
  if (email) {
    *email = normalize_email(*email);
    if (!is_valid_email(*email)) return std::unexpected(AuthError::invalid_input("Format email invalide"));
  }
  // Nothing to change: no write, so updated_at keeps its value. Both inputs were checked first, so
  // a bad address also stops a new name from being stored.
  if (!display_name && !email) return get_profile(state);
  std::int64_t now = now_epoch_ms();
  VX_TRY(const TenantContext ctx, state.tenant_context());
  VX_TRY_AS(auto conn, ctx.conn(), tenant_conn_error);
  auto r = update_user(conn, uid, display_name, email, now);
  if (!r) return std::unexpected(AuthError::database("update_profile: " + r.error().display()));
  return get_profile(state);
}

Expected<void, AuthError> logout(AuthState& state, TenantContextHolder& holder) {
  // Fired while the session is still there for the hooks to use. If clear_session then fails, the
  // hooks have run but the replay cache and tenant context stay.
  state.logout_hooks().fire();
  VX_CHECK(state.clear_session());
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
    return;
  }
  // Reached only with the context installed; after either failure above, the login hooks do not
  // run.
  state.login_hooks().fire();
}

}  // namespace vx
