#pragma once
// A stand-in notification host for tests: the StatusNotifierWatcher object on a bus connection,
// recording the item that registers with it.

#include <gio/gio.h>

#include <string>

namespace vx::test {

inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";

class StandInWatcher {
 public:
  // Publishes the object on `bus`; the well-known name is taken by own_name().
  explicit StandInWatcher(GDBusConnection* bus) : bus_(G_DBUS_CONNECTION(g_object_ref(bus))) {
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg type='s' direction='in'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vt = {&StandInWatcher::on_method, nullptr, nullptr, {}};
    reg_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", info_->interfaces[0], &vt, this, nullptr,
                                             nullptr);
  }
  ~StandInWatcher() {
    release_name();
    if (reg_) g_dbus_connection_unregister_object(bus_, reg_);
    g_dbus_node_info_unref(info_);
    g_object_unref(bus_);
  }
  StandInWatcher(const StandInWatcher&) = delete;
  StandInWatcher& operator=(const StandInWatcher&) = delete;

  void own_name(GBusNameOwnerFlags flags = G_BUS_NAME_OWNER_FLAGS_NONE) {
    registered.clear();
    own_ = g_bus_own_name_on_connection(bus_, kWatcherName, flags, nullptr, nullptr, nullptr, nullptr);
  }
  void release_name() {
    if (own_) g_bus_unown_name(own_);
    own_ = 0;
  }

  std::string registered;  // the bus name of the last item that registered
  bool refuse = false;     // answers registrations with an error

 private:
  static void on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                        GDBusMethodInvocation* inv, gpointer data) {
    auto* w = static_cast<StandInWatcher*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
      const char* s = nullptr;
      g_variant_get(params, "(&s)", &s);
      w->registered = s;
      if (w->refuse) return g_dbus_method_invocation_return_dbus_error(inv, "org.example.Refused", "no");
    }
    g_dbus_method_invocation_return_value(inv, nullptr);
  }

  GDBusConnection* bus_;
  GDBusNodeInfo* info_ = nullptr;
  guint reg_ = 0, own_ = 0;
};

}  // namespace vx::test
