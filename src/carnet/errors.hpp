#pragma once
// The error of the contacts module.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_CARNET_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(Server) X(Internal)
// clang-format on

struct CarnetError {
  VX_ERROR_FRAME(CarnetError, VX_CARNET_ERROR_KINDS);
  static CarnetError server(std::string m) { return text(Kind::Server, std::move(m)); }
};

VX_ERROR_TRAITS(CarnetError)

}  // namespace vx
