#pragma once
// The shell's notifications are the platform layer's (src/platform/notifier.hpp).

#include "platform/notifier.hpp"

namespace vx::shell {

using platform::desktop_notifier;
using platform::Notifier;

}  // namespace vx::shell
