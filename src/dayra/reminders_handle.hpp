#pragma once
// The handle of the calendar's reminder loop, a managed state the calendar registers at start-up
// with the loop it starts; holding a new loop stops the old one.

#include <functional>
#include <memory>
#include <mutex>

#include "ipc/call.hpp"
#include "ipc/states.hpp"
#include "platform/notifier.hpp"

namespace vx {

class RemindersHandle {
 public:
  struct Loop {
    virtual ~Loop() = default;
    // After stop() the loop starts no further pass; a pass under way finishes.
    virtual void stop() = 0;
  };

  RemindersHandle() = default;
  ~RemindersHandle() { hold(nullptr); }

  void hold(std::shared_ptr<Loop> loop) {
    std::shared_ptr<Loop> old;
    {
      std::lock_guard lock(mu_);
      old = std::exchange(loop_, std::move(loop));
    }
    if (old) old->stop();
  }
  bool holds_loop() const {
    std::lock_guard lock(mu_);
    return loop_ != nullptr;
  }

 private:
  mutable std::mutex mu_;
  std::shared_ptr<Loop> loop_;
};

}  // namespace vx
