#include <cstring>
#include <iostream>
#include <memory>

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include "ipc/headless.hpp"
#include "ipc/registry.hpp"

int main(int argc, char** argv) {
  bool headless = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "valtrix " << VALTRIX_VERSION << "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--headless") == 0) headless = true;
  }
  spdlog::set_default_logger(spdlog::stderr_color_mt("valtrix"));
  spdlog::info("VALTRIX Desktop — démarrage");
  static vx::StateMap states;
  static vx::CommandTable table;
  vx::build_command_table(table);
  auto transport = std::make_shared<vx::HeadlessTransport>(stdout);
  table.set_env({&states, transport});
  if (!headless) {
    spdlog::error("interface graphique indisponible dans cette version ; utilisez --headless");
    return 2;
  }
  transport->run(table, std::cin);
  return 0;
}
