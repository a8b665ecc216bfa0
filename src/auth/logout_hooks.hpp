#pragma once
// Work other modules hand to the logout, held by the session state (AuthState::logout_hooks()).
// Every hook runs on each logout, before the session is cleared, in the order subscribed; a hook
// logs its own failures and holds the logout back in nothing.

#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace vx {

class LogoutHooks {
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

}  // namespace vx
