// The tray icon on a session bus, seen from a stand-in notification host. Needs only the bus.

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <string>

#include "shell/gui.hpp"
#include "shell/tray.hpp"

namespace vx::shell {
namespace {

GDBusConnection* new_session_connection() {
  GError* err = nullptr;
  char* addr = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &err);
  if (!addr) {
    g_clear_error(&err);
    return nullptr;
  }
  GDBusConnection* c = g_dbus_connection_new_for_address_sync(
      addr, static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  g_free(addr);
  g_clear_error(&err);
  return c;
}

// The host side: owns the watcher name and records what registers with it.
struct FakeWatcher {
  std::string registered;
  guint reg = 0, own = 0;
};

void watcher_method(GDBusConnection*, const char*, const char*, const char*, const char* method, GVariant* params,
                    GDBusMethodInvocation* inv, gpointer data) {
  auto* w = static_cast<FakeWatcher*>(data);
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* s = nullptr;
    g_variant_get(params, "(&s)", &s);
    w->registered = s;
  }
  g_dbus_method_invocation_return_value(inv, nullptr);
}

class TrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host_ = new_session_connection();
    app_ = new_session_connection();
    if (!host_ || !app_) GTEST_SKIP() << "no session bus";
    static const char* xml =
        "<node><interface name='org.kde.StatusNotifierWatcher'><method name='RegisterStatusNotifierItem'>"
        "<arg type='s' direction='in'/></method></interface></node>";
    info_ = g_dbus_node_info_new_for_xml(xml, nullptr);
    static const GDBusInterfaceVTable vt = {&watcher_method, nullptr, nullptr, {}};
    watcher_.reg = g_dbus_connection_register_object(host_, "/StatusNotifierWatcher", info_->interfaces[0], &vt,
                                                     &watcher_, nullptr, nullptr);
    watcher_.own = g_bus_own_name_on_connection(host_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                                nullptr, nullptr, nullptr, nullptr);
    TrayActions a;
    a.reveal = [this] { ++reveals_; };
    a.quit = [this] { ++quits_; };
    auto t = Tray::create(a, app_);
    ASSERT_TRUE(t) << t.error();
    tray_ = std::move(*t);
    ASSERT_TRUE(spin_until([&] { return !watcher_.registered.empty(); }, 10000));
  }
  void TearDown() override {
    tray_.reset();
    if (watcher_.own) g_bus_unown_name(watcher_.own);
    if (watcher_.reg) g_dbus_connection_unregister_object(host_, watcher_.reg);
    if (info_) g_dbus_node_info_unref(info_);
    if (host_) g_object_unref(host_);
    if (app_) g_object_unref(app_);
  }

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
    EXPECT_TRUE(spin_until([&] { return done; }, 10000));
    return reply;
  }

  GDBusConnection* host_ = nullptr;
  GDBusConnection* app_ = nullptr;
  GDBusNodeInfo* info_ = nullptr;
  FakeWatcher watcher_;
  std::unique_ptr<Tray> tray_;
  int reveals_ = 0, quits_ = 0;
};

TEST_F(TrayTest, RegistersAndAnswersTheHost) {
  EXPECT_EQ(watcher_.registered, tray_->bus_name());
  const char* no_names[] = {nullptr};
  GVariant* layout = call("/MenuBar", "com.canonical.dbusmenu", "GetLayout", g_variant_new("(ii^as)", 0, -1, no_names));
  ASSERT_NE(layout, nullptr);
  char* text = g_variant_print(layout, FALSE);
  std::string printed = text;
  g_free(text);
  g_variant_unref(layout);
  EXPECT_NE(printed.find("'Afficher VALTRIX'"), std::string::npos) << printed;
  EXPECT_NE(printed.find("'Quitter'"), std::string::npos) << printed;
}

TEST_F(TrayTest, ClicksAndMenuItems) {
  struct Step {
    const char* what;  // "activate", "secondary", "context" or a menu event "<id>:<event>"
    int reveals;
    int quits;
  };
  const Step steps[] = {
      {"activate", 1, 0}, {"secondary", 1, 0}, {"context", 1, 0}, {"1:clicked", 2, 0},
      {"1:hovered", 2, 0}, {"2:clicked", 2, 1}, {"99:clicked", 2, 1}, {"2:clicked", 2, 2},
  };
  for (const auto& s : steps) {
    std::string w = s.what;
    GVariant* r = nullptr;
    if (w == "activate" || w == "secondary" || w == "context") {
      const char* m = w == "activate" ? "Activate" : w == "secondary" ? "SecondaryActivate" : "ContextMenu";
      r = call("/StatusNotifierItem", "org.kde.StatusNotifierItem", m, g_variant_new("(ii)", 10, 10));
    } else {
      int id = std::stoi(w.substr(0, w.find(':')));
      std::string ev = w.substr(w.find(':') + 1);
      r = call("/MenuBar", "com.canonical.dbusmenu", "Event",
               g_variant_new("(isvu)", id, ev.c_str(), g_variant_new_int32(0), 0u));
    }
    ASSERT_NE(r, nullptr) << w;
    g_variant_unref(r);
    EXPECT_EQ(reveals_, s.reveals) << w;
    EXPECT_EQ(quits_, s.quits) << w;
  }
}

}  // namespace
}  // namespace vx::shell
