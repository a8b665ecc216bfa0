#include "app/restart.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace vx::app {

namespace {
std::atomic<bool> g_restart{false};
}

void request_restart() { g_restart = true; }
bool restart_requested() { return g_restart; }

void restart_in_place(char** argv) {
  std::fflush(nullptr);
  // By its path, not through /proc/self/exe: that link leads to the file this process was started
  // from, and after an update the path names the new executable. The kernel marks a replaced
  // file's link with " (deleted)".
  char buf[4096];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) {
    std::fprintf(stderr, "redémarrage impossible : %s\n", std::strerror(errno));
    return;
  }
  std::string path(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
  ::execv(path.c_str(), argv);
  std::fprintf(stderr, "redémarrage impossible : %s\n", std::strerror(errno));
}

}  // namespace vx::app
