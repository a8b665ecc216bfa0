#pragma once
// The notification-area icon, published as a StatusNotifierItem on the session bus with its own
// small menu ("show" and "quit"). Main thread only.

#include <gio/gio.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>

namespace vx::shell {

struct TrayActions {
  std::function<void()> reveal;  // left click (released) and the "show" item
  std::function<void()> quit;    // the "quit" item
};

class Tray {
 public:
  // `bus`: the connection to publish on (the session bus when null). A missing notification
  // host is not an error: the icon registers whenever one appears.
  static std::expected<std::unique_ptr<Tray>, std::string> create(TrayActions actions, GDBusConnection* bus = nullptr);
  ~Tray();
  const std::string& bus_name() const { return name_; }
  // Handles a chosen menu item by its identifier; unknown identifiers do nothing.
  void on_menu_item(const std::string& id);

 private:
  Tray() = default;
  static void on_method(GDBusConnection*, const char* sender, const char* path, const char* iface, const char* method,
                        GVariant* params, GDBusMethodInvocation* inv, gpointer data);
  static GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char* iface, const char* prop,
                                   GError**, gpointer data);
  void register_with_watcher();

  TrayActions actions_;
  GDBusConnection* bus_ = nullptr;
  std::string name_;
  guint owner_ = 0, item_reg_ = 0, menu_reg_ = 0, watch_ = 0;
};

}  // namespace vx::shell
