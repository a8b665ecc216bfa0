#pragma once
// System notifications, behind a small seam so that the shell and the calendar's reminders can
// be exercised without a notification daemon.

#include <expected>
#include <functional>
#include <string>

#include "base/expected.hpp"

namespace vx::platform {

using Notifier = std::function<Expected<void, std::string>(const std::string& title, const std::string& body)>;

// Shows notifications through the desktop's notification service (libnotify).
Notifier desktop_notifier();

}  // namespace vx::platform
