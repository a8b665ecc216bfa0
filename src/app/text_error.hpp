#pragma once
// The failure of a shell command that answers with a bare JSON string (the message alone) rather
// than an error object.

#include <string>

#include "base/json.hpp"

namespace vx {

struct ShellTextError {
  std::string message;
};

inline Json to_ipc(const ShellTextError& e) { return Json(e.message); }

}  // namespace vx
