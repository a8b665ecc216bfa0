#pragma once
// The error of the files module.
//
// JSON form: {"kind":"<Variant>","message":<payload>}: SessionRequired carries nothing,
// DescendantsLimitExceeded the count, every other kind a text.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_FILRA_ERROR_KINDS(X)                                                                  \
  X(SessionRequired) X(PathNotAllowed) X(IoError) X(DatabaseError) X(InvalidInput) X(Internal) \
  X(DescendantsLimitExceeded) X(NameInvalid) X(AlreadyExists) X(PathNotFound) X(TrashFailed)   \
  X(PermissionDenied) X(Cancelled) X(Timeout)
// clang-format on

struct FilraError {
  VX_ERROR_FRAME(FilraError, VX_FILRA_ERROR_KINDS);
  std::int64_t count = 0;  // DescendantsLimitExceeded only

  static FilraError descendants_limit_exceeded(std::int64_t n) {
    FilraError e = plain(Kind::DescendantsLimitExceeded);
    e.count = n;
    return e;
  }
};

VX_ERROR_TRAITS(FilraError)

// A missing path (NotFound) is PathNotAllowed here: the files module never says whether a path
// outside the granted folders exists.
template <>
FilraError from_app<FilraError>(const AppError& a);

}  // namespace vx
