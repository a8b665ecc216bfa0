// GLib, opened by the first call that needs it (a path's text made valid, a file chooser's name
// folded, a link handed to the desktop, a mail's date): a start that answers the interface's first
// requests calls none of them. The window library's toolkit links GLib itself; opening it here
// then finds that same copy, so the two share its state.
#include <glib.h>

#include <cstdarg>

#include "platform/libraries/lazy_library.hpp"

namespace {

vx::platform::LazyLibrary glib("libglib-2.0.so.0");

// The value that `format_string` and the arguments in `ap` make, for the two functions that take
// a variable list of them.
GVariant* variant_from_list(const gchar* format_string, va_list* ap) {
  VX_LAZY_FN(glib, g_variant_new_va);
  return real(format_string, nullptr, ap);
}

}  // namespace

extern "C" {

VX_FORWARD(glib, void, g_free, (gpointer mem), (mem))
VX_FORWARD(glib, void, g_error_free, (GError * error), (error))
VX_FORWARD(glib, void, g_clear_error, (GError * *error), (error))
VX_FORWARD(glib, void, g_hash_table_unref, (GHashTable * hash_table), (hash_table))
VX_FORWARD(glib, gchar*, g_base64_encode, (const guchar* data, gsize len), (data, len))

VX_FORWARD(glib, gboolean, g_utf8_validate, (const gchar* str, gssize max_len, const gchar** end), (str, max_len, end))
VX_FORWARD(glib, gchar*, g_utf8_make_valid, (const gchar* str, gssize len), (str, len))
VX_FORWARD(glib, gchar*, g_utf8_strdown, (const gchar* str, gssize len), (str, len))
VX_FORWARD(glib, gunichar, g_utf8_get_char, (const gchar* p), (p))
VX_FORWARD(glib, gint, g_unichar_to_utf8, (gunichar c, gchar* outbuf), (c, outbuf))
VX_FORWARD(glib, gboolean, g_unichar_isspace, (gunichar c), (c))

VX_FORWARD(glib, GDateTime*, g_date_time_new_from_unix_utc, (gint64 t), (t))
VX_FORWARD(glib, gint64, g_date_time_to_unix, (GDateTime * datetime), (datetime))
VX_FORWARD(glib, void, g_date_time_unref, (GDateTime * datetime), (datetime))

VX_FORWARD(glib, gboolean, g_spawn_async,
           (const gchar* working_directory, gchar** argv, gchar** envp, GSpawnFlags flags,
            GSpawnChildSetupFunc child_setup, gpointer user_data, GPid* child_pid, GError** error),
           (working_directory, argv, envp, flags, child_setup, user_data, child_pid, error))

VX_FORWARD(glib, const GVariantType*, g_variant_type_checked_, (const gchar* type_string), (type_string))
VX_FORWARD(glib, void, g_variant_builder_init, (GVariantBuilder * builder, const GVariantType* type), (builder, type))
VX_FORWARD(glib, void, g_variant_unref, (GVariant * value), (value))

VX_FORWARD(glib, void, g_variant_builder_add_value, (GVariantBuilder * builder, GVariant* value), (builder, value))

// The two functions taking a variable list of values, as GLib defines them.
GVariant* g_variant_new(const gchar* format_string, ...) {
  va_list ap;
  va_start(ap, format_string);
  GVariant* value = variant_from_list(format_string, &ap);
  va_end(ap);
  return value;
}

void g_variant_builder_add(GVariantBuilder* builder, const gchar* format_string, ...) {
  va_list ap;
  va_start(ap, format_string);
  GVariant* value = variant_from_list(format_string, &ap);
  va_end(ap);
  g_variant_builder_add_value(builder, value);
}

}  // extern "C"
