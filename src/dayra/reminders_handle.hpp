#pragma once
// The handle of the calendar's reminder loop, registered as a managed state at start-up. It holds
// nothing until the loop itself is built.

namespace vx {

class RemindersHandle {
 public:
  RemindersHandle() = default;
};

}  // namespace vx
