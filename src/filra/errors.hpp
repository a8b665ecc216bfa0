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
  X(PermissionDenied)
// clang-format on

struct FilraError {
  enum class Kind { VX_FILRA_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;
  std::int64_t count = 0;  // DescendantsLimitExceeded only
  static FilraError session_required() { return {Kind::SessionRequired, {}, 0}; }
  static FilraError database(std::string m) { return {Kind::DatabaseError, std::move(m), 0}; }
  static FilraError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m), 0}; }
  static FilraError internal(std::string m) { return {Kind::Internal, std::move(m), 0}; }
  static FilraError descendants_limit_exceeded(std::int64_t n) { return {Kind::DescendantsLimitExceeded, {}, n}; }
  std::string_view kind_name() const;
  bool operator==(const FilraError&) const = default;
};

Json serialize_filra_error(const FilraError& e);
inline Json to_ipc(const FilraError& e) { return serialize_filra_error(e); }
// A missing path (NotFound) is PathNotAllowed here: the files module never says whether a path
// outside the granted folders exists.
FilraError filra_error_from_app_error(const AppError& e);
VX_ERROR_TRAITS(FilraError, filra_error_from_app_error)

}  // namespace vx
