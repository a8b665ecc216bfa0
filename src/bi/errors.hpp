#pragma once
// The error of the dashboards module.
//
// JSON form: {"kind":"<Variant>","message":<text>}; SessionRequired carries no "message".

#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_BI_ERROR_KINDS(X) X(SessionRequired) X(InvalidInput) X(NotFound) X(PathNotAllowed) X(Query) X(Timeout) X(DatabaseError) X(Internal)
// clang-format on

struct BiError {
  enum class Kind { VX_BI_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;

  static BiError session_required() { return {Kind::SessionRequired, {}}; }
  static BiError database(std::string m) { return {Kind::DatabaseError, std::move(m)}; }
  static BiError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static BiError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static BiError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string_view kind_name() const;
  bool operator==(const BiError&) const = default;
};

Json serialize_bi_error(const BiError& e);
inline Json to_ipc(const BiError& e) { return serialize_bi_error(e); }
BiError bi_error_from_app_error(const AppError& e);
VX_ERROR_TRAITS(BiError, bi_error_from_app_error)

}  // namespace vx

namespace vx::bi {
inline BiError bi_query_error(std::string m) { return {BiError::Kind::Query, std::move(m)}; }
inline BiError bi_timeout_error(std::string m) { return {BiError::Kind::Timeout, std::move(m)}; }
inline BiError bi_path_error(std::string m) { return {BiError::Kind::PathNotAllowed, std::move(m)}; }
}  // namespace vx::bi
