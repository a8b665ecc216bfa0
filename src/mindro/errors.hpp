#pragma once
// The error of the assistant module.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_MINDRO_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(LevelNotAvailable) X(ProviderUnavailable) X(ApiKeyMissing) X(Keyring) X(CloudProvider) X(Internal)
// clang-format on

struct MindroError {
  VX_ERROR_FRAME(MindroError, VX_MINDRO_ERROR_KINDS);
};

VX_ERROR_TRAITS(MindroError)

}  // namespace vx
