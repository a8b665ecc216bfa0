// Writes the executable's command table as JSON, each command with its named arguments in decoding
// order (states and handles left out) and the shape of the value it answers:
//
//   {"<command>": {"args": [{"key": "<key>", "sort": "arg" | "opt", "shape": <shape>}, ...],
//                  "result": <shape>}, ...}
//
// with the shapes of base/type_shape.hpp. The interface's command declarations are generated from
// it (scripts/gen-contracts), and its tests compare them with it.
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
      vx::Json args = vx::Json::array();
      for (const auto& p : e->params) {
        if (p.sort != vx::ParamInfo::Sort::Arg && p.sort != vx::ParamInfo::Sort::Opt) continue;
        args.push_back(
            {{"key", p.key}, {"sort", p.sort == vx::ParamInfo::Sort::Arg ? "arg" : "opt"}, {"shape", p.shape()}});
      }
      out[e->name] = {{"args", std::move(args)}, {"result", e->result()}};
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
