// The nine account commands. Key derivations and database work run on the blocking pool; the
// tenant context is installed on the worker after a successful step, before the answer goes out,
// so the interface can call data commands as soon as it has the answer.

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include <spdlog/spdlog.h>

#include "auth/auth_state.hpp"
#include "auth/errors.hpp"
#include "auth/logout_hooks.hpp"
#include "auth/session/accounts.hpp"
#include "auth/session/users.hpp"
#include "base/expected.hpp"
#include "base/try.hpp"
#include "db/tenant.hpp"
#include "ipc/registry.hpp"

namespace vx {

namespace {

using AuthStatePtr = std::shared_ptr<AuthState>;
using HolderPtr = std::shared_ptr<TenantContextHolder>;

// Looks at the key folder alone, so it can be asked before any session exists.
Expected<bool, AuthError> cmd_is_first_launch(AuthStatePtr state) { return is_first_launch(state->auth_dir()); }

Expected<bool, AuthError> cmd_is_authenticated(AuthStatePtr state) { return state->is_authenticated(); }

// The answer is encoded here so that this command's copies of the phrase can be wiped.
Expected<Json, AuthError> cmd_create_user(std::string email, std::string display_name, std::string password,
                                          AuthStatePtr state, HolderPtr holder) {
  // The password travels into the job as a SecretString. The lambda must be mutable: otherwise its
  // captures are const and the secret could not be moved on into create_user.
  VX_TRY(auto r, run_blocking<AuthError>([state, email = std::move(email), name = std::move(display_name),
                                          pw = SecretString::take(password)]() mutable {
           return create_user(*state, email, name, std::move(pw));
         }));
  // VX_TRY has already returned if the creation failed, so the holder is only touched for an
  // account that exists.
  install_tenant_context(*state, *holder);
  // Encoding has to come before the wipe: the interface receives the recovery phrase from this
  // JSON, and r no longer holds it afterwards.
  Json out = Encoder<CreateUserResult>::encode(r);
  wipe_and_free_secret(r.recovery_phrase);
  return out;
}

Expected<UserProfile, AuthError> cmd_login(std::string email, std::string password, AuthStatePtr state,
                                           HolderPtr holder) {
  // Fires on each attempt, before the password is checked and whatever the outcome. A refused
  // login then fires the refused hooks as well; a successful one fires only these.
  state->login_attempt_hooks().fire();
  auto r = run_blocking<AuthError>([state, email = std::move(email), pw = SecretString::take(password)]() mutable {
    return login(*state, email, std::move(pw));
  });
  if (!r) {
    spdlog::warn("connexion refusée : {}", r.error().display());
    state->login_refused_hooks().fire();
    return r;
  }
  install_tenant_context(*state, *holder);
  return r;
}

// What else ends with the session (the MCP server, the mail children) runs from the logout hooks
// the modules subscribed (logout_hooks.hpp).
Expected<std::monostate, AuthError> cmd_logout(AuthStatePtr state, HolderPtr holder) {
  // A failed logout is passed on as the error; the monostate below is the empty answer of a
  // command that has nothing to return.
  VX_CHECK(logout(*state, *holder));
  return std::monostate{};
}

Expected<std::monostate, AuthError> cmd_change_password(std::string old_password, std::string new_password,
                                                        AuthStatePtr state, HolderPtr holder) {
  VX_CHECK(run_blocking<AuthError>(
      [state, old_pw = SecretString::take(old_password), new_pw = SecretString::take(new_password)]() mutable {
        return change_password(*state, std::move(old_pw), std::move(new_pw));
      }));
  // change_password is given the state but not the holder, so the context is installed again here
  // from the state. A refused change returns earlier and leaves the holder as it was.
  install_tenant_context(*state, *holder);
  return std::monostate{};
}

Expected<UserProfile, AuthError> cmd_restore_with_recovery(std::string phrase, std::string new_password,
                                                           AuthStatePtr state, HolderPtr holder) {
  // Works on the installation already on this machine, with the phrase in place of the old
  // password; cmd_backup_restore is the command that starts from a backup file.
  auto r = run_blocking<AuthError>(
      [state, ph = SecretString::take(phrase), new_pw = SecretString::take(new_password)]() mutable {
        return restore_with_recovery(*state, std::move(ph), std::move(new_pw));
      });
  if (!r) {
    spdlog::warn("restauration par phrase de secours refusée : {}", r.error().display());
    return r;
  }
  install_tenant_context(*state, *holder);
  return r;
}

Expected<UserProfile, AuthError> cmd_get_profile(AuthStatePtr state) {
  // The captured shared_ptr keeps the AuthState alive for as long as the job runs on the worker.
  return run_blocking<AuthError>([state] { return get_profile(*state); });
}

Expected<UserProfile, AuthError> cmd_update_profile(std::optional<std::string> display_name,
                                                    std::optional<std::string> email, AuthStatePtr state) {
  // Both optionals are passed on as received, so update_profile sees which of them were absent.
  // The tenant context is not installed again, and the command takes no holder.
  return run_blocking<AuthError>([state, display_name = std::move(display_name), email = std::move(email)] {
    return update_profile(*state, display_name, email);
  });
}

// The descriptors after each handler follow the order of its parameters. Their strings are the
// names the interface sends and can differ from the C++ ones: "recoveryPhrase" arrives as phrase,
// "displayName" as display_name. Renaming a string here breaks the callers, while renaming a C++
// parameter does not.
VX_COMMANDS(auth_accounts) {
  using Str = std::string;
  using Auth = State<AuthState>;
  using Tenant = State<TenantContextHolder>;
  table.task<AuthError>("cmd_auth_is_first_launch", cmd_is_first_launch, Auth{"state"});
  table.task<AuthError>("cmd_auth_is_authenticated", cmd_is_authenticated, Auth{"state"});
  table.task<AuthError>("cmd_auth_create_user", cmd_create_user, Arg<Str>{"email"}, Arg<Str>{"displayName"},
                        Arg<Str>{"password"}, Auth{"state"}, Tenant{"tenantHolder"});
  table.task<AuthError>("cmd_auth_login", cmd_login, Arg<Str>{"email"}, Arg<Str>{"password"}, Auth{"state"},
                        Tenant{"tenantHolder"});
  table.task<AuthError>("cmd_auth_logout", cmd_logout, Auth{"state"}, Tenant{"tenantHolder"});
  table.task<AuthError>("cmd_auth_change_password", cmd_change_password, Arg<Str>{"oldPassword"},
                        Arg<Str>{"newPassword"}, Auth{"state"}, Tenant{"tenantHolder"});
  table.task<AuthError>("cmd_auth_restore_with_recovery", cmd_restore_with_recovery, Arg<Str>{"recoveryPhrase"},
                        Arg<Str>{"newPassword"}, Auth{"state"}, Tenant{"tenantHolder"});
  table.task<AuthError>("cmd_auth_get_profile", cmd_get_profile, Auth{"state"});
  table.task<AuthError>("cmd_auth_update_profile", cmd_update_profile, Opt<Str>{"displayName"}, Opt<Str>{"email"},
                        Auth{"state"});
}

}  // namespace
}  // namespace vx
