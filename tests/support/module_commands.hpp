#pragma once
// The commands linked into a test, dispatched in-process as the interface calls them: one command
// table over a state map of the test's own, each answer waited for and read back as JSON.
//
//   class NotesTest : public ::testing::Test, protected vx::test::ModuleCommands { ... };
//   states().manage(holder);   // what the commands need, before the first call
//   Json note = ok("cmd_nuvra_create_note", {{"input", ...}});
//
// The module's commands must be linked whole into the test (their registrations kept).

#include <string>

#include "base/json.hpp"
#include "ipc/command.hpp"
#include "ipc/states.hpp"
#include "support/reply.hpp"

namespace vx::test {

// Runs one command through `table` and waits for its answer. An unknown command, or one that does
// not answer in time, is a failed reply whose value says so.
Reply run_command(CommandTable& table, const std::string& cmd, const Json& args);

class ModuleCommands {
 public:
  ModuleCommands();
  ModuleCommands(const ModuleCommands&) = delete;
  ModuleCommands& operator=(const ModuleCommands&) = delete;

  StateMap& states() { return states_; }

  Reply call(const std::string& cmd, const Json& args = Json::object());
  // The value of a call that must succeed.
  Json ok(const std::string& cmd, const Json& args = Json::object());
  // The error of a call that must fail.
  Json err(const std::string& cmd, const Json& args = Json::object());

 private:
  StateMap states_;
  CommandTable table_;
};

}  // namespace vx::test
