// The real application under a display and a session bus: a stand-in notification host sees its
// tray item, chooses "Quitter" in its menu, and the process ends with code 0, even when the page
// is hung and never confirms.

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

  void start_app() {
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
    ASSERT_TRUE(pump_until([&] { return !watcher_->registered.empty(); }, std::chrono::seconds(60)))
        << "the application's tray item never registered";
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

}  // namespace
