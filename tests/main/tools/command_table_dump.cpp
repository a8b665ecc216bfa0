// Writes the executable's command table as JSON: {"<command>": {"<key>": "arg" | "opt", ...}, ...}
// with the named arguments of each command (states and handles left out). The interface's tests
// compare their own command declarations with it.
//
//   command_table_dump <out.json>

#include <cstdio>
#include <exception>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "ipc/command.hpp"
#include "ipc/registry.hpp"
#include "ipc/runtime.hpp"

namespace {

int dump(const char* path) {
  int rc = 0;
  {
    vx::CommandTable table;
    vx::build_command_table(table);
    vx::Json out = vx::Json::object();
    for (const vx::CommandEntry* e : table.entries()) {
      vx::Json args = vx::Json::object();
      for (const auto& p : e->params) {
        if (p.sort == vx::ParamInfo::Sort::Arg) args[p.key] = "arg";
        if (p.sort == vx::ParamInfo::Sort::Opt) args[p.key] = "opt";
      }
      out[e->name] = std::move(args);
    }
    std::ofstream f(path, std::ios::binary);
    f << vx::write_json(out) << "\n";
    if (!f) rc = 1;
  }
  vx::Runtime::get().drain();
  return rc;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: command_table_dump <out.json>\n");
    return 2;
  }
  try {
    return dump(argv[1]);
  } catch (const std::exception& e) {  // a failure the build step shows, not an abort
    std::fprintf(stderr, "command_table_dump: %s\n", e.what());
    return 1;
  }
}
