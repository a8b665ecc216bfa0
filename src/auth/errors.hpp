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
  VX_ERROR_FRAME(AuthError, VX_AUTH_ERROR_KINDS);
  std::uint64_t got = 0;       // SaltCorrupted
  std::uint64_t expected = 0;  // SaltCorrupted
  std::uint32_t number = 0;    // UnsupportedFormatVersion, UnknownArgon2Version

  static AuthError salt_corrupted(std::uint64_t got, std::uint64_t expected) {
    AuthError e = plain(Kind::SaltCorrupted);
    e.got = got;
    e.expected = expected;
    return e;
  }
  static AuthError unsupported_format_version(std::uint32_t v) {
    AuthError e = plain(Kind::UnsupportedFormatVersion);
    e.number = v;
    return e;
  }
  static AuthError unknown_argon2_version(std::uint32_t v) {
    AuthError e = plain(Kind::UnknownArgon2Version);
    e.number = v;
    return e;
  }
  static AuthError io(std::string m) { return text(Kind::Io, std::move(m)); }
  // Its database kind is Database, not the frame's DatabaseError.
  static AuthError database(std::string m) { return text(Kind::Database, std::move(m)); }

  std::string display() const;
};

AppError app_error_from_auth_error(const AuthError& e);

VX_ERROR_TRAITS(AuthError)

}  // namespace vx
