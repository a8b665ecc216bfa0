#pragma once
// The base error of the system: what the store, the seams and the command layer answer before a
// module turns it into its own error type (ipc/errors.hpp holds the module errors and the
// conversions).
//
// JSON form: {"kind":"<Variant>","message":<text>}.

#include <string>
#include <string_view>

#include "base/json.hpp"

namespace vx {

struct AppError {
  enum class Kind { Db, Crypto, NotFound, PermissionDenied, InvalidInput, Internal };
  Kind kind = Kind::Internal;
  std::string message;

  static AppError db(std::string m) { return {Kind::Db, std::move(m)}; }
  static AppError crypto(std::string m) { return {Kind::Crypto, std::move(m)}; }
  static AppError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static AppError permission_denied(std::string m) { return {Kind::PermissionDenied, std::move(m)}; }
  static AppError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static AppError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string_view kind_name() const;
  std::string display() const;  // "Database error: {}", ...
  bool operator==(const AppError&) const = default;
};

Json app_error_to_ipc(const AppError& e);
AppError app_error_from_io(std::string_view os_message);
AppError app_error_from_json(std::string_view json_message);
AppError app_error_from_join_error(std::string_view description);  // "task join error: " + description

}  // namespace vx
