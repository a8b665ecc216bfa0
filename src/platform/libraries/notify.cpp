// libnotify, opened by the first desktop notification.
#include <libnotify/notify.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
vx::platform::LazyLibrary notify("libnotify.so.4");
}

extern "C" {

// Even this query opens the library, so it cannot serve to test whether libnotify is installed: if
// the library is absent, the process stops here instead of getting FALSE.
VX_FORWARD(notify, gboolean, notify_is_initted, (void), ())
VX_FORWARD(notify, gboolean, notify_init, (const char* app_name), (app_name))
VX_FORWARD(notify, NotifyNotification*, notify_notification_new,
           (const char* summary, const char* body, const char* icon), (summary, body, icon))
VX_FORWARD(notify, gboolean, notify_notification_show, (NotifyNotification * notification, GError** error),
           (notification, error))

}  // extern "C"
