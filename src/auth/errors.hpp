#pragma once
// The error of the store and accounts module (keys, sessions, envelopes, backups), its French
// display texts and its JSON form: {"kind":"<Variant>","message":<payload>}, where the kinds
// that carry nothing have no "message", SaltCorrupted carries {"expected","got"} and the version
// kinds their number.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"

namespace vx {

// clang-format off: one X(...) list, laid out by hand
#define VX_AUTH_ERROR_KINDS(X)                                                                      \
  X(Derivation) X(InvalidParams) X(Io) X(SaltCorrupted) X(ParamsJsonInvalid)                       \
  X(UnsupportedFormatVersion) X(UnknownArgon2Version) X(UnknownAlgorithm) X(Rng) X(SessionRequired) \
  X(InvalidCredentials) X(EmailAlreadyExists) X(UserNotFound) X(AlreadyInitialized) X(InvalidInput) \
  X(Database) X(Internal) X(EnvelopeAuthFailed) X(EnvelopeCrypto) X(InvalidRecoveryPhrase)          \
  X(EnvelopesFileInvalid)
// clang-format on

struct AuthError {
  enum class Kind { VX_AUTH_ERROR_KINDS(VX_ERROR_KIND_ENUM) };
  Kind kind = Kind::Internal;
  std::string message;        // text payloads
  std::uint64_t got = 0;      // SaltCorrupted
  std::uint64_t expected = 0; // SaltCorrupted
  std::uint32_t number = 0;   // UnsupportedFormatVersion, UnknownArgon2Version

  static AuthError text(Kind k, std::string m) {
    AuthError e;
    e.kind = k;
    e.message = std::move(m);
    return e;
  }
  static AuthError plain(Kind k) {
    AuthError e;
    e.kind = k;
    return e;
  }
  static AuthError salt_corrupted(std::uint64_t got, std::uint64_t expected) {
    AuthError e;
    e.kind = Kind::SaltCorrupted;
    e.got = got;
    e.expected = expected;
    return e;
  }
  static AuthError unsupported_format_version(std::uint32_t v) {
    AuthError e;
    e.kind = Kind::UnsupportedFormatVersion;
    e.number = v;
    return e;
  }
  static AuthError unknown_argon2_version(std::uint32_t v) {
    AuthError e;
    e.kind = Kind::UnknownArgon2Version;
    e.number = v;
    return e;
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

Json serialize_auth_error(const AuthError& e);
inline Json to_ipc(const AuthError& e) { return serialize_auth_error(e); }

template <>
struct ErrorTraits<AuthError> {
  static constexpr std::string_view name = "AuthError";
  static AuthError internal(std::string m) { return AuthError::internal(std::move(m)); }
};

}  // namespace vx
