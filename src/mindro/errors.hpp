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
  enum class Kind { VX_MINDRO_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;

  static MindroError session_required() { return {Kind::SessionRequired, {}}; }
  static MindroError database(std::string m) { return {Kind::DatabaseError, std::move(m)}; }
  static MindroError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static MindroError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static MindroError internal(std::string m) { return {Kind::Internal, std::move(m)}; }

  std::string_view kind_name() const;
  bool operator==(const MindroError&) const = default;
};

Json serialize_mindro_error(const MindroError& e);
inline Json to_ipc(const MindroError& e) { return serialize_mindro_error(e); }
MindroError mindro_error_from_app_error(const AppError& e);
VX_ERROR_TRAITS(MindroError, mindro_error_from_app_error)

}  // namespace vx
