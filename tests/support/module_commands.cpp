#include "support/module_commands.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <utility>

#include "ipc/registry.hpp"
#include "support/capture.hpp"

namespace vx::test {

Reply run_command(CommandTable& table, const std::string& cmd, const Json& args) {
  auto cap = std::make_shared<Capture>();
  Call c;
  c.cmd = cmd;
  c.payload = args;
  c.responder = cap;
  if (!table.handle(std::move(c))) {
    const std::string text = "<unknown command " + cmd + ">";
    return {false, Json(text), text};
  }
  // Long enough for the slowest command on a loaded machine (deleting 40,000 nested folders took
  // over 30 s beside a benchmark): a command given up on would run on past its test's end. Within
  // a test's own 300 s, so that a hung one is still reported by name.
  auto answer = cap->wait_for(std::chrono::seconds(240));
  if (!answer) {
    const std::string text = "<no answer from " + cmd + ">";
    return {false, Json(text), text};
  }
  auto parsed = parse_json(answer->second);
  return {answer->first, parsed ? *parsed : Json(answer->second), std::move(answer->second)};
}

ModuleCommands::ModuleCommands() {
  build_command_table(table_);
  table_.set_env({&states_, nullptr});
}

Reply ModuleCommands::call(const std::string& cmd, const Json& args) { return run_command(table_, cmd, args); }

Json ModuleCommands::ok(const std::string& cmd, const Json& args) {
  auto r = call(cmd, args);
  EXPECT_TRUE(r.ok) << cmd << ": " << r.raw.substr(0, 2000);
  return r.value;
}

Json ModuleCommands::err(const std::string& cmd, const Json& args) {
  auto r = call(cmd, args);
  EXPECT_FALSE(r.ok) << cmd << " succeeded: " << r.raw.substr(0, 300);
  return r.value;
}

}  // namespace vx::test
