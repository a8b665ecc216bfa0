#pragma once
// The answer of one command as a test reads it, whether the command ran in-process or in a
// headless child.

#include <string>

#include "base/json.hpp"

namespace vx::test {

struct Reply {
  bool ok = false;
  Json value;       // the answered value, or the error's JSON form when !ok
  std::string raw;  // the answer as it came
};

}  // namespace vx::test
