#pragma once
// The error of the tasks module.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired, MaxDepthExceeded carry no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_ACTION_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(InvalidCursor) X(MaxDepthExceeded) X(Internal)
// clang-format on

struct ActionError {
  VX_ERROR_FRAME(ActionError, VX_ACTION_ERROR_KINDS);
  static ActionError invalid_cursor(std::string m) { return text(Kind::InvalidCursor, std::move(m)); }
  static ActionError max_depth_exceeded() { return plain(Kind::MaxDepthExceeded); }
};

VX_ERROR_TRAITS(ActionError)

}  // namespace vx
