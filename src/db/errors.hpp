#pragma once
// The error of the data modules that share the store kit's plain kinds (documents, the story bible, notes,
// spreadsheets, calendar, decks).
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_STORE_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(Internal)
// clang-format on

struct StoreError {
  VX_ERROR_FRAME(StoreError, VX_STORE_ERROR_KINDS);
};

VX_ERROR_TRAITS(StoreError)

}  // namespace vx
