/*
 * Keeps the registered functions and runs them in turn.
 */
#include "ipc/state_registry.hpp"

namespace vx {

std::vector<StateRegistration>& state_registrations() {
  // Built on first use, as registrars call this during static initialization.
  static std::vector<StateRegistration> v;
  return v;
}

void start_module_states(const ModuleStart& start) {
  for (auto fn : state_registrations()) fn(start);
}

}  // namespace vx
