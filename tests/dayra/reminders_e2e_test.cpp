// A reminder end to end: the real executable on a private session bus, a stand-in desktop
// notification service on that bus, and the interface event on the headless stream.

#include <gtest/gtest.h>

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/clock.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

// A session bus of the test's own, so no other test's notification service can answer.
class PrivateBus {
 public:
  // The daemon's standard output is the pipe, and --print-address=1 makes it write its address to
  // descriptor 1, which is how the parent learns it. When the pipe, the fork or the exec fails,
  // the address stays empty and the tests stop on that.
  PrivateBus() {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      ::execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--print-address=1", nullptr);
      ::_exit(127);
    }
    ::close(out[1]);
    // A newline ends the address while the daemon runs on. The parent's write end is closed by
    // now, so a child that dies without printing gives end of file here instead of a read that
    // never returns.
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
  }
  ~PrivateBus() {
    // pid_ is still -1 when the pipe or the fork failed, and kill with -1 would signal the user's
    // other processes.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  const std::string& address() const { return address_; }

 private:
  pid_t pid_ = -1;
  std::string address_;
};

// GDBus checks a call's arguments against these signatures before handing it on, so on_call reads
// Notify's children by position and type without testing them. A type changed here must be changed
// there too.
const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "</interface></node>";

// org.freedesktop.Notifications on the private bus, recording each notice's summary and body.
class StandInNotifications {
 public:
  // run() sets ready_ whether or not it connects, so a failed connection ends this wait at once,
  // with owned_ still false. The lambda copies the address because the thread outlives this call.
  explicit StandInNotifications(const std::string& address) {
    thread_ = std::thread([this, address] { run(address); });
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(10), [&] { return ready_; });
  }
  // The join comes before the members are destroyed because the thread uses the mutex, the
  // condition variable and the list. loop_ is null when the connection failed.
  ~StandInNotifications() {
    if (loop_) g_main_loop_quit(loop_);
    if (thread_.joinable()) thread_.join();
  }
  bool owned() {
    std::lock_guard lock(mu_);
    return owned_;
  }
  // Returns a copy as soon as one notice is there, or an empty list once the limit has passed.
  // Notices are not consumed: a second call gives the same ones and any that came since, and a
  // limit of zero takes the list as it stands.
  std::vector<std::pair<std::string, std::string>> wait_for_notice(std::chrono::seconds limit) {
    std::unique_lock lock(mu_);
    cv_.wait_for(lock, limit, [&] { return !notices_.empty(); });
    return notices_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                      GDBusMethodInvocation* inv, gpointer self_ptr) {
    auto* self = static_cast<StandInNotifications*>(self_ptr);
    const std::string m = method;
    if (m == "Notify") {
      const gchar *app, *icon, *summary, *body;
      guint32 replaces;
      // The &s format lends pointers into params instead of copying, so they must not be kept;
      // emplace_back copies the two that are recorded into strings. Children 5 to 7 are not read.
      g_variant_get_child(params, 0, "&s", &app);
      g_variant_get_child(params, 1, "u", &replaces);
      g_variant_get_child(params, 2, "&s", &icon);
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      {
        std::lock_guard lock(self->mu_);
        self->notices_.emplace_back(summary, body);
      }
      self->cv_.notify_all();
      g_dbus_method_invocation_return_value(inv, g_variant_new("(u)", 1u));
    } else if (m == "GetCapabilities") {
      // The ^as format reads a C array up to its null entry, so the null must stay last.
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(inv, g_variant_new("(^as)", caps));
    } else if (m == "GetServerInformation") {
      g_dbus_method_invocation_return_value(inv, g_variant_new("(ssss)", "stand-in", "test", "1", "1.2"));
    } else {
      // CloseNotification is the one declared method left for this branch. It has no out argument,
      // and a null value sends an empty reply.
      g_dbus_method_invocation_return_value(inv, nullptr);
    }
  }

  void run(const std::string& address) {
    GMainContext* ctx = g_main_context_new();
    // GDBus delivers method calls in the context that is the thread's default at registration.
    // Without this push they would go to the global default context, which no loop in this test
    // runs.
    g_main_context_push_thread_default(ctx);
    GError* err = nullptr;
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &err);
    if (conn) {
      GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
      static const GDBusInterfaceVTable vtable = {on_call, nullptr, nullptr, {}};
      // Registered before the name is requested, so a client that finds the name also finds the
      // object. Calls that arrive before the loop runs wait in ctx.
      g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, this,
                                        nullptr, nullptr);
      GVariant* r =
          g_dbus_connection_call_sync(conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      {
        std::lock_guard lock(mu_);
        owned_ = r != nullptr;
      }
      if (r) g_variant_unref(r);
      // loop_ is set before ready_, and ready_ is set under the lock the constructor waits with,
      // so the destructor sees the pointer.
      loop_ = g_main_loop_new(ctx, FALSE);
      {
        std::lock_guard lock(mu_);
        ready_ = true;
      }
      cv_.notify_all();
      g_main_loop_run(loop_);
      g_main_loop_unref(loop_);
      g_dbus_node_info_unref(info);
      g_object_unref(conn);
    } else {
      g_clear_error(&err);
      std::lock_guard lock(mu_);
      ready_ = true;
      cv_.notify_all();
    }
    g_main_context_pop_thread_default(ctx);
    g_main_context_unref(ctx);
  }

  std::thread thread_;
  GMainLoop* loop_ = nullptr;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;
  bool owned_ = false;
  std::vector<std::pair<std::string, std::string>> notices_;
};

TEST(RemindersEndToEnd, NoticeOnTheDesktopAndEventOnTheStream) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  StandInNotifications service(bus.address());
  ASSERT_TRUE(service.owned());

  PrivateHome home;
  HeadlessClient client(home.env({"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "VALTRIX_TEST_REMINDER_PAUSE_MS=300"}));
  auto user = client.call(
      "cmd_auth_create_user",
      Json{{"email", "rappel@example.org"}, {"displayName", "Rappel"}, {"password", "un mot de passe assez long"}});
  ASSERT_TRUE(user.ok) << user.raw;
  // The scan takes an occurrence a little before its exact reminder time, so with 15 minutes and
  // 30 seconds left it is already due. The text rounds down to 15 minutes, and the spare 30
  // seconds outlast the 20-second wait below.
  const std::int64_t start = now_epoch_ms() + 15 * 60'000 + 30'000;
  auto created = client.call("cmd_dayra_create_event", Json{{"input",
                                                             {{"title", "Point d'équipe"},
                                                              {"starts_at", start},
                                                              {"ends_at", start + 1'800'000},
                                                              {"reminder_minutes", 15}}}});
  ASSERT_TRUE(created.ok) << created.raw;

  auto notices = service.wait_for_notice(std::chrono::seconds(20));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Point d'équipe");
  EXPECT_EQ(notices[0].second, "Rappel : dans 15 minutes");

  // The event follows the notice on the stream; a later call flushes what came before it.
  Json fired;
  // At most 50 tries with 100 ms between them, so about 5 seconds plus the calls, whose replies
  // are ignored. With no match fired stays null and the assertion after the loop fails.
  for (int i = 0; i < 50 && fired.is_null(); ++i) {
    client.call("cmd_dayra_list_colors");
    for (const auto& e : client.events()) {
      if (e.dump().find("dayra:reminder:fired") != std::string::npos) fired = e;
    }
    if (fired.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(fired.is_null());
  // The payload is compared as text, so key order and spacing count as well as values. It is
  // searched for inside the event, which leaves what surrounds it unchecked.
  const std::string expected_payload = R"({"event_id":")" + created.value["id"].get<std::string>() +
                                       R"(","occurrence_starts_at":)" + std::to_string(start) +
                                       R"(,"title":"Point d'équipe","reminder_minutes":15})";
  EXPECT_NE(write_json(fired).find(expected_payload), std::string::npos) << write_json(fired);
  // Announced once: later passes add nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(900));
  // The pause above is three times the 300 ms given to the executable, and the zero limit reads
  // the list without waiting.
  EXPECT_EQ(service.wait_for_notice(std::chrono::seconds(0)).size(), 1u);
}

// A repeating task reminds before its due date as an event does, under an id of its own.
TEST(RemindersEndToEnd, ARepeatingTaskRemindsBeforeItsDueDate) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  StandInNotifications service(bus.address());
  ASSERT_TRUE(service.owned());

  PrivateHome home;
  HeadlessClient client(home.env({"DBUS_SESSION_BUS_ADDRESS=" + bus.address(), "VALTRIX_TEST_REMINDER_PAUSE_MS=300"}));
  auto user = client.call(
      "cmd_auth_create_user",
      Json{{"email", "tache@example.org"}, {"displayName", "Tâche"}, {"password", "un mot de passe assez long"}});
  ASSERT_TRUE(user.ok) << user.raw;
  // The due date is what the payload gives as the occurrence's start, so it gets the same
  // 30-second margin as the event above.
  const std::int64_t due = now_epoch_ms() + 15 * 60'000 + 30'000;
  auto task = client.call("cmd_plan_action_create_action", Json{{"input",
                                                                 {{"title", "Arroser les plantes"},
                                                                  {"due_date", due},
                                                                  {"recurrence_rule", "FREQ=DAILY"},
                                                                  {"reminder_minutes", 15}}}});
  ASSERT_TRUE(task.ok) << task.raw;

  auto notices = service.wait_for_notice(std::chrono::seconds(20));
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].first, "Arroser les plantes");
  EXPECT_EQ(notices[0].second, "Rappel : dans 15 minutes");
  Json fired;
  for (int i = 0; i < 50 && fired.is_null(); ++i) {
    client.call("cmd_dayra_list_colors");
    for (const auto& e : client.events()) {
      if (e.dump().find("dayra:reminder:fired") != std::string::npos) fired = e;
    }
    if (fired.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  ASSERT_FALSE(fired.is_null());
  // For a task whose id is abc, the event_id expected here is task:abc.
  const std::string expected_payload = R"({"event_id":"task:)" + task.value["id"].get<std::string>() +
                                       R"(","occurrence_starts_at":)" + std::to_string(due) +
                                       R"(,"title":"Arroser les plantes","reminder_minutes":15})";
  EXPECT_NE(write_json(fired).find(expected_payload), std::string::npos) << write_json(fired);
}

}  // namespace
}  // namespace vx::test
