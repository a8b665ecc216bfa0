#pragma once
// The error of the mail module.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_POSTEL_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(NotFound) X(Keyring) X(Imap) X(Smtp) X(Internal)
// clang-format on

struct PostelError {
  enum class Kind { VX_POSTEL_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;

  static PostelError session_required() { return {Kind::SessionRequired, {}}; }
  static PostelError database(std::string m) { return {Kind::DatabaseError, std::move(m)}; }
  static PostelError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static PostelError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static PostelError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string_view kind_name() const;
  bool operator==(const PostelError&) const = default;
};

Json serialize_postel_error(const PostelError& e);
inline Json to_ipc(const PostelError& e) { return serialize_postel_error(e); }
PostelError postel_error_from_app_error(const AppError& e);
VX_ERROR_TRAITS(PostelError, postel_error_from_app_error)

}  // namespace vx
