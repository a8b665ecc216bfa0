#include "auth/auth_state.hpp"

#include "auth/logout_hooks.hpp"

#include <malloc.h>

#include <mutex>
#include <optional>
#include <shared_mutex>

#include "auth/backup/backup_key.hpp"
#include "auth/errors.hpp"
#include "platform/own_folders.hpp"

namespace vx {

namespace {

// A login or logout leaves behind the free memory of its key derivation, the migrations and the
// previous session; the process then mostly idles, so that memory goes back to the system now
// rather than staying in the allocator's arenas.
void give_back_free_memory() { ::malloc_trim(0); }

struct AuthSession {
  // Members are destroyed in reverse order: the key is wiped before the pool handle goes.
  DbPool pool;
  UserId user_id{};
  TenantId tenant_id{};
  Key32 db_key;
};

}  // namespace

struct AuthState::Shared {
  std::filesystem::path auth_dir;
  std::filesystem::path db_path;
  mutable std::shared_mutex mu;
  std::optional<AuthSession> session;
  LogoutHooks logout_hooks;
  SessionHooks login_hooks;
  SessionHooks login_attempt_hooks;
  SessionHooks login_refused_hooks;
};

AuthState::AuthState(std::filesystem::path auth_dir, std::filesystem::path db_path)
    : shared_(std::make_shared<Shared>()) {
  shared_->auth_dir = std::move(auth_dir);
  shared_->db_path = std::move(db_path);
}
AuthState::~AuthState() = default;

LogoutHooks& AuthState::logout_hooks() const { return shared_->logout_hooks; }
SessionHooks& AuthState::login_hooks() const { return shared_->login_hooks; }
SessionHooks& AuthState::login_attempt_hooks() const { return shared_->login_attempt_hooks; }
SessionHooks& AuthState::login_refused_hooks() const { return shared_->login_refused_hooks; }
AuthState::AuthState(const AuthState&) = default;
AuthState& AuthState::operator=(const AuthState&) = default;

const std::filesystem::path& AuthState::auth_dir() const { return shared_->auth_dir; }
const std::filesystem::path& AuthState::db_path() const { return shared_->db_path; }

Expected<DbPool, AuthError> AuthState::pool() const {
  std::shared_lock lock(shared_->mu);
  if (!shared_->session) return std::unexpected(AuthError::session_required());
  return shared_->session->pool;
}

Expected<UserId, AuthError> AuthState::user_id() const {
  std::shared_lock lock(shared_->mu);
  if (!shared_->session) return std::unexpected(AuthError::session_required());
  return shared_->session->user_id;
}

Expected<TenantId, AuthError> AuthState::tenant_id() const {
  std::shared_lock lock(shared_->mu);
  if (!shared_->session) return std::unexpected(AuthError::session_required());
  return shared_->session->tenant_id;
}

Expected<TenantContext, AuthError> AuthState::tenant_context() const {
  std::shared_lock lock(shared_->mu);
  if (!shared_->session) return std::unexpected(AuthError::session_required());
  return TenantContext{shared_->session->pool, shared_->session->tenant_id};
}

Expected<Key32, AuthError> AuthState::backup_key() const {
  std::shared_lock lock(shared_->mu);
  if (!shared_->session) return std::unexpected(AuthError::session_required());
  return derive_backup_key(shared_->session->db_key);
}

Expected<Key32, AuthError> AuthState::derived_key(Key32 (*derive)(const Key32& db_key)) const {
  std::shared_lock lock(shared_->mu);
  if (!shared_->session) return std::unexpected(AuthError::session_required());
  return derive(shared_->session->db_key);
}

Expected<void, AuthError> AuthState::open_session(const UserId& user_id, const Key32& db_key, DbPool pool,
                                                  const TenantId& tenant_id) {
  // The folders of the database now open are the application's own from here on, under whatever
  // name they take later.
  platform::hold_own_folder(shared_->db_path.parent_path());
  platform::hold_own_folder(shared_->auth_dir);
  {
    std::optional<AuthSession> fresh(AuthSession{std::move(pool), user_id, tenant_id, db_key});
    {
      std::unique_lock lock(shared_->mu);
      shared_->session.swap(fresh);
    }
  }  // `fresh` held the previous session, released (and wiped) here
  give_back_free_memory();
  return {};
}

Expected<void, AuthError> AuthState::clear_session() {
  {
    std::optional<AuthSession> old;
    std::unique_lock lock(shared_->mu);
    shared_->session.swap(old);
  }
  give_back_free_memory();
  return {};
}

bool AuthState::is_authenticated() const {
  std::shared_lock lock(shared_->mu);
  return shared_->session.has_value();
}

}  // namespace vx
