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
  enum class Kind { VX_ACTION_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;

  static ActionError session_required() { return {Kind::SessionRequired, {}}; }
  static ActionError database(std::string m) { return {Kind::DatabaseError, std::move(m)}; }
  static ActionError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static ActionError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static ActionError invalid_cursor(std::string m) { return {Kind::InvalidCursor, std::move(m)}; }
  static ActionError max_depth_exceeded() { return {Kind::MaxDepthExceeded, {}}; }
  static ActionError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string_view kind_name() const;
  bool operator==(const ActionError&) const = default;
};

Json serialize_action_error(const ActionError& e);
inline Json to_ipc(const ActionError& e) { return serialize_action_error(e); }
ActionError action_error_from_app_error(const AppError& e);
VX_ERROR_TRAITS(ActionError, action_error_from_app_error)

}  // namespace vx
