#pragma once
// Self-registration of a module's commands. In a module's commands file:
//
//   VX_COMMANDS(scribo_documents) {
//     tenant_task(table, "cmd_scribo_get_document", get_document, Arg<std::string>{"id"});
//   }
//
// Every block runs once when the table is built (build_command_table). Module libraries are linked
// whole-archive into the executable so no block is dropped by the linker.

#include <functional>
#include <vector>

#include "ipc/command.hpp"

namespace vx {

using CommandRegistration = void (*)(CommandTable&);

std::vector<CommandRegistration>& command_registrations();

struct CommandRegistrar {
  explicit CommandRegistrar(CommandRegistration fn) { command_registrations().push_back(fn); }
};

// Runs every registration block into `table`.
void build_command_table(CommandTable& table);

}  // namespace vx

#define VX_COMMANDS(name)                                                          \
  static void vx_register_commands_##name(::vx::CommandTable& table);              \
  static ::vx::CommandRegistrar vx_registrar_##name(&vx_register_commands_##name); \
  static void vx_register_commands_##name([[maybe_unused]] ::vx::CommandTable& table)
