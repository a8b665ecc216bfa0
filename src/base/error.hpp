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
#include <utility>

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
// A module error is its kind list and what is truly its own; the rest is declared here once:
//
//   // clang-format off: one X(...) list, laid out by hand
//   #define VX_STORE_ERROR_KINDS(X) X(SessionRequired) X(DatabaseError) X(InvalidInput) X(Internal)
//   // clang-format on
//   struct StoreError {
//     VX_ERROR_FRAME(StoreError, VX_STORE_ERROR_KINDS);
//   };
//   VX_ERROR_TRAITS(StoreError)
//   // errors.cpp: its wire form
//   Json to_ipc(const StoreError& e) { return error_frame_to_ipc(e); }
//
// Every kind list has SessionRequired, InvalidInput and Internal.
#define VX_ERROR_KIND_ENUM(name) name,
#define VX_ERROR_KIND_NAME(name) #name,

// The name of `kind` in the table derived from the kind list ("Internal" past its end).
template <std::size_t N, class K>
constexpr std::string_view error_kind_name(const std::string_view (&names)[N], K kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < N ? names[i] : std::string_view("Internal");
}

// The members every module error has, declared inside its struct (first, so that the struct
// stays an aggregate of {kind, message, its own members...}): the kind enumeration and the
// names the wire carries, both from the kind list; the kind and its text; the named
// constructors of the kinds the frame knows (database() and not_found() only for a list that
// has DatabaseError and NotFound); kind_name() and equality.
#define VX_ERROR_FRAME(E, KINDS)                                                             \
  enum class Kind { KINDS(VX_ERROR_KIND_ENUM) };                                             \
  static constexpr std::string_view kind_names[] = {KINDS(VX_ERROR_KIND_NAME)};              \
  Kind kind = Kind::Internal;                                                                \
  std::string message;                                                                       \
  static E text(Kind k, std::string m) {                                                     \
    E e;                                                                                     \
    e.kind = k;                                                                              \
    e.message = std::move(m);                                                                \
    return e;                                                                                \
  }                                                                                          \
  static E plain(Kind k) {                                                                   \
    E e;                                                                                     \
    e.kind = k;                                                                              \
    return e;                                                                                \
  }                                                                                          \
  static E session_required() { return plain(Kind::SessionRequired); }                       \
  static E invalid_input(std::string m) { return text(Kind::InvalidInput, std::move(m)); }   \
  static E internal(std::string m) { return text(Kind::Internal, std::move(m)); }            \
  template <class K = Kind>                                                                  \
  static E database(std::string m) {                                                         \
    return text(K::DatabaseError, std::move(m));                                             \
  }                                                                                          \
  template <class K = Kind>                                                                  \
  static E not_found(std::string m) {                                                        \
    return text(K::NotFound, std::move(m));                                                  \
  }                                                                                          \
  constexpr std::string_view kind_name() const { return error_kind_name(kind_names, kind); } \
  bool operator==(const E&) const = default

// {"kind":<kind>} and {"kind":<kind>,"message":<message>}.
Json error_kind_only(std::string_view kind);
Json error_kind_message(std::string_view kind, Json message);

// The wire form of a module error whose kinds all carry their text but SessionRequired, which
// carries nothing: {"kind":"<Variant>","message":<text>}, {"kind":"SessionRequired"}.
template <class E>
Json error_frame_to_ipc(const E& e) {
  if (e.kind == E::Kind::SessionRequired) return error_kind_only(e.kind_name());
  return error_kind_message(e.kind_name(), e.message);
}

// The error type's name (as the command table reports it) and its Internal variant, specialised
// by each error type a command may answer.
template <class E>
struct ErrorTraits;

// A module error's traits and its wire form (defined in the module's errors.cpp), declared
// after its struct.
#define VX_ERROR_TRAITS(E)                                                 \
  template <>                                                              \
  struct ErrorTraits<E> {                                                  \
    static constexpr std::string_view name = #E;                           \
    static E internal(std::string m) { return E::internal(std::move(m)); } \
  };                                                                       \
  Json to_ipc(const E& e);

template <>
struct ErrorTraits<AppError> {
  static constexpr std::string_view name = "AppError";
  static AppError internal(std::string m) { return AppError::internal(std::move(m)); }
};

// ---- from AppError into a module error -------------------------------------------------------
//
// from_app<E>(a) is the one conversion of an AppError into error type E. The six AppError kinds
// map onto a module error's kinds the same way in every module whose list has SessionRequired,
// DatabaseError, InvalidInput, NotFound and Internal; an error type that maps otherwise
// specialises from_app<E> beside its type.
template <class E>
E from_app(const AppError& a) {
  switch (a.kind) {
    case AppError::Kind::Db: return E::text(E::Kind::DatabaseError, a.message);
    case AppError::Kind::Crypto: return E::text(E::Kind::Internal, "crypto: " + a.message);
    case AppError::Kind::NotFound: return E::text(E::Kind::NotFound, a.message);
    case AppError::Kind::PermissionDenied: return E::plain(E::Kind::SessionRequired);
    case AppError::Kind::InvalidInput: return E::text(E::Kind::InvalidInput, a.message);
    case AppError::Kind::Internal: return E::text(E::Kind::Internal, a.message);
  }
  return E::text(E::Kind::Internal, a.message);
}

template <>
inline AppError from_app<AppError>(const AppError& a) {
  return a;
}

// The same conversion on a result: from_app<E>(conn.execute(...)) is an Expected<T, E>.
template <class E, class T>
Expected<T, E> from_app(std::expected<T, AppError>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  return std::unexpected(from_app<E>(r.error()));
}

}  // namespace vx
