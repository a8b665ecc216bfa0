// The tray icon on a session bus, seen from a stand-in notification host, and its old-style
// fallback when no host runs (needs the display).

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "shell/gui.hpp"
#include "shell/stand_in_watcher.hpp"
#include "shell/tray.hpp"

namespace vx::shell {
namespace {

// Opens a new private connection on each call instead of using the process-wide shared one, so the
// host and the tray get different unique names and talk through the bus like two programs. Null
// means that the address lookup or the connection failed; otherwise the caller owns the reference.
GDBusConnection* new_session_connection() {
  GError* err = nullptr;
  char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!addr) {
    g_clear_error(&err);
    return nullptr;
  }
  // The message-bus flag makes GDBus send the initial Hello call; without it the daemon assigns no
  // unique name and will not route messages for this connection.
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      addr,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(addr);
  g_clear_error(&err);
  return c;
}

// A tray on its own connection and a stand-in host on another, both on the session bus.
class TrayBusTest : public ::testing::Test {
 protected:
  // gtk_init_check reports a missing display through its result, where gtk_init would end the
  // process. TrayFallbackTest reads the stored answer to decide whether to skip.
  static void SetUpTestSuite() { display_ok_ = gtk_init_check(nullptr, nullptr); }

  // A skip or a failed assertion returns from this function alone, so derived SetUp methods must
  // test for both before going on. The watcher built here publishes its object but does not take
  // the well-known name yet.
  void SetUp() override {
    host_ = new_session_connection();
    app_ = new_session_connection();
    if (!host_ || !app_) GTEST_SKIP() << "no session bus";
    watcher_ = std::make_unique<test::StandInWatcher>(host_);
    // A host left over from an earlier test may still hold the name for a moment.
    ASSERT_TRUE(spin_until([&] { return !watcher_owned(); }, 10000));
  }
  // This runs after a skipped SetUp too, so either connection may still be null. The tray goes
  // first, while the counters its callbacks write to and both connections still exist.
  void TearDown() override {
    tray_.reset();
    watcher_.reset();
    if (host_) g_object_unref(host_);
    if (app_) g_object_unref(app_);
  }

  void start_watcher() { watcher_->own_name(); }
  void stop_watcher() { watcher_->release_name(); }
  // Asks the bus daemon rather than the watcher, because taking and releasing a name complete
  // asynchronously. A failed call counts as not owned.
  bool watcher_owned() {
    GVariant* r =
        g_dbus_connection_call_sync(host_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", test::kWatcherName), G_VARIANT_TYPE("(b)"),
                                    G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    gboolean owned = FALSE;
    if (r) {
      g_variant_get(r, "(b)", &owned);
      g_variant_unref(r);
    }
    return owned;
  }

  // The actions capture the fixture and only count, so a test can tell how often each one ran. The
  // tray must therefore be destroyed before the fixture is.
  void make_tray() {
    TrayActions a;
    a.reveal = [this] { ++reveals_; };
    a.quit = [this] { ++quits_; };
    auto t = Tray::create(a, app_);
    ASSERT_TRUE(t) << t.error();
    tray_ = std::move(*t);
  }

  // Calls the tray as a host would. The call is asynchronous because the tray lives in this same
  // process: blocking here for the reply could keep it from answering. Returns null on an error
  // reply or timeout; otherwise the caller must unref the reply.
  GVariant* call(const char* path, const char* iface, const char* method, GVariant* args) {
    GVariant* reply = nullptr;
    bool done = false;
    struct Ctx {
      GVariant** reply;
      bool* done;
    } ctx{&reply, &done};
    g_dbus_connection_call(
        host_, tray_->bus_name().c_str(), path, iface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
        [](GObject* src, GAsyncResult* res, gpointer d) {
          auto* c = static_cast<Ctx*>(d);
          *c->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, nullptr);
          *c->done = true;
        },
        &ctx);
    // The callback writes to locals of this function through ctx, so it must have run before the
    // return. The call gives up after 5000 ms, well inside this 10000 ms wait.
    EXPECT_TRUE(spin_until([&] { return done; }, 10000));
    return reply;
  }

  // The value of a property of the item, as the host reads it; null when the call fails.
  GVariant* item_property(const char* name) {
    GVariant* r = call("/StatusNotifierItem", "org.freedesktop.DBus.Properties", "Get",
                       g_variant_new("(ss)", "org.kde.StatusNotifierItem", name));
    if (!r) return nullptr;
    GVariant* v = nullptr;
    // Get wraps its result in a variant. This unpacks it and takes a separate reference, so the
    // value outlives the reply released next and belongs to the caller.
    g_variant_get(r, "(v)", &v);
    g_variant_unref(r);
    return v;
  }

  bool status_icon_visible() {
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    return tray_->status_icon() && gtk_status_icon_get_visible(tray_->status_icon());
    G_GNUC_END_IGNORE_DEPRECATIONS
  }

  static inline bool display_ok_ = false;
  GDBusConnection* host_ = nullptr;
  GDBusConnection* app_ = nullptr;
  std::unique_ptr<test::StandInWatcher> watcher_;
  std::unique_ptr<Tray> tray_;
  int reveals_ = 0, quits_ = 0;
};

// The usual desktop: the host is there before the tray.
class TrayTest : public TrayBusTest {
 protected:
  // The order matters: the name must be owned before the tray is created, so that the tray finds a
  // host at once. The last wait ends when the watcher has recorded a registration, so test bodies
  // can use the item immediately.
  void SetUp() override {
    TrayBusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    start_watcher();
    ASSERT_TRUE(spin_until([&] { return watcher_owned(); }, 10000));
    make_tray();
    ASSERT_TRUE(spin_until([&] { return !watcher_->registered.empty(); }, 10000));
  }
};

// No host at first: the old-style icon stands in. Needs the display.
class TrayFallbackTest : public TrayBusTest {
 protected:
  // The base class has already waited for the name to be free, so the tray starts without a host.
  // The display is checked here and not in the base, which leaves the TrayTest cases independent
  // of it.
  void SetUp() override {
    TrayBusTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    if (!display_ok_) GTEST_SKIP() << "no display";
    make_tray();
    ASSERT_TRUE(tray_->status_icon());
    ASSERT_TRUE(spin_until([&] { return tray_->form() == TrayForm::StatusIcon; }, 10000));
  }
};

TEST_F(TrayTest, RegistersAndAnswersTheHost) {
  EXPECT_EQ(watcher_->registered, tray_->bus_name());
  const char* no_names[] = {nullptr};
  // Parent 0 is the menu's root, depth -1 asks for the whole tree, and the empty name list asks
  // for all properties.
  GVariant* layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names));
  ASSERT_NE(layout, nullptr);
  char* text = g_variant_print(layout, FALSE);
  std::string printed = text;
  g_free(text);
  g_variant_unref(layout);
  // The printed form puts strings in single quotes, so including them in the search matches a
  // whole label and not just part of a longer one.
  EXPECT_NE(printed.find("'Afficher VALTRIX'"), std::string::npos) << printed;
  EXPECT_NE(printed.find("'Quitter'"), std::string::npos) << printed;
}

TEST_F(TrayTest, ClicksAndMenuItems) {
  struct Step {
    const char* what;  // "activate", "secondary", "context" or a menu event "<id>:<event>"
    int reveals;
    int quits;
  };
  // The counts are running totals. Activating reveals once, and clicking item 1 makes it two; a
  // secondary click, a context request and hovering add nothing. Item 2 quits, and its second
  // click must count again. The unknown id 99 changes neither total.
  const Step steps[] = {
      {"activate", 1, 0},  {"secondary", 1, 0}, {"context", 1, 0},    {"1:clicked", 2, 0},
      {"1:hovered", 2, 0}, {"2:clicked", 2, 1}, {"99:clicked", 2, 1}, {"2:clicked", 2, 2},
  };
  for (const auto& s : steps) {
    std::string w = s.what;
    GVariant* r = nullptr;
    if (w == "activate" || w == "secondary" || w == "context") {
      const char* m = w == "activate" ? "Activate" : w == "secondary" ? "SecondaryActivate" : "ContextMenu";
      r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", m, g_variant_new("(ii)", 10, 10));
    } else {
      // A menu step is split at the colon: "1:clicked" becomes id 1 and event "clicked".
      int id = std::stoi(w.substr(0, w.find(':')));
      std::string ev = w.substr(w.find(':') + 1);
      r = call("/MenuBar", "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", id, ev.c_str(), g_variant_new_int32(0), 0u));
    }
    // Even the ignored steps, such as "99:clicked", must get a normal reply rather than a D-Bus
    // error.
    ASSERT_NE(r, nullptr) << w;
    g_variant_unref(r);
    EXPECT_EQ(reveals_, s.reveals) << w;
    EXPECT_EQ(quits_, s.quits) << w;
  }
}

TEST_F(TrayTest, AnswersOurIconAndTooltip) {
  GVariant* name = item_property("IconName");
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(g_variant_get_string(name, nullptr), "tech.valtrix.desktop");
  g_variant_unref(name);

  GVariant* tip = item_property("ToolTip");
  ASSERT_NE(tip, nullptr);
  const char* title = nullptr;
  // The tooltip is a tuple of icon name, pixmaps, title and description, so index 2 is the title.
  // The pointer is borrowed from the tuple, which must stay alive until the comparison is done.
  g_variant_get_child(tip, 2, "&s", &title);
  EXPECT_STREQ(title, "VALTRIX Desktop");
  g_variant_unref(tip);

  GVariant* pixmaps = item_property("IconPixmap");
  ASSERT_NE(pixmaps, nullptr);
  ASSERT_TRUE(g_variant_is_of_type(pixmaps, G_VARIANT_TYPE("a(iiay)")));
  // A trial rendering at 16 pixels shows whether the image can be decoded on this machine. If not,
  // the property must still have its proper type but hold no entries.
  if (render_icon_pixmaps(tray_icon_image(), std::vector<int>{16}).empty()) {
    // No loader for our image here: the host falls back on the icon name.
    EXPECT_EQ(g_variant_n_children(pixmaps), 0u);
    g_variant_unref(pixmaps);
    GTEST_SKIP() << "no image loader for the icon";
  }
  std::vector<int> sizes;
  GVariantIter it;
  g_variant_iter_init(&it, pixmaps);
  gint32 w = 0, h = 0;
  GVariant* bytes = nullptr;
  while (g_variant_iter_next(&it, "(ii@ay)", &w, &h, &bytes)) {
    gsize n = 0;
    const auto* px = static_cast<const guint8*>(g_variant_get_fixed_array(bytes, &n, 1));
    EXPECT_EQ(w, h);
    // Each pixel takes four bytes with no row padding, so the 22-pixel icon must hold 22 * 22 * 4
    // = 1936 bytes.
    EXPECT_EQ(n, static_cast<gsize>(w) * h * 4) << w;
    sizes.push_back(w);
    if (w == 32 && n == 32u * 32 * 4) {
      // Byte order A, R, G, B: a clear rounded corner, then the blue ground under the top edge.
      EXPECT_EQ(px[0], 0) << "corner alpha";
      // Row 4, column 16 is pixel 4 * 32 + 16 = 144, so its four bytes start at offset 576. The
      // length test above keeps this read inside the array.
      const guint8* p = px + (4 * 32 + 16) * 4;
      EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{0xff, 0x2f, 0x4b, 0x7c}));
    }
    g_variant_unref(bytes);
  }
  g_variant_unref(pixmaps);
  EXPECT_EQ(sizes, (std::vector<int>{22, 32, 48}));
}

TEST(TrayIcon, BuiltInImageMatchesTheInstalledOne) {
  // The comparison is byte for byte, so any edit to the SVG file, even in whitespace, must be made
  // in the built-in copy too.
  std::ifstream in(std::string(VALTRIX_SOURCE_DIR) + "/data/desktop/valtrix.svg", std::ios::binary);
  ASSERT_TRUE(in);
  std::stringstream ss;
  ss << in.rdbuf();
  EXPECT_EQ(ss.str(), tray_icon_image());
}

TEST(TrayIcon, UnreadableImagesGiveNoPixmaps) {
  const std::vector<int> sizes{22, 32};
  for (std::string_view image : {std::string_view(""), std::string_view("not an image at all"),
                                 std::string_view("<svg xmlns=\"http://www.w3.org/2000/svg\"")}) {
    EXPECT_TRUE(render_icon_pixmaps(image, sizes).empty()) << image;
  }
}

TEST_F(TrayFallbackTest, FollowsTheNotificationHost) {
  EXPECT_TRUE(status_icon_visible());
  // The host comes: the item registers and the old-style icon goes, then the other way round.
  for (int round = 0; round < 2; ++round) {
    // own_name() clears the recorded name, so the check in the second round proves a fresh
    // registration and not a leftover from the first.
    start_watcher();
    ASSERT_TRUE(spin_until([&] { return tray_->form() == TrayForm::StatusNotifier; }, 10000)) << round;
    EXPECT_EQ(watcher_->registered, tray_->bus_name());
    EXPECT_FALSE(status_icon_visible());
    stop_watcher();
    ASSERT_TRUE(spin_until([&] { return tray_->form() == TrayForm::StatusIcon; }, 10000)) << round;
    EXPECT_TRUE(status_icon_visible());
  }
}

TEST_F(TrayFallbackTest, AHostThatRefusesTheItemLeavesTheOldStyleIcon) {
  // This must be set before the name is taken, or the first registration could be accepted. The
  // watcher records the name before it refuses, so the wait below still sees the attempt.
  watcher_->refuse = true;
  start_watcher();
  ASSERT_TRUE(spin_until([&] { return !watcher_->registered.empty(); }, 10000));
  // The condition never holds, so this simply spins for 200 ms, giving the error reply time to
  // arrive and a wrong switch of form time to show.
  spin_until([] { return false; }, 200);
  EXPECT_EQ(tray_->form(), TrayForm::StatusIcon);
  EXPECT_TRUE(status_icon_visible());
}

TEST_F(TrayFallbackTest, OnlyTheLeftReleaseReveals) {
  struct Case {
    const char* signal;
    GdkEventType type;
    guint button;
    int reveals;  // running total
  };
  // Only a release of button 1 adds to the total: the second row brings it to 1 and the last to 2.
  // Plain, double and triple presses, and releases of buttons 2 and 3, leave it unchanged.
  const Case cases[] = {
      {"button-press-event", GDK_BUTTON_PRESS, 1, 0},     {"button-release-event", GDK_BUTTON_RELEASE, 1, 1},
      {"button-press-event", GDK_BUTTON_PRESS, 3, 1},     {"button-release-event", GDK_BUTTON_RELEASE, 3, 1},
      {"button-release-event", GDK_BUTTON_RELEASE, 2, 1}, {"button-press-event", GDK_2BUTTON_PRESS, 1, 1},
      {"button-press-event", GDK_3BUTTON_PRESS, 1, 1},    {"button-release-event", GDK_BUTTON_RELEASE, 1, 2},
  };
  for (const auto& c : cases) {
    GdkEvent* ev = gdk_event_new(c.type);
    ev->button.button = c.button;
    gboolean handled = FALSE;
    // These signals return a boolean, so the emission needs a place to store it, even though the
    // test does not look at the value.
    g_signal_emit_by_name(tray_->status_icon(), c.signal, ev, &handled);
    gdk_event_free(ev);
    EXPECT_EQ(reveals_, c.reveals) << c.signal << " " << c.type << " " << c.button;
  }
  EXPECT_EQ(quits_, 0);
}

TEST_F(TrayFallbackTest, RightClickMenuDrivesShowAndQuit) {
  GtkWidget* menu = tray_->status_menu();
  ASSERT_NE(menu, nullptr);
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  std::vector<std::string> labels;
  for (GList* l = children; l; l = l->next) labels.emplace_back(gtk_menu_item_get_label(GTK_MENU_ITEM(l->data)));
  EXPECT_EQ(labels, (std::vector<std::string>{"Afficher VALTRIX", "Quitter"}));
  // The list is indexed below, so a wrong length has to stop the test here.
  ASSERT_EQ(g_list_length(children), 2u);
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 0)));
  EXPECT_EQ(reveals_, 1);
  EXPECT_EQ(quits_, 0);
  gtk_menu_item_activate(GTK_MENU_ITEM(g_list_nth_data(children, 1)));
  EXPECT_EQ(reveals_, 1);
  EXPECT_EQ(quits_, 1);
  g_list_free(children);

  // The right button opens the menu; it does not reveal by itself.
  g_signal_emit_by_name(tray_->status_icon(), "popup-menu", 3u, static_cast<guint>(GDK_CURRENT_TIME));
  // The menu may appear only after some events are processed, hence the wait. The reveal count
  // checked afterwards is still the 1 from activating the first item.
  EXPECT_TRUE(spin_until([&] { return gtk_widget_get_visible(menu); }, 5000));
  gtk_menu_popdown(GTK_MENU(menu));
  EXPECT_EQ(reveals_, 1);
}

}  // namespace
}  // namespace vx::shell
