#include <malloc.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#include "app/restart.hpp"
#include "app/startup.hpp"

namespace {

bool has_arg(int argc, char** argv, const char* arg) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], arg) == 0) return true;
  }
  return false;
}

// Replaces this process with `name` from the folder of this executable, with the same arguments;
// returns only when there is no such program there (or it cannot be started).
[[maybe_unused]] void hand_over_to(const char* name, char** argv) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  auto sibling = self.parent_path() / name;
  if (::access(sibling.c_str(), X_OK) != 0) return;
  ::execv(sibling.c_str(), argv);
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else starts, so that it stays the cheapest way to run the executable.
  if (has_arg(argc, argv, "--version")) {
    std::cout << "valtrix " << VALTRIX_VERSION << "\n";
    return 0;
  }
#ifdef VALTRIX_HEADLESS_ONLY
  std::vector<char*> args(argv, argv + argc);
  static char headless_flag[] = "--headless";
  if (!has_arg(argc, argv, headless_flag)) args.push_back(headless_flag);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
#elif defined(VALTRIX_LAUNCHER)
  // This executable links no window library, so a headless start never loads one. Windows are
  // opened by valtrix-window beside it; without it (a copied executable), the start goes on here
  // and fails as a start without a display does.
  if (!has_arg(argc, argv, "--headless")) hand_over_to("valtrix-window", argv);
#else
  // The window executable started headless: the one beside it that links no window library is
  // several times cheaper to start.
  if (has_arg(argc, argv, "--headless")) hand_over_to("valtrix-headless", argv);
#endif
  // Two allocator arenas instead of one per core: the process mostly idles with a few threads, and
  // every arena keeps the memory its threads once used. Small blocks come from each thread's own
  // cache whatever the number of arenas.
  ::mallopt(M_ARENA_MAX, 2);
  // Everything else: logging, modes, single instance, then the GUI shell when one is linked in, or
  // the headless runner with --headless.
  const int code = vx::app::run(argc, argv);
  if (vx::app::restart_requested()) vx::app::restart_in_place(argv);
  return code;
}
