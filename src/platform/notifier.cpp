/*
 * Shows a desktop notification through libnotify and turns a failure into a French message for the
 * caller; libnotify is set up at the first notification, and again tried at the next if that
 * failed.
 */
#include "platform/notifier.hpp"

#include <libnotify/notify.h>

namespace vx::platform {

Notifier desktop_notifier() {
  return [](const std::string& title, const std::string& body) -> Expected<void, std::string> {
    if (!notify_is_initted() && !notify_init("VALTRIX")) return std::unexpected("service de notification indisponible");
    // An empty body is passed as null, which libnotify takes as no body text.
    NotifyNotification* n = notify_notification_new(title.c_str(), body.empty() ? nullptr : body.c_str(), nullptr);
    GError* err = nullptr;
    bool ok = notify_notification_show(n, &err);
    g_object_unref(n);
    if (!ok) {
      // Copied into a string before g_clear_error frees the GError that owns the text.
      std::string m = err ? err->message : "notification non affichée";
      g_clear_error(&err);
      return std::unexpected(m);
    }
    return {};
  };
}

}  // namespace vx::platform
