// The real application under a display and a session bus: a stand-in notification host sees its
// tray item, chooses "Quitter" in its menu, and the process ends with code 0, even when the page
// is hung and never confirms. Closing the window (as a window manager asks it) hides it while a
// host shows the icon, and ends the application where none does.

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "shell/stand_in_watcher.hpp"
#include "support/headless_client.hpp"

// Last: Xlib's macros (None, Bool, Status) would otherwise rename what the headers above declare.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
// Turns the default main context until `done` or `limit`.
template <class F>
bool pump_until(F done, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (Clock::now() < end) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    g_usleep(10 * 1000);
  }
  return done();
}

std::vector<pid_t> children_named(pid_t parent, const std::string& comm) {
  std::vector<pid_t> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(e.path() / "stat");
    std::string pid, c, state;
    long ppid = 0;
    if (!(stat >> pid >> c >> state >> ppid)) continue;
    if (ppid == parent && c == "(" + comm + ")") out.push_back(static_cast<pid_t>(std::stol(pid)));
  }
  return out;
}

// The application's top-level windows on the display, found by the process id GTK sets on them.
class AppWindows {
 public:
  // Windows come and go while they are looked at (GTK makes short-lived ones): a request about
  // one that is gone fails quietly instead of ending this process, as Xlib's default would.
  AppWindows() : dpy_(XOpenDisplay(nullptr)) {
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  }
  ~AppWindows() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  AppWindows(const AppWindows&) = delete;
  AppWindows& operator=(const AppWindows&) = delete;

  // The first top-level window of `pid` that shows; 0 when none.
  Window find_shown(pid_t pid) {
    if (!dpy_) return 0;
    const Atom pid_atom = XInternAtom(dpy_, "_NET_WM_PID", False);
    Window root = 0, parent = 0, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root, &parent, &kids, &n)) return 0;
    Window found = 0;
    for (unsigned i = 0; i < n && !found; ++i) {
      Atom type = 0;
      int format = 0;
      unsigned long items = 0, after = 0;
      unsigned char* data = nullptr;
      if (XGetWindowProperty(dpy_, kids[i], pid_atom, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after,
                             &data) == Success &&
          data && items == 1 && format == 32 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data)) == pid) {
        if (shows(kids[i])) found = kids[i];
      }
      if (data) XFree(data);
    }
    if (kids) XFree(kids);
    return found;
  }

  bool shows(Window w) {
    XWindowAttributes attr{};
    return XGetWindowAttributes(dpy_, w, &attr) && attr.map_state == IsViewable;
  }

  // What a window manager sends when the user clicks the window's close button.
  void ask_to_close(Window w) {
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = w;
    ev.xclient.message_type = XInternAtom(dpy_, "WM_PROTOCOLS", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = static_cast<long>(XInternAtom(dpy_, "WM_DELETE_WINDOW", False));
    ev.xclient.data.l[1] = CurrentTime;
    XSendEvent(dpy_, w, False, NoEventMask, &ev);
    XFlush(dpy_);
  }

 private:
  Display* dpy_;
};

class TrayQuitE2E : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS")) GTEST_SKIP() << "no display or bus";
    GError* err = nullptr;
    bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (!bus_) {
      g_clear_error(&err);
      GTEST_SKIP() << "no session bus";
    }
    watcher_ = std::make_unique<vx::test::StandInWatcher>(bus_);
    watcher_->own_name(G_BUS_NAME_OWNER_FLAGS_REPLACE);
  }

  void TearDown() override {
    for (pid_t p : stopped_) {
      ::kill(p, SIGCONT);
      ::kill(p, SIGKILL);
    }
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    watcher_.reset();
    if (bus_) g_object_unref(bus_);
  }

  // Starts the application and waits for its tray item to register with the stand-in host (or,
  // with `expect_tray` false, for its window to show).
  void start_app(bool expect_tray = true) {
    const std::string home = dir_.path() + "/home";
    const std::string run = dir_.path() + "/run";
    std::filesystem::create_directories(home);
    std::filesystem::create_directories(run);
    ::chmod(run.c_str(), 0700);
    std::vector<std::string> env = {"HOME=" + home, "XDG_RUNTIME_DIR=" + run, "XDG_DATA_HOME=" + home + "/.local/share",
                                    "XDG_CONFIG_HOME=" + home + "/.config", "XDG_CACHE_HOME=" + home + "/.cache"};
    for (const char* keep : {"DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "PATH", "LANG"}) {
      if (const char* v = std::getenv(keep)) env.push_back(std::string(keep) + "=" + v);
    }
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string exe = VALTRIX_EXE;
    char* argv[] = {exe.data(), nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    const std::string log = dir_.path() + "/out.log";
    posix_spawn_file_actions_addopen(&fa, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&fa, 1, 2);
    ASSERT_EQ(posix_spawn(&pid_, exe.c_str(), &fa, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&fa);
    if (expect_tray) {
      ASSERT_TRUE(pump_until([&] { return !watcher_->registered.empty(); }, std::chrono::seconds(60)))
          << "the application's tray item never registered";
      // One call answered by the item after the host's reply to its registration: by then the
      // application knows the host took its icon.
      GError* err = nullptr;
      GVariant* r = g_dbus_connection_call_sync(bus_, watcher_->registered.c_str(), "/StatusNotifierItem",
                                                "org.freedesktop.DBus.Properties", "Get",
                                                g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Status"), nullptr,
                                                G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
      ASSERT_TRUE(r) << (err ? err->message : "");
      g_variant_unref(r);
    }
    ASSERT_TRUE(pump_until([&] { return windows_.find_shown(pid_) != 0; }, std::chrono::seconds(60)))
        << "the application's window never showed";
  }

  void choose_quit() {
    GError* err = nullptr;
    GVariant* r =
        g_dbus_connection_call_sync(bus_, watcher_->registered.c_str(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                                    g_variant_new("(isvu)", 2, "clicked", g_variant_new_string(""), 0u), nullptr,
                                    G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &err);
    ASSERT_TRUE(r) << (err ? err->message : "");
    g_variant_unref(r);
  }

  // The exit status, or -1 when the process is still running after `limit`.
  int wait_exit(std::chrono::milliseconds limit) {
    int status = 0;
    bool ended = pump_until([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, limit);
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  vx::test::TempDir dir_;
  AppWindows windows_;
  GDBusConnection* bus_ = nullptr;
  std::unique_ptr<vx::test::StandInWatcher> watcher_;
  pid_t pid_ = -1;
  std::vector<pid_t> stopped_;
};

TEST_F(TrayQuitE2E, AHungPageStillLetsTheProcessEndAfterTheWait) {
  start_app();
  // The page's engine runs in a child process; stopped, the page can neither hear the announcement
  // nor confirm it.
  std::vector<pid_t> web;
  ASSERT_TRUE(
      pump_until([&] { return !(web = children_named(pid_, "WebKitWebProces")).empty(); }, std::chrono::seconds(30)));
  for (pid_t p : web) {
    ::kill(p, SIGSTOP);
    stopped_.push_back(p);
  }
  const auto t0 = Clock::now();
  choose_quit();
  const int code = wait_exit(std::chrono::seconds(30));
  const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
  EXPECT_EQ(code, 0);
  EXPECT_GE(waited.count(), 1500);
}

TEST_F(TrayQuitE2E, AnAnsweringPageEndsTheWaitEarly) {
  start_app();
  // Time for the interface to load and start listening; it confirms as soon as it hears the end.
  pump_until([] { return false; }, std::chrono::seconds(6));
  const auto t0 = Clock::now();
  choose_quit();
  EXPECT_EQ(wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500);
}

TEST_F(TrayQuitE2E, ClosingTheWindowHidesItWhileTheTrayShows) {
  start_app();
  const Window w = windows_.find_shown(pid_);
  windows_.ask_to_close(w);
  ASSERT_TRUE(pump_until([&] { return !windows_.shows(w); }, std::chrono::seconds(10))) << "the window was not hidden";
  EXPECT_EQ(wait_exit(std::chrono::seconds(3)), -1) << "the application ended although its icon shows";
  choose_quit();
  EXPECT_EQ(wait_exit(std::chrono::seconds(30)), 0);
}

TEST_F(TrayQuitE2E, WithoutATrayClosingTheWindowEndsTheApplication) {
  // A desktop with no notification host (GNOME without an extension): hidden, the window could
  // never be brought back, and the process would run on out of reach.
  watcher_->release_name();
  start_app(/*expect_tray=*/false);
  // Time for the interface to load: it hears the end and confirms, as for the tray's quit.
  pump_until([] { return false; }, std::chrono::seconds(6));
  const auto t0 = Clock::now();
  windows_.ask_to_close(windows_.find_shown(pid_));
  EXPECT_EQ(wait_exit(std::chrono::seconds(30)), 0);
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 1500)
      << "the interface's confirmation should end the wait early";
}

}  // namespace
