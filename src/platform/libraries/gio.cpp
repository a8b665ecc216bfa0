// GIO and the GObject type system, opened by the first call that needs them (the file manager's
// "show in folder", the mail library's objects, notifications).
#include <gio/gio.h>

#include "platform/libraries/lazy_library.hpp"

namespace {
vx::platform::LazyLibrary gobject("libgobject-2.0.so.0");
vx::platform::LazyLibrary gio("libgio-2.0.so.0");
}  // namespace

extern "C" {

VX_FORWARD(gobject, void, g_object_unref, (gpointer object), (object))
VX_FORWARD(gobject, GTypeInstance*, g_type_check_instance_cast, (GTypeInstance * instance, GType iface_type),
           (instance, iface_type))
VX_FORWARD(gobject, gboolean, g_type_check_instance_is_a, (GTypeInstance * instance, GType iface_type),
           (instance, iface_type))

VX_FORWARD(gio, GFile*, g_file_new_for_path, (const char* path), (path))
VX_FORWARD(gio, char*, g_file_get_uri, (GFile * file), (file))
VX_FORWARD(gio, GDBusConnection*, g_bus_get_sync, (GBusType bus_type, GCancellable* cancellable, GError** error),
           (bus_type, cancellable, error))
VX_FORWARD(gio, GVariant*, g_dbus_connection_call_sync,
           (GDBusConnection * connection, const gchar* bus_name, const gchar* object_path, const gchar* interface_name,
            const gchar* method_name, GVariant* parameters, const GVariantType* reply_type, GDBusCallFlags flags,
            gint timeout_msec, GCancellable* cancellable, GError** error),
           (connection, bus_name, object_path, interface_name, method_name, parameters, reply_type, flags, timeout_msec,
            cancellable, error))

}  // extern "C"
