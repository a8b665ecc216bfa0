#pragma once
// The failure of a shell command that answers with a bare JSON string (the message alone) rather
// than an error object.

#include <string>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

struct ShellTextError {
  std::string message;
};

inline Json to_ipc(const ShellTextError& e) { return Json(e.message); }

template <>
struct ErrorTraits<ShellTextError> {
  static constexpr std::string_view name = "ShellTextError";
  static ShellTextError internal(std::string m) { return {std::move(m)}; }
};

template <>
inline ShellTextError from_app<ShellTextError>(const AppError& a) {
  return {a.message};
}

}  // namespace vx
