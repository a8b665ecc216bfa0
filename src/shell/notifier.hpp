#pragma once
// System notifications, behind a small seam so that the shell can be exercised without a
// notification daemon.

#include <expected>
#include <functional>
#include <string>

namespace vx::shell {

using Notifier = std::function<std::expected<void, std::string>(const std::string& title, const std::string& body)>;

// Shows notifications through the desktop's notification service (libnotify).
Notifier desktop_notifier();

}  // namespace vx::shell
