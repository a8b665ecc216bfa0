#include <dlfcn.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string_view>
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

// Whether the program was started under `name` (the link valtrix-headless, say).
bool started_as(const char* argv0, std::string_view name) {
  if (argv0 == nullptr) return false;
  std::string_view path(argv0);
  const auto slash = path.rfind('/');
  return (slash == std::string_view::npos ? path : path.substr(slash + 1)) == name;
}

// Opens the window library: beside the executable (the build), else where the install puts it,
// <prefix>/<libdir>/valtrix beside <prefix>/bin. Opening it registers the window shell; a library
// of another version (an update that replaced only the executable) is refused. Without one, the
// start goes on and fails as a start without a window shell does.
void open_window_library() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return;
  for (const auto& place : {exe.parent_path() / "libvaltrix-window.so",
                            exe.parent_path().parent_path() / VALTRIX_WINDOW_INSTALL_DIR / "libvaltrix-window.so"}) {
    if (::access(place.c_str(), F_OK) != 0) continue;
    void* lib = ::dlopen(place.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) {
      std::fprintf(stderr, "bibliothèque des fenêtres inutilisable : %s\n", ::dlerror());
      return;
    }
    using VersionFn = const char* (*)();
    auto version = reinterpret_cast<VersionFn>(::dlsym(lib, "valtrix_window_version"));
    if (version == nullptr || std::strcmp(version(), VALTRIX_VERSION) != 0) {
      std::fprintf(stderr, "bibliothèque des fenêtres d'une autre version (%s, programme %s) : %s\n",
                   version ? version() : "?", VALTRIX_VERSION, place.c_str());
      vx::app::register_gui_shell(nullptr);
    }
    return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Answered before anything else starts, so that it stays the cheapest way to run the executable.
  if (has_arg(argc, argv, "--version")) {
    std::cout << "valtrix " << VALTRIX_VERSION << "\n";
    return 0;
  }
  std::vector<char*> args(argv, argv + argc);
  static char headless_flag[] = "--headless";
  if (started_as(argv[0], "valtrix-headless") && !has_arg(argc, argv, headless_flag)) args.push_back(headless_flag);
  args.push_back(nullptr);
  argc = static_cast<int>(args.size()) - 1;
  argv = args.data();
  if (!has_arg(argc, argv, headless_flag)) open_window_library();
  // Two allocator arenas instead of one per core: the process mostly idles with a few threads, and
  // every arena keeps the memory its threads once used. Small blocks come from each thread's own
  // cache whatever the number of arenas.
  ::mallopt(M_ARENA_MAX, 2);
  // Everything else: logging, modes, single instance, then the window shell when its library was
  // opened, or the headless runner with --headless.
  const int code = vx::app::run(argc, argv);
  if (vx::app::restart_requested()) vx::app::restart_in_place(argv);
  return code;
}
