/*
 * Collects registration functions and runs them in the order they were added.
 */
#include "ipc/registry.hpp"

namespace vx {

std::vector<CommandRegistration>& command_registrations() {
  // Local to the function, so it exists whichever static registrar runs first.
  static std::vector<CommandRegistration> v;
  return v;
}

void build_command_table(CommandTable& table) {
  for (auto fn : command_registrations()) fn(table);
}

}  // namespace vx
