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

#ifndef VALTRIX_HEADLESS_ONLY
// A headless start hands over to valtrix-headless beside this executable, which links no window
// library and so starts several times faster. Without it (a copied executable), this process runs
// headless itself.
void hand_over_to_headless(char** argv) {
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  auto sibling = self.parent_path() / "valtrix-headless";
  if (::access(sibling.c_str(), X_OK) != 0) return;
  ::execv(sibling.c_str(), argv);
}
#endif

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
#else
  if (has_arg(argc, argv, "--headless")) hand_over_to_headless(argv);
#endif
  // Everything else: logging, modes, single instance, then the GUI shell when one is linked in, or
  // the headless runner with --headless.
  const int code = vx::app::run(argc, argv);
  if (vx::app::restart_requested()) vx::app::restart_in_place(argv);
  return code;
}
