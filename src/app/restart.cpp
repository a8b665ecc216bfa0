#include "app/restart.hpp"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/paths.hpp"

namespace vx::app {

namespace {
std::atomic<bool> g_restart{false};
}

void request_restart() { g_restart = true; }
bool restart_requested() { return g_restart; }

void restart_in_place(char** argv) {
  std::fflush(nullptr);
  // By its path, not through /proc/self/exe: that link leads to the file this process was started
  // from, and after an update the path names the new executable.
  auto exe = platform::executable_path();
  if (!exe) {
    std::fprintf(stderr, "redémarrage impossible : exécutable introuvable\n");
    return;
  }
  ::execv(exe->c_str(), argv);
  std::fprintf(stderr, "redémarrage impossible : %s\n", std::strerror(errno));
}

}  // namespace vx::app
