#include "shell/tray.hpp"

#include <unistd.h>

namespace vx::shell {

namespace {

constexpr const char* kItemPath = "/StatusNotifierItem";
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

constexpr const char* kXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg type="i" name="parentId" direction="in"/><arg type="i" name="recursionDepth" direction="in"/>
      <arg type="as" name="propertyNames" direction="in"/>
      <arg type="u" name="revision" direction="out"/><arg type="(ia{sv}av)" name="layout" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg type="ai" name="ids" direction="in"/><arg type="as" name="propertyNames" direction="in"/>
      <arg type="a(ia{sv})" name="properties" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg type="i" name="id" direction="in"/><arg type="s" name="name" direction="in"/><arg type="v" name="value" direction="out"/>
    </method>
    <method name="Event">
      <arg type="i" name="id" direction="in"/><arg type="s" name="eventId" direction="in"/>
      <arg type="v" name="data" direction="in"/><arg type="u" name="timestamp" direction="in"/>
    </method>
    <method name="AboutToShow"><arg type="i" name="id" direction="in"/><arg type="b" name="needUpdate" direction="out"/></method>
    <signal name="LayoutUpdated"><arg type="u" name="revision"/><arg type="i" name="parent"/></signal>
  </interface>
</node>
)XML";

struct MenuItem {
  int id;
  const char* key;
  const char* label;
};
constexpr MenuItem kItems[] = {{1, "show", "Afficher VALTRIX"}, {2, "quit", "Quitter"}};

GVariant* item_props(const MenuItem& it) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(it.label));
  g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

GVariant* layout() {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  GVariantBuilder empty;
  for (const auto& it : kItems) {
    g_variant_builder_init(&empty, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&children, "v", g_variant_new("(i@a{sv}av)", it.id, item_props(it), &empty));
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(u(ia{sv}av))", 1u, 0, &root, &children);
}

GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return info;
}

}  // namespace

std::expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayActions actions, GDBusConnection* bus) {
  std::unique_ptr<Tray> t(new Tray());
  t->actions_ = std::move(actions);
  GError* err = nullptr;
  t->bus_ = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!t->bus_) {
    std::string m = err ? err->message : "no session bus";
    g_clear_error(&err);
    return std::unexpected("icône de notification impossible : " + m);
  }
  static int counter = 0;
  t->name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  static const GDBusInterfaceVTable vtable = {&Tray::on_method, &Tray::on_get_property, nullptr, {}};
  t->item_reg_ = g_dbus_connection_register_object(t->bus_, kItemPath, node_info()->interfaces[0], &vtable, t.get(),
                                                   nullptr, &err);
  if (t->item_reg_) {
    t->menu_reg_ = g_dbus_connection_register_object(t->bus_, kMenuPath, node_info()->interfaces[1], &vtable, t.get(),
                                                     nullptr, &err);
  }
  if (!t->item_reg_ || !t->menu_reg_) {
    std::string m = err ? err->message : "registration failed";
    g_clear_error(&err);
    return std::unexpected("icône de notification impossible : " + m);
  }
  t->owner_ = g_bus_own_name_on_connection(t->bus_, t->name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
  t->watch_ = g_bus_watch_name_on_connection(
      t->bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) { static_cast<Tray*>(data)->register_with_watcher(); },
      nullptr, t.get(), nullptr);
  return t;
}

Tray::~Tray() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (owner_) g_bus_unown_name(owner_);
  if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
  if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
  if (bus_) g_object_unref(bus_);
}

void Tray::register_with_watcher() {
  g_dbus_connection_call(bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
                         g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr,
                         nullptr);
}

void Tray::on_menu_item(const std::string& id) {
  if (id == "show" && actions_.reveal) actions_.reveal();
  if (id == "quit" && actions_.quit) actions_.quit();
}

void Tray::on_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                     GDBusMethodInvocation* inv, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  std::string m = method;
  if (m == "Activate") {
    // The host calls Activate when the left button is released on the icon.
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (t->actions_.reveal) t->actions_.reveal();
    return;
  }
  if (m == "ContextMenu" || m == "SecondaryActivate" || m == "Scroll") {
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (m == "GetLayout") return g_dbus_method_invocation_return_value(inv, layout());
  if (m == "AboutToShow") return g_dbus_method_invocation_return_value(inv, g_variant_new("(b)", FALSE));
  if (m == "GetGroupProperties") {
    GVariantBuilder b;
    g_variant_builder_init(&b, G_VARIANT_TYPE("a(ia{sv})"));
    for (const auto& it : kItems) g_variant_builder_add(&b, "(i@a{sv})", it.id, item_props(it));
    return g_dbus_method_invocation_return_value(inv, g_variant_new("(a(ia{sv}))", &b));
  }
  if (m == "GetProperty") {
    gint32 id = 0;
    const char* name = nullptr;
    g_variant_get(params, "(i&s)", &id, &name);
    for (const auto& it : kItems) {
      if (it.id == id && std::string(name) == "label") {
        return g_dbus_method_invocation_return_value(inv, g_variant_new("(v)", g_variant_new_string(it.label)));
      }
    }
    return g_dbus_method_invocation_return_dbus_error(inv, "com.canonical.dbusmenu.Error", "unknown property");
  }
  if (m == "Event") {
    gint32 id = 0;
    const char* event = nullptr;
    GVariant* v = nullptr;
    guint32 ts = 0;
    g_variant_get(params, "(i&svu)", &id, &event, &v, &ts);
    if (v) g_variant_unref(v);
    std::string ev = event ? event : "";
    g_dbus_method_invocation_return_value(inv, nullptr);
    if (ev != "clicked") return;
    for (const auto& it : kItems) {
      if (it.id == id) t->on_menu_item(it.key);
    }
    return;
  }
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* Tray::on_get_property(GDBusConnection*, const char*, const char*, const char* iface, const char* prop,
                                GError**, gpointer) {
  std::string p = prop;
  if (std::string(iface) == "com.canonical.dbusmenu") {
    if (p == "Version") return g_variant_new_uint32(3);
    if (p == "TextDirection") return g_variant_new_string("ltr");
    if (p == "Status") return g_variant_new_string("normal");
    if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
    return nullptr;
  }
  if (p == "Category") return g_variant_new_string("ApplicationStatus");
  if (p == "Id") return g_variant_new_string("valtrix-tray");
  if (p == "Title") return g_variant_new_string("VALTRIX");
  if (p == "Status") return g_variant_new_string("Active");
  if (p == "IconName") return g_variant_new_string("accessories-text-editor");
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  if (p == "ToolTip") {
    GVariantBuilder px;
    g_variant_builder_init(&px, G_VARIANT_TYPE("a(iiay)"));
    return g_variant_new("(sa(iiay)ss)", "", &px, "VALTRIX", "");
  }
  return nullptr;
}

}  // namespace vx::shell
