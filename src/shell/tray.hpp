#pragma once
// The notification-area icon. Where a notification host runs (a StatusNotifierWatcher owns its
// name), it is published as a StatusNotifierItem on the session bus with its own small menu
// ("show" and "quit"); where none runs, an old-style embedded tray icon (GtkStatusIcon) with the
// same menu stands in. There is never more than one of the two on screen. Main thread only.

#include <gio/gio.h>
#include <gtk/gtk.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/expected.hpp"

namespace vx::shell {

struct TrayActions {
  std::function<void()> reveal;  // left click (released) and the "show" item
  std::function<void()> quit;    // the "quit" item
};

// Which icon the user currently sees.
enum class TrayForm {
  None,            // no host and no display to draw an old-style icon on
  StatusNotifier,  // registered with the notification host
  StatusIcon,      // the embedded fallback
};

// One rendered size of the icon: ARGB32, one pixel after the other, each as the bytes A, R, G, B
// (a 32-bit big-endian value per pixel), straight (not premultiplied) alpha.
struct IconPixmap {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> argb;
};

// Our own icon as built into the program (the same picture the installation puts in the icon
// theme under the application identifier).
std::string_view tray_icon_image();

// Renders `image` (any format a gdk-pixbuf loader reads) at each size; empty when no loader can
// read it.
std::vector<IconPixmap> render_icon_pixmaps(std::string_view image, std::span<const int> sizes);

// The one click on the old-style icon that reveals the main window: the left button released.
bool reveals_on_button(GdkEventType type, guint button);

class Tray {
 public:
  // `bus`: the connection to publish on (the session bus when null). A missing notification
  // host is not an error: the old-style icon shows until one appears.
  static Expected<std::unique_ptr<Tray>, std::string> create(TrayActions actions, GDBusConnection* bus = nullptr);
  ~Tray();
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;

  const std::string& bus_name() const { return name_; }
  TrayForm form() const;
  // Whether the user can see our icon and reach its menu: registered with a notification host,
  // or the old-style icon embedded in a tray. False on a desktop with neither (GNOME without an
  // extension), where hiding the window would leave the program running out of reach.
  bool has_host() const;
  // Handles a chosen menu item by its identifier; unknown identifiers do nothing.
  void on_menu_item(const std::string& id);

  // The fallback's widgets (null when there is no display); exposed so the click and menu
  // paths can be driven without a tray manager.
  GtkStatusIcon* status_icon() const { return status_icon_; }
  GtkWidget* status_menu() const { return status_menu_; }

 private:
  Tray() = default;
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* iface, const char* prop,
                                   GError**, gpointer data);
  static gboolean on_status_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data);
  static void on_status_popup(GtkStatusIcon*, guint button, guint time, gpointer data);
  void build_status_icon();
  void watcher_appeared();
  void watcher_vanished();
  void registered(unsigned generation, bool ok);
  void show_status_icon(bool visible);
  GVariant* icon_pixmap_variant() const;

  TrayActions actions_;
  GDBusConnection* bus_ = nullptr;
  std::string name_;
  guint owner_ = 0, item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
  bool registered_ = false;
  unsigned generation_ = 0;  // bumped on every appearance or loss of the host
  GCancellable* cancel_ = nullptr;
  std::vector<IconPixmap> pixmaps_;
  GdkPixbuf* pixbuf_ = nullptr;
  GtkStatusIcon* status_icon_ = nullptr;
  GtkWidget* status_menu_ = nullptr;
};

}  // namespace vx::shell
