#pragma once
// Work other modules hand to the logout and to the opening of a session, held by the session state
// (AuthState::logout_hooks(), AuthState::login_hooks()). Every logout hook runs on each logout,
// before the session is cleared; every login hook once the session's tenant is installed (a login,
// a new account, a restore or a recovery), on the thread that opened it: work of any length is
// handed to a module's own thread. In the order subscribed; a hook logs its own failures and holds
// the logout or the login back in nothing. A login also fires its attempt hooks as it begins and,
// when it is refused, its refused hooks (AuthState::login_attempt_hooks(), login_refused_hooks()).

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vx {

class SessionHooks {
 public:
  void subscribe(std::function<void()> hook) {
    std::lock_guard lock(mu_);
    hooks_.push_back(std::move(hook));
  }

  void fire() const {
    std::vector<std::function<void()>> hooks;
    {
      std::lock_guard lock(mu_);
      hooks = hooks_;
    }
    for (const auto& hook : hooks) hook();
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::function<void()>> hooks_;
};

using LogoutHooks = SessionHooks;

}  // namespace vx
