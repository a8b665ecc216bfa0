/*
 * Publishes one notification-area icon in two interchangeable forms, a D-Bus item with its
 * exported menu and a GTK status icon with a popup menu, both built from the same item table and
 * ending in the same two callbacks. Tray::create exports the objects, builds the GTK icon hidden,
 * takes a bus name and then watches for the host. When the host appears, an asynchronous
 * registration starts, and its reply decides which form shows; when the host vanishes, the GTK
 * icon returns. A generation counter discards outdated replies, and a cancellable tells a late
 * reply that the tray is destroyed.
 */
#include "shell/tray.hpp"

#include <unistd.h>

#include <array>

#include "app/modes.hpp"
#include "shell_icon_svg.hpp"

namespace vx::shell {

namespace {

// The name the installation gives our icon in the hicolor theme: the application identifier.
const char* icon_name() {
  // Static, so that the pointer handed out stays valid after the return.
  static const std::string name(app::app_identifier());
  return name.c_str();
}
constexpr const char* kTooltip = "VALTRIX Desktop";
// The usual panel sizes; hosts pick the nearest and scale.
constexpr std::array<int, 3> kPixmapSizes = {22, 32, 48};

// Hosts given only a bus name look for the item at this well-known path, so it must stay as it is.
constexpr const char* kItemPath = "/StatusNotifierItem";
// Free to choose, as the host learns it from the item's Menu property; the registration and that
// property must use the same constant.
constexpr const char* kMenuPath = "/MenuBar";
constexpr const char* kWatcher = "org.kde.StatusNotifierWatcher";

// GDBus checks incoming calls against this description, so a method or property must be declared
// here before on_method or on_get_property can see it. The order of the two interfaces matters:
// create registers the first at kItemPath and the second at kMenuPath, by index.
constexpr const char* kXml = R"XML(
<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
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
  // Number used on the bus. It must be unique and not 0, which layout() gives to the root.
  int id;
  // Identifier passed to on_menu_item, which compares it literally; renaming one here means
  // renaming it there too.
  const char* key;
  const char* label;
};
// Feeds both the exported menu and the GTK menu, so an entry added here appears in each, but does
// nothing until on_menu_item knows its key.
constexpr MenuItem kItems[] = {{1, "show", "Afficher VALTRIX"}, {2, "quit", "Quitter"}};

// Returns a floating variant; the callers insert it with "@a{sv}", which takes that reference
// over, so nobody frees it.
GVariant* item_props(const MenuItem& it) {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&b, "{sv}", "label", g_variant_new_string(it.label));
  g_variant_builder_add(&b, "{sv}", "enabled", g_variant_new_boolean(TRUE));
  g_variant_builder_add(&b, "{sv}", "visible", g_variant_new_boolean(TRUE));
  return g_variant_builder_end(&b);
}

// Builds the GetLayout answer: revision 1, then root 0 holding items 1 and 2 as its children. The
// revision can stay constant because the table is constant; a menu that changes at run time would
// need a rising number and the LayoutUpdated signal.
GVariant* layout() {
  GVariantBuilder children;
  g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
  GVariantBuilder empty;
  for (const auto& it : kItems) {
    // Started afresh on each round, because g_variant_new consumes the builder passed for "av". It
    // stands for the item's own children, of which there are none.
    g_variant_builder_init(&empty, G_VARIANT_TYPE("av"));
    g_variant_builder_add(&children, "v", g_variant_new("(i@a{sv}av)", it.id, item_props(it), &empty));
  }
  GVariantBuilder root;
  g_variant_builder_init(&root, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&root, "{sv}", "children-display", g_variant_new_string("submenu"));
  return g_variant_new("(u(ia{sv}av))", 1u, 0, &root, &children);
}

// Parsed on the first call and kept for the whole process, so every tray registers from the same
// description.
GDBusNodeInfo* node_info() {
  static GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kXml, nullptr);
  return info;
}

// A pixbuf read from `image` at `size` x `size`; null when no loader takes it.
GdkPixbuf* load_pixbuf(std::string_view image, int size) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  // Must come before the first write: the loader settles its dimensions while reading, and a
  // vector image is then drawn at this size instead of being scaled afterwards.
  gdk_pixbuf_loader_set_size(loader, size, size);
  GError* err = nullptr;
  bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(image.data()), image.size(), &err);
  // Closing is needed even after a failed write; its own error then says nothing new.
  ok = gdk_pixbuf_loader_close(loader, ok ? &err : nullptr) && ok;
  g_clear_error(&err);
  GdkPixbuf* pb = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
  // The loader owns the pixbuf, so without a reference of our own it would go away with the loader
  // below. The caller has to unref the result.
  if (pb) g_object_ref(pb);
  g_object_unref(loader);
  return pb;
}

// Reorders pixels from gdk-pixbuf's R, G, B, A bytes to A, R, G, B. Failure is reported as an
// empty `argb`, which render_icon_pixmaps tests. The caller keeps its reference to `src`.
IconPixmap to_argb32(GdkPixbuf* src) {
  IconPixmap out;
  if (gdk_pixbuf_get_colorspace(src) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(src) != 8) return out;
  // Loaders may hand out opaque RGB; give every pixel an alpha byte first.
  GdkPixbuf* pb =
      gdk_pixbuf_get_has_alpha(src) ? GDK_PIXBUF(g_object_ref(src)) : gdk_pixbuf_add_alpha(src, FALSE, 0, 0, 0);
  // The loop below steps four bytes per pixel, so any other channel count would make it read the
  // wrong bytes.
  if (!pb || gdk_pixbuf_get_n_channels(pb) != 4) {
    if (pb) g_object_unref(pb);
    return out;
  }
  const int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb), stride = gdk_pixbuf_get_rowstride(pb);
  const guchar* px = gdk_pixbuf_read_pixels(pb);
  out.width = w;
  out.height = h;
  // Widened before multiplying, so the product is computed in size_t. A 22 x 22 icon takes 22 * 22
  // * 4 = 1936 bytes, without row padding.
  out.argb.resize(static_cast<std::size_t>(w) * h * 4);
  std::uint8_t* o = out.argb.data();
  for (int y = 0; y < h; ++y) {
    // Rows are padded to the rowstride, and the last row may be cut short of it.
    const guchar* row = px + static_cast<std::ptrdiff_t>(y) * stride;
    for (int x = 0; x < w; ++x, o += 4) {
      const guchar* p = row + x * 4;  // R, G, B, A
      // A pixel read as 10, 20, 30, 255 is written as 255, 10, 20, 30.
      o[0] = p[3];
      o[1] = p[0];
      o[2] = p[1];
      o[3] = p[2];
    }
  }
  // Drops either the extra reference to `src` or the copy made with alpha, whichever was taken
  // above.
  g_object_unref(pb);
  return out;
}

// What an asynchronous registration needs to find its tray again, or to learn that it is gone.
struct PendingRegistration {
  // Not owned, and dangling once the tray is destroyed; `cancel` has to be looked at before
  // following it.
  Tray* tray;
  // The tray's generation when the call was sent, compared again when the answer arrives.
  unsigned generation;
  // A reference of its own, so the cancelled state can still be read after the tray has released
  // its one.
  GCancellable* cancel;
};

}  // namespace

// The installed icon (data/desktop/valtrix.svg), built in.
std::string_view tray_icon_image() { return kInstalledIconSvg; }

// All or nothing: one size that fails to load or convert empties the whole result, so callers need
// only test for empty. Sizes of zero or less are skipped and do not count as failures.
std::vector<IconPixmap> render_icon_pixmaps(std::string_view image, std::span<const int> sizes) {
  std::vector<IconPixmap> out;
  for (int size : sizes) {
    if (size <= 0) continue;
    GdkPixbuf* pb = load_pixbuf(image, size);
    if (!pb) return {};
    IconPixmap p = to_argb32(pb);
    g_object_unref(pb);
    if (p.argb.empty()) return {};
    out.push_back(std::move(p));
  }
  return out;
}

// A full left click arrives as a press, which gives false, and a release, which gives true, so it
// acts once. Releasing button 3 gives false and leaves the click to the menu.
bool reveals_on_button(GdkEventType type, guint button) { return type == GDK_BUTTON_RELEASE && button == 1; }

// On any early return the half-built tray is destroyed by its unique_ptr, which works because the
// destructor tests each field first. The callbacks get the raw pointer, so the object must stay at
// its heap address while it is registered.
Expected<std::unique_ptr<Tray>, std::string> Tray::create(TrayActions actions, GDBusConnection* bus) {
  std::unique_ptr<Tray> t(new Tray());
  t->actions_ = std::move(actions);
  GError* err = nullptr;
  // A passed connection gets an extra reference and g_bus_get_sync returns one of its own, so the
  // destructor can release it the same way in both cases.
  t->bus_ = bus ? G_DBUS_CONNECTION(g_object_ref(bus)) : g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!t->bus_) {
    std::string m = err ? err->message : "no session bus";
    g_clear_error(&err);
    return std::unexpected("icône de notification impossible : " + m);
  }
  // Needed before the watch starts, since watcher_appeared takes a reference to it.
  t->cancel_ = g_cancellable_new();
  t->pixmaps_ = render_icon_pixmaps(tray_icon_image(), kPixmapSizes);
  // The GTK icon uses the largest rendering, 48. If rendering failed, pixbuf_ stays null and
  // build_status_icon falls back to the theme name.
  if (!t->pixmaps_.empty()) t->pixbuf_ = load_pixbuf(tray_icon_image(), kPixmapSizes.back());
  static int counter = 0;
  // The counter keeps several trays of one process apart: process 1234 gets names ending in
  // -1234-1, then -1234-2.
  t->name_ = "org.kde.StatusNotifierItem-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  // Shared by both objects. The setter is null because every declared property is read-only.
  static const GDBusInterfaceVTable vtable = {&Tray::on_method, &Tray::on_get_property, nullptr, {}};
  t->item_reg_ = g_dbus_connection_register_object(t->bus_, kItemPath, node_info()->interfaces[0], &vtable, t.get(),
                                                   nullptr, &err);
  // The menu is tried only after the item succeeded, so `err` is never passed on while it already
  // holds an error.
  if (t->item_reg_) {
    t->menu_reg_ = g_dbus_connection_register_object(t->bus_, kMenuPath, node_info()->interfaces[1], &vtable, t.get(),
                                                     nullptr, &err);
  }
  if (!t->item_reg_ || !t->menu_reg_) {
    std::string m = err ? err->message : "registration failed";
    g_clear_error(&err);
    return std::unexpected("icône de notification impossible : " + m);
  }
  // Built hidden before the watch starts: the watch's first answer decides which form shows.
  t->build_status_icon();
  // Requested after the objects are registered, so whoever sees the name finds them in place.
  t->owner_ = g_bus_own_name_on_connection(t->bus_, t->name_.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, nullptr, nullptr,
                                           nullptr, nullptr);
  // The first answer comes through the main loop, even when no host is running: watcher_vanished
  // is then called and shows the GTK icon.
  t->watch_ = g_bus_watch_name_on_connection(
      t->bus_, kWatcher, G_BUS_NAME_WATCHER_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, gpointer data) { static_cast<Tray*>(data)->watcher_appeared(); },
      [](GDBusConnection*, const char*, gpointer data) { static_cast<Tray*>(data)->watcher_vanished(); }, t.get(),
      nullptr);
  return t;
}

// The order matters. The watch goes first, so no new registration can start; cancelling then makes
// a pending reply leave the tray alone. The connection is released only after everything
// registered on it has been withdrawn.
Tray::~Tray() {
  if (watch_) g_bus_unwatch_name(watch_);
  if (cancel_) {
    g_cancellable_cancel(cancel_);
    g_object_unref(cancel_);
  }
  if (owner_) g_bus_unown_name(owner_);
  if (item_reg_) g_dbus_connection_unregister_object(bus_, item_reg_);
  if (menu_reg_) g_dbus_connection_unregister_object(bus_, menu_reg_);
  if (bus_) g_object_unref(bus_);
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  if (status_icon_) {
    // The handlers carry `this`, so they must go even if something else still holds the icon.
    g_signal_handlers_disconnect_by_data(status_icon_, this);
    gtk_status_icon_set_visible(status_icon_, FALSE);
    g_object_unref(status_icon_);
  }
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (status_menu_) {
    gtk_widget_destroy(status_menu_);
    g_object_unref(status_menu_);
  }
  if (pixbuf_) g_object_unref(pixbuf_);
}

// Tells which form is switched on, not whether a panel really displays it; has_host answers that.
TrayForm Tray::form() const {
  if (registered_) return TrayForm::StatusNotifier;
  if (!status_icon_) return TrayForm::None;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  bool visible = gtk_status_icon_get_visible(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return visible ? TrayForm::StatusIcon : TrayForm::None;
}

// Stricter than form(): with neither a host nor a tray manager, the GTK icon is set visible, so
// form() gives StatusIcon, yet nothing embeds it and this returns false.
bool Tray::has_host() const {
  if (registered_) return true;
  if (!status_icon_) return false;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  const bool embedded = gtk_status_icon_is_embedded(status_icon_);
  G_GNUC_END_IGNORE_DEPRECATIONS
  return embedded;
}

void Tray::build_status_icon() {
  // Without a display (GTK not started) there is nothing to draw an old-style icon on.
  if (!gdk_display_get_default()) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // Made hidden from the start, so that it never flashes up beside a host's item.
  status_icon_ =
      pixbuf_
          ? GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, "pixbuf", pixbuf_, nullptr))
          : GTK_STATUS_ICON(g_object_new(GTK_TYPE_STATUS_ICON, "visible", FALSE, "icon-name", icon_name(), nullptr));
  gtk_status_icon_set_name(status_icon_, "valtrix-tray");
  gtk_status_icon_set_title(status_icon_, "VALTRIX");
  gtk_status_icon_set_tooltip_text(status_icon_, kTooltip);
  // Presses go through the same check as releases so that only the left release acts; the
  // "activate" signal is not used, as it fires on the press in some setups.
  g_signal_connect(status_icon_, "button-press-event", G_CALLBACK(&Tray::on_status_button), this);
  // A press returns FALSE from the handler, so GTK goes on to emit "popup-menu" for the right
  // button.
  g_signal_connect(status_icon_, "button-release-event", G_CALLBACK(&Tray::on_status_button), this);
  g_signal_connect(status_icon_, "popup-menu", G_CALLBACK(&Tray::on_status_popup), this);
  G_GNUC_END_IGNORE_DEPRECATIONS

  status_menu_ = gtk_menu_new();
  // Takes a reference of our own, which the destructor gives back after destroying the widget.
  g_object_ref_sink(status_menu_);
  for (const auto& it : kItems) {
    GtkWidget* mi = gtk_menu_item_new_with_label(it.label);
    // Stored without a copy or a free function, which works because the keys are string literals.
    g_object_set_data(G_OBJECT(mi), "vx-tray-item", const_cast<char*>(it.key));
    g_signal_connect(mi, "activate", G_CALLBACK(+[](GtkMenuItem* item, gpointer data) {
                       const char* key = static_cast<const char*>(g_object_get_data(G_OBJECT(item), "vx-tray-item"));
                       if (key) static_cast<Tray*>(data)->on_menu_item(key);
                     }),
                     this);
    gtk_menu_shell_append(GTK_MENU_SHELL(status_menu_), mi);
  }
  // Only marks the entries as shown; the menu itself opens in on_status_popup.
  gtk_widget_show_all(status_menu_);
}

// Does nothing without a display. Hiding the icon also closes its menu, which would otherwise stay
// open with no icon beside it.
void Tray::show_status_icon(bool visible) {
  if (!status_icon_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_status_icon_set_visible(status_icon_, visible);
  G_GNUC_END_IGNORE_DEPRECATIONS
  if (!visible && status_menu_) gtk_menu_popdown(GTK_MENU(status_menu_));
}

void Tray::watcher_appeared() {
  // The old-style icon stays until the host has taken the item: a host that refuses it (or goes
  // away meanwhile) must not leave the user without an icon.
  const unsigned gen = ++generation_;
  // Owned by the callback below, which runs once whether the call succeeds, fails or is cancelled,
  // and frees it there.
  auto* p = new PendingRegistration{this, gen, G_CANCELLABLE(g_object_ref(cancel_))};
  g_dbus_connection_call(
      bus_, kWatcher, "/StatusNotifierWatcher", kWatcher, "RegisterStatusNotifierItem",
      g_variant_new("(s)", name_.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel_,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<PendingRegistration*>(data);
        GError* err = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        // Checked before touching the tray: a cancelled call means it has been destroyed.
        if (!g_cancellable_is_cancelled(p->cancel)) p->tray->registered(p->generation, reply != nullptr);
        if (reply) g_variant_unref(reply);
        g_clear_error(&err);
        g_object_unref(p->cancel);
        delete p;
      },
      p);
}

// Raising the generation makes a reply still under way stale. If the host appeared as 1 and
// vanished as 2, a late success carrying 1 is ignored and the GTK icon stays.
void Tray::watcher_vanished() {
  ++generation_;
  registered_ = false;
  show_status_icon(true);
}

void Tray::registered(unsigned generation, bool ok) {
  // An answer that arrives after the host has gone or come back again is stale.
  if (generation != generation_) return;
  // Both change together, so that the GTK icon is hidden exactly when the host has accepted the
  // item.
  registered_ = ok;
  show_status_icon(!ok);
}

gboolean Tray::on_status_button(GtkStatusIcon*, GdkEventButton* ev, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  if (!ev || !reveals_on_button(ev->type, ev->button)) return FALSE;  // other handlers (the menu) still run
  if (t->actions_.reveal) t->actions_.reveal();
  return TRUE;
}

void Tray::on_status_popup(GtkStatusIcon* icon, guint button, guint time, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  if (!t->status_menu_) return;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  // Placed next to the icon once a tray holds it; at the pointer otherwise.
  GtkMenuPositionFunc place = gtk_status_icon_is_embedded(icon) ? gtk_status_icon_position_menu : nullptr;
  // `icon` is passed as the data of the placement function; `button` and `time` come from the
  // triggering event, which GTK needs for its grab.
  gtk_menu_popup(GTK_MENU(t->status_menu_), nullptr, nullptr, place, icon, button, time);
  G_GNUC_END_IGNORE_DEPRECATIONS
}

// Both menus end here: the GTK entries through their "activate" signal, the exported ones through
// the "Event" method. An unset callback is skipped.
void Tray::on_menu_item(const std::string& id) {
  if (id == "show" && actions_.reveal) actions_.reveal();
  if (id == "quit" && actions_.quit) actions_.quit();
}

GVariant* Tray::icon_pixmap_variant() const {
  GVariantBuilder b;
  g_variant_builder_init(&b, G_VARIANT_TYPE("a(iiay)"));
  for (const auto& p : pixmaps_) {
    // The bytes are copied into the variant, so it does not depend on pixmaps_ afterwards. With no
    // pixmaps the array is empty, and the host still has IconName to go by.
    g_variant_builder_add(&b, "(ii@ay)", p.width, p.height,
                          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1));
  }
  return g_variant_builder_end(&b);
}

// Serves both exported objects and tells calls apart by method name alone, which works while the
// two interfaces share none. Each branch must answer `inv` exactly once, as that also releases it.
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
  // Answered without action: the host draws the menu itself from the object named by the Menu
  // property.
  if (m == "ContextMenu" || m == "SecondaryActivate" || m == "Scroll") {
    g_dbus_method_invocation_return_value(inv, nullptr);
    return;
  }
  if (m == "GetLayout") return g_dbus_method_invocation_return_value(inv, layout());
  // FALSE means the host need not fetch the layout again, which holds because the items are
  // constant.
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
    // "&s" borrows the string from `params`, so it must not be freed.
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
    // Unlike the borrowed event name, "v" hands over a new reference that has to be released.
    if (v) g_variant_unref(v);
    std::string ev = event ? event : "";
    // Replies before acting, so the host does not wait for the callback, which for "quit" may end
    // the program.
    g_dbus_method_invocation_return_value(inv, nullptr);
    // Hosts also report events such as "hovered" or "opened"; these are acknowledged and dropped.
    if (ev != "clicked") return;
    for (const auto& it : kItems) {
      // A click on id 2 becomes "quit" and runs actions_.quit. An id that is not in the table,
      // such as the root's 0, matches nothing.
      if (it.id == id) t->on_menu_item(it.key);
    }
    return;
  }
  // GDBus rejects undeclared methods itself, and each declared one has a branch above, so this
  // catches a method added to kXml without one.
  g_dbus_method_invocation_return_dbus_error(inv, "org.freedesktop.DBus.Error.UnknownMethod", method);
}

GVariant* Tray::on_get_property(GDBusConnection*, const char*, const char*, const char* iface, const char* prop,
                                GError**, gpointer data) {
  auto* t = static_cast<Tray*>(data);
  std::string p = prop;
  // The interface has to be checked first, as both declare "Status" with different values:
  // "normal" for the menu, "Active" for the item.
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
  if (p == "IconName") return g_variant_new_string(icon_name());
  if (p == "IconPixmap") return t->icon_pixmap_variant();
  // FALSE tells the host that a left click should call Activate instead of opening the menu.
  if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
  if (p == "Menu") return g_variant_new_object_path(kMenuPath);
  if (p == "ToolTip") {
    GVariantBuilder px;
    g_variant_builder_init(&px, G_VARIANT_TYPE("a(iiay)"));
    // The fields are icon name, icon pixmaps, title and text; only the title is filled in.
    return g_variant_new("(sa(iiay)ss)", "", &px, kTooltip, "");
  }
  return nullptr;
}

}  // namespace vx::shell
