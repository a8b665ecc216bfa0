#include <cstring>
#include <iostream>

#include "app/restart.hpp"
#include "app/startup.hpp"

int main(int argc, char** argv) {
  // Answered before anything else starts, so that it stays the cheapest way to run the executable.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "valtrix " << VALTRIX_VERSION << "\n";
      return 0;
    }
  }
  // Everything else: logging, modes, single instance, then the GUI shell when one is linked in, or
  // the headless runner with --headless.
  const int code = vx::app::run(argc, argv);
  if (vx::app::restart_requested()) vx::app::restart_in_place(argv);
  return code;
}
