#pragma once
// The account's managed state: where the key files and the database live, and the open session.
//
// The database stays closed until a session exists. A session holds the connection pool, the
// user id, the tenant id and the 32-byte database key; whenever a session is released (replaced,
// cleared, or dropped at exit) its key bytes are overwritten before the pool handle goes.
//
// Every accessor takes the session lock only while it copies what it returns; no lock is held
// across blocking work, and a released session is destroyed after the lock is let go (closing a
// pool can take a while). Copies of an AuthState share the same session and paths.

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

#include "auth/crypto/secret.hpp"
#include "auth/errors.hpp"
#include "base/expected.hpp"
#include "db/pool.hpp"
#include "db/tenant.hpp"

namespace vx {

using UserId = std::array<std::uint8_t, 16>;

class SessionHooks;
using LogoutHooks = SessionHooks;

class AuthState {
 public:
  // auth_dir: the data folder's "auth" folder; db_path: its "valtrix.db". Both stay fixed.
  AuthState(std::filesystem::path auth_dir, std::filesystem::path db_path);
  ~AuthState();
  AuthState(const AuthState&);
  AuthState& operator=(const AuthState&);

  const std::filesystem::path& auth_dir() const;
  const std::filesystem::path& db_path() const;

  // SessionRequired without a session.
  Expected<DbPool, AuthError> pool() const;
  Expected<UserId, AuthError> user_id() const;
  Expected<TenantId, AuthError> tenant_id() const;
  Expected<TenantContext, AuthError> tenant_context() const;
  // The backup key of the session's database key, derived under the read lock.
  Expected<Key32, AuthError> backup_key() const;
  // A key derived from the session's database key by `derive`, under the read lock (`derive` keeps
  // nothing of what it is given): sync's key, which a joined machine derives from the same key.
  Expected<Key32, AuthError> derived_key(Key32 (*derive)(const Key32& db_key)) const;

  // Replaces any previous session (which is wiped). `db_key` is copied; the caller wipes its own.
  Expected<void, AuthError> open_session(const UserId& user_id, const Key32& db_key, DbPool pool,
                                         const TenantId& tenant_id);
  // Releases (and wipes) the session, leaving none. Succeeds without a session too.
  Expected<void, AuthError> clear_session();
  bool is_authenticated() const;
  // What other modules hand to the logout and to the opening of a session (shared by every copy of
  // this state).
  LogoutHooks& logout_hooks() const;
  SessionHooks& login_hooks() const;
  // A login that begins (before its key derivation) and one that was refused: for work started
  // ahead of a session that may not open.
  SessionHooks& login_attempt_hooks() const;
  SessionHooks& login_refused_hooks() const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
};

}  // namespace vx
