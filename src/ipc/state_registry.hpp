#pragma once
// Self-registration of a module's managed states, beside its commands. In a module's file:
//
//   VX_STATES(mcp) {
//     start.states.manage(std::make_shared<McpState>());
//   }
//
// The start-up step runs every block once, after the application's own states (the data folders,
// the session, the tenant holder) are managed, so a block may look those up; the order between
// blocks is not fixed. A block may also start its module's background work on the application
// handle. Module libraries are linked whole-archive into the executable so no block is dropped.

#include <memory>
#include <vector>

#include "ipc/call.hpp"
#include "ipc/states.hpp"

namespace vx {

struct ModuleStart {
  StateMap& states;
  std::shared_ptr<AppHandle> app;
};

using StateRegistration = void (*)(const ModuleStart&);

std::vector<StateRegistration>& state_registrations();

struct StateRegistrar {
  explicit StateRegistrar(StateRegistration fn) { state_registrations().push_back(fn); }
};

// Runs every registration block on `start`.
void start_module_states(const ModuleStart& start);

}  // namespace vx

#define VX_STATES(name)                                                              \
  static void vx_register_states_##name(const ::vx::ModuleStart& start);             \
  static ::vx::StateRegistrar vx_state_registrar_##name(&vx_register_states_##name); \
  static void vx_register_states_##name([[maybe_unused]] const ::vx::ModuleStart& start)
