#pragma once
// The base error of the system: what the store, the seams and the command layer answer before a
// module turns it into its own error type, and the frame every module error is written in (each
// module's own type lives in src/<m>/errors.hpp).
//
// JSON form: {"kind":"<Variant>","message":<text>}.

#include <array>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/expected.hpp"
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

inline Json to_ipc(const AppError& e) { return app_error_to_ipc(e); }

// ---- the frame of a module error -----------------------------------------------------------
//
// A module error declares its kinds once, as a list macro, and derives both the enumeration and
// the names the wire carries from it:
//
//   #define VX_STORE_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(Internal)
//   struct StoreError {
//     enum class Kind { VX_STORE_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
//     ...
//   };
//   // errors.cpp
//   constexpr std::string_view kNames[] = {VX_STORE_ERROR_KINDS(VX_ERROR_KIND_NAME)};
#define VX_ERROR_KIND_ENUM(name) name,
#define VX_ERROR_KIND_NAME(name) #name,

// The name of `kind` in the table derived from the kind list ("Internal" past its end).
template <std::size_t N, class K>
std::string_view error_kind_name(const std::string_view (&names)[N], K kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < N ? names[i] : std::string_view("Internal");
}

// {"kind":<kind>} and {"kind":<kind>,"message":<message>}.
Json error_kind_only(std::string_view kind);
Json error_kind_message(std::string_view kind, Json message);

// The error type's name, its conversion from AppError and its Internal variant, specialised by
// each module error beside it.
template <class E>
struct ErrorTraits;

template <>
struct ErrorTraits<AppError> {
  static constexpr std::string_view name = "AppError";
  static AppError from_app(const AppError& a) { return a; }
  static AppError internal(std::string m) { return AppError::internal(std::move(m)); }
};

// The six AppError variants map onto a module's variants the same way in every module that has
// SessionRequired, DatabaseError, InvalidInput, NotFound and Internal kinds and a text message.
template <class E>
E module_error_from_app(const AppError& a) {
  switch (a.kind) {
    case AppError::Kind::Db: return E{E::Kind::DatabaseError, a.message};
    case AppError::Kind::Crypto: return E{E::Kind::Internal, "crypto: " + a.message};
    case AppError::Kind::NotFound: return E{E::Kind::NotFound, a.message};
    case AppError::Kind::PermissionDenied: return E{E::Kind::SessionRequired, {}};
    case AppError::Kind::InvalidInput: return E{E::Kind::InvalidInput, a.message};
    case AppError::Kind::Internal: return E{E::Kind::Internal, a.message};
  }
  return E{E::Kind::Internal, a.message};
}

#define VX_ERROR_TRAITS(E, FROM_APP)                                       \
  template <>                                                              \
  struct ErrorTraits<E> {                                                  \
    static constexpr std::string_view name = #E;                           \
    static E from_app(const AppError& a) { return FROM_APP(a); }           \
    static E internal(std::string m) { return E::internal(std::move(m)); } \
  };

// Convenience: convert an expected<T, AppError> into expected<T, E>.
template <class E, class T>
Expected<T, E> map_app_error(std::expected<T, AppError>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  return std::unexpected(ErrorTraits<E>::from_app(r.error()));
}

}  // namespace vx
