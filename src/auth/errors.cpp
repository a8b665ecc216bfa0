/*
 * Translates an AuthError into the forms its callers need: a display text, a JSON value, and the
 * broader AppError. The three functions each switch on the kind and read just the fields that kind
 * fills, so a new kind has to be considered in all of them. app_error_from_auth_error builds its
 * text through display().
 */
#include "auth/errors.hpp"

#include <fmt/format.h>

namespace vx {
std::string AuthError::display() const {
  // With no default label, the compiler can warn about a kind left out. The return after the
  // switch covers a value outside the enumeration.
  switch (kind) {
    case Kind::Derivation: return "Argon2 derivation failed: " + message;
    case Kind::InvalidParams: return "Invalid Argon2 parameters: " + message;
    case Kind::Io: return "I/O error: " + message;
    // salt_corrupted(8, 16) reads "taille 8 bytes, attendu 16": the size found comes first.
    case Kind::SaltCorrupted: return fmt::format("Salt corrompu : taille {} bytes, attendu {}", got, expected);
    case Kind::ParamsJsonInvalid: return "Params JSON malformé: " + message;
    case Kind::UnsupportedFormatVersion:
      return fmt::format("Version de format de fichier params non supportée: {} (attendu 1)", number);
    case Kind::UnknownArgon2Version: return fmt::format("Version Argon2 inconnue: {} (supportées: 19)", number);
    case Kind::UnknownAlgorithm: return fmt::format("Algorithme inconnu: {} (attendu 'Argon2id')", message);
    case Kind::Rng: return "RNG error: " + message;
    case Kind::SessionRequired: return "Session requise \u2014 utilisateur non authentifié";
    case Kind::InvalidCredentials: return "Identifiants invalides";
    case Kind::EmailAlreadyExists: return "Email déjà utilisé";
    case Kind::UserNotFound: return "Utilisateur introuvable";
    case Kind::AlreadyInitialized: return "Application déjà initialisée \u2014 utilisez login";
    case Kind::InvalidInput: return "Entrée invalide : " + message;
    case Kind::Database: return "Erreur DB : " + message;
    case Kind::Internal: return "Erreur interne : " + message;
    case Kind::EnvelopeAuthFailed: return "Enveloppe : authentification échouée";
    case Kind::EnvelopeCrypto: return "Enveloppe : erreur crypto : " + message;
    case Kind::InvalidRecoveryPhrase: return "Phrase de recovery invalide";
    case Kind::EnvelopesFileInvalid: return "Fichier d'enveloppes invalide : " + message;
  }
  return "Erreur interne : " + message;
}

// The payload is the raw field, without the prefix display() adds, so a client can word its own
// text.
Json to_ipc(const AuthError& e) {
  using K = AuthError::Kind;
  switch (e.kind) {
    case K::SessionRequired:
    case K::InvalidCredentials:
    case K::EmailAlreadyExists:
    case K::UserNotFound:
    case K::AlreadyInitialized:
    case K::EnvelopeAuthFailed:
    case K::InvalidRecoveryPhrase: return error_kind_only(e.kind_name());
    // The payload is an object here: salt_corrupted(8, 16) gives {"expected":16,"got":8} under
    // "message".
    case K::SaltCorrupted: {
      Json m = Json::object();
      m["expected"] = e.expected;
      m["got"] = e.got;
      return error_kind_message(e.kind_name(), std::move(m));
    }
    // Sent as a JSON number, not as text.
    case K::UnsupportedFormatVersion:
    case K::UnknownArgon2Version: return error_kind_message(e.kind_name(), e.number);
    default: return error_kind_message(e.kind_name(), e.message);
  }
}

// Several kinds fold into one AppError kind, so the original kind cannot be recovered from the
// result; its details survive only inside the display text.
AppError app_error_from_auth_error(const AuthError& e) {
  using K = AuthError::Kind;
  AppError::Kind k = AppError::Kind::InvalidInput;
  switch (e.kind) {
    case K::Derivation:
    case K::InvalidParams:
    case K::Rng:
    case K::EnvelopeAuthFailed:
    case K::EnvelopeCrypto: k = AppError::Kind::Crypto; break;
    case K::Io:
    case K::Internal: k = AppError::Kind::Internal; break;
    case K::SessionRequired: k = AppError::Kind::PermissionDenied; break;
    case K::UserNotFound: k = AppError::Kind::NotFound; break;
    case K::Database: k = AppError::Kind::Db; break;
    // Takes in what remains, including InvalidCredentials, SaltCorrupted and the version kinds. A
    // kind added later lands here silently unless it gets a case.
    default: k = AppError::Kind::InvalidInput; break;
  }
  return AppError{k, e.display()};
}

}  // namespace vx
