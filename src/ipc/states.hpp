#pragma once
// The application's managed states, looked up by type. A state type may be only declared (not
// defined) where it is named, so a command can name a state its module does not include.

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

namespace vx {

namespace detail {
template <class S>
inline constexpr char state_tag = 0;  // one address per type, across translation units
}

class StateMap {
 public:
  template <class S>
  void manage(std::shared_ptr<S> state) {
    std::unique_lock lock(mu_);
    states_[&detail::state_tag<S>] = std::static_pointer_cast<void>(std::move(state));
  }

  template <class S>
  std::shared_ptr<S> get() const {
    std::shared_lock lock(mu_);
    auto it = states_.find(&detail::state_tag<S>);
    if (it == states_.end()) return nullptr;
    return std::shared_ptr<S>(it->second, static_cast<S*>(it->second.get()));
  }

 private:
  mutable std::shared_mutex mu_;
  std::unordered_map<const void*, std::shared_ptr<void>> states_;
};

}  // namespace vx
