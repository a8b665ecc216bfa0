#pragma once
// The module error types that reach the interface, their display texts, JSON forms and conversions.
// The base error, AppError, lives in the ground room (base/error.hpp).
//
// JSON form: {"kind":"<Variant>","message":<payload>}; a variant that carries nothing has no
// "message" member. Members are written in alphabetical key order.

#include <cstdint>
#include <expected>
#include <type_traits>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// ---- module errors with a text payload (or none) -------------------------------------------

struct StoreError {
  enum class Kind { SessionRequired, DatabaseError, InvalidInput, NotFound, Internal };
  Kind kind = Kind::Internal;
  std::string message;

  static StoreError session_required() { return {Kind::SessionRequired, {}}; }
  static StoreError database(std::string m) { return {Kind::DatabaseError, std::move(m)}; }
  static StoreError invalid_input(std::string m) { return {Kind::InvalidInput, std::move(m)}; }
  static StoreError not_found(std::string m) { return {Kind::NotFound, std::move(m)}; }
  static StoreError internal(std::string m) { return {Kind::Internal, std::move(m)}; }
  std::string_view kind_name() const;
  bool operator==(const StoreError&) const = default;
};

struct ActionError {
  enum class Kind { SessionRequired, DatabaseError, InvalidInput, NotFound, InvalidCursor, MaxDepthExceeded, Internal };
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

struct MindroError {
  enum class Kind {
    SessionRequired, DatabaseError, InvalidInput, NotFound, LevelNotAvailable, ProviderUnavailable,
    ApiKeyMissing, Keyring, CloudProvider, Internal
  };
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

struct FilraError {
  enum class Kind {
    SessionRequired, PathNotAllowed, IoError, DatabaseError, InvalidInput, Internal,
    DescendantsLimitExceeded, NameInvalid, AlreadyExists, PathNotFound, TrashFailed, PermissionDenied
  };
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

struct BiError {
  enum class Kind { SessionRequired, InvalidInput, NotFound, PathNotAllowed, Query, Timeout, DatabaseError, Internal };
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

struct PostelError {
  enum class Kind { SessionRequired, DatabaseError, InvalidInput, NotFound, Keyring, Imap, Smtp, Internal };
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

// ---- AuthError -----------------------------------------------------------------------------

struct AuthError {
  enum class Kind {
    Derivation, InvalidParams, Io, SaltCorrupted, ParamsJsonInvalid, UnsupportedFormatVersion,
    UnknownArgon2Version, UnknownAlgorithm, Rng, SessionRequired, InvalidCredentials, EmailAlreadyExists,
    UserNotFound, AlreadyInitialized, InvalidInput, Database, Internal, EnvelopeAuthFailed, EnvelopeCrypto,
    InvalidRecoveryPhrase, EnvelopesFileInvalid
  };
  Kind kind = Kind::Internal;
  std::string message;        // text payloads
  std::uint64_t got = 0;      // SaltCorrupted
  std::uint64_t expected = 0; // SaltCorrupted
  std::uint32_t number = 0;   // UnsupportedFormatVersion, UnknownArgon2Version

  static AuthError text(Kind k, std::string m) { AuthError e; e.kind = k; e.message = std::move(m); return e; }
  static AuthError plain(Kind k) { AuthError e; e.kind = k; return e; }
  static AuthError salt_corrupted(std::uint64_t got, std::uint64_t expected) {
    AuthError e; e.kind = Kind::SaltCorrupted; e.got = got; e.expected = expected; return e;
  }
  static AuthError unsupported_format_version(std::uint32_t v) {
    AuthError e; e.kind = Kind::UnsupportedFormatVersion; e.number = v; return e;
  }
  static AuthError unknown_argon2_version(std::uint32_t v) {
    AuthError e; e.kind = Kind::UnknownArgon2Version; e.number = v; return e;
  }
  static AuthError internal(std::string m) { return text(Kind::Internal, std::move(m)); }
  static AuthError io(std::string m) { return text(Kind::Io, std::move(m)); }
  static AuthError database(std::string m) { return text(Kind::Database, std::move(m)); }
  static AuthError invalid_input(std::string m) { return text(Kind::InvalidInput, std::move(m)); }
  static AuthError session_required() { return plain(Kind::SessionRequired); }

  std::string_view kind_name() const;
  std::string display() const;
  bool operator==(const AuthError&) const = default;
};

AppError app_error_from_auth_error(const AuthError& e);

// ---- JSON forms ----------------------------------------------------------------------------

Json serialize_store_error(const StoreError& e);
Json serialize_action_error(const ActionError& e);
Json serialize_auth_error(const AuthError& e);
Json serialize_mindro_error(const MindroError& e);
Json serialize_filra_error(const FilraError& e);
Json serialize_bi_error(const BiError& e);
Json serialize_postel_error(const PostelError& e);

inline Json to_ipc(const AppError& e) { return app_error_to_ipc(e); }
inline Json to_ipc(const StoreError& e) { return serialize_store_error(e); }
inline Json to_ipc(const ActionError& e) { return serialize_action_error(e); }
inline Json to_ipc(const AuthError& e) { return serialize_auth_error(e); }
inline Json to_ipc(const MindroError& e) { return serialize_mindro_error(e); }
inline Json to_ipc(const FilraError& e) { return serialize_filra_error(e); }
inline Json to_ipc(const BiError& e) { return serialize_bi_error(e); }
inline Json to_ipc(const PostelError& e) { return serialize_postel_error(e); }

// ---- conversions out of AppError ------------------------------------------------------------

StoreError store_error_from_app_error(const AppError& e);
ActionError action_error_from_app_error(const AppError& e);
MindroError mindro_error_from_app_error(const AppError& e);
FilraError filra_error_from_app_error(const AppError& e);
BiError bi_error_from_app_error(const AppError& e);
PostelError postel_error_from_app_error(const AppError& e);

// Generic access used by the command layer: conversion from AppError and the Internal variant.
template <class E>
struct ErrorTraits;

#define VX_ERROR_TRAITS(E, FROM_APP)                                               \
  template <>                                                                      \
  struct ErrorTraits<E> {                                                          \
    static E from_app(const AppError& a) { return FROM_APP(a); }                   \
    static E internal(std::string m) { return E::internal(std::move(m)); }         \
  };
VX_ERROR_TRAITS(StoreError, store_error_from_app_error)
VX_ERROR_TRAITS(ActionError, action_error_from_app_error)
VX_ERROR_TRAITS(MindroError, mindro_error_from_app_error)
VX_ERROR_TRAITS(FilraError, filra_error_from_app_error)
VX_ERROR_TRAITS(BiError, bi_error_from_app_error)
VX_ERROR_TRAITS(PostelError, postel_error_from_app_error)
#undef VX_ERROR_TRAITS
template <>
struct ErrorTraits<AppError> {
  static AppError from_app(const AppError& a) { return a; }
  static AppError internal(std::string m) { return AppError::internal(std::move(m)); }
};
template <>
struct ErrorTraits<AuthError> {
  static AuthError internal(std::string m) { return AuthError::internal(std::move(m)); }
};

// Convenience: convert an expected<T, AppError> into expected<T, E>.
template <class E, class T>
std::expected<T, E> map_app_error(std::expected<T, AppError>&& r) {
  if (r) {
    if constexpr (std::is_void_v<T>) return {};
    else return std::move(*r);
  }
  return std::unexpected(ErrorTraits<E>::from_app(r.error()));
}

}  // namespace vx
