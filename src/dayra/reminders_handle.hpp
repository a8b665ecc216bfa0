#pragma once
// The handle of the calendar's reminder loop, registered as a managed state at start-up. The
// start-up step asks the calendar for a loop through reminder_loop_starter() (set by the calendar
// module when it is linked in) and keeps it here; holding a new loop stops the old one.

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

// Starts the loop on the managed states (the tenant holder is taken from them once; each pass uses
// the session open at that moment), showing notices through `notify` and sending events through
// `app`.
using ReminderLoopStarter = std::function<std::shared_ptr<RemindersHandle::Loop>(
    StateMap& states, std::shared_ptr<AppHandle> app, platform::Notifier notify)>;

inline ReminderLoopStarter& reminder_loop_starter() {
  static ReminderLoopStarter starter;
  return starter;
}

}  // namespace vx
