/*
 * Turns the modules' error values into the JSON objects a caller receives, and converts errors
 * between the shared AppError and the module types. Each kind is turned into its wire name through
 * a table indexed by the enumerator's value, and the serializers wrap that name in an object with
 * a "kind" member and, where the kind carries something, a "message" member. An AuthError can also
 * be written out as a full sentence, which becomes its message when it is converted to an
 * AppError. Apart from the name tables, which are constants, the functions share no state and need
 * no order of calls.
 */
#include "ipc/errors.hpp"

#include <array>

#include <fmt/format.h>

namespace vx {
namespace {

// Looks the name up by the enumerator's numeric value, so each table must list its names in the
// order of its enum: a kind inserted in the middle of an enum without the same insertion here
// shifts the names after it. With kStoreNames, value 2 gives "InvalidInput", while value 5 is past
// the end and gives "Internal". A negative value becomes a huge index in the cast and ends up as
// "Internal" too.
template <std::size_t N>
std::string_view name_of(const std::array<std::string_view, N>& names, auto kind) {
  auto i = static_cast<std::size_t>(kind);
  return i < N ? names[i] : std::string_view("Internal");
}

Json kind_only(std::string_view kind) {
  Json j = Json::object();
  j["kind"] = std::string(kind);
  return j;
}

// `message` is a Json rather than a string because some kinds send a number or an object under
// that key.
Json kind_message(std::string_view kind, Json message) {
  Json j = Json::object();
  j["kind"] = std::string(kind);
  j["message"] = std::move(message);
  return j;
}

// The array sizes are written out: one name too many does not compile, but one too few leaves an
// empty name at the end, which name_of would return as it is.
constexpr std::array<std::string_view, 5> kStoreNames = {"SessionRequired", "DatabaseError", "InvalidInput", "NotFound", "Internal"};
constexpr std::array<std::string_view, 7> kActionNames = {"SessionRequired", "DatabaseError", "InvalidInput", "NotFound", "InvalidCursor", "MaxDepthExceeded", "Internal"};
constexpr std::array<std::string_view, 10> kMindroNames = {"SessionRequired", "DatabaseError", "InvalidInput", "NotFound", "LevelNotAvailable", "ProviderUnavailable", "ApiKeyMissing", "Keyring", "CloudProvider", "Internal"};
// "Internal" sits in the middle here, at index 5, so new names cannot simply be placed before it
// as if it closed the list.
constexpr std::array<std::string_view, 12> kFilraNames = {"SessionRequired", "PathNotAllowed", "IoError", "DatabaseError", "InvalidInput", "Internal", "DescendantsLimitExceeded", "NameInvalid", "AlreadyExists", "PathNotFound", "TrashFailed", "PermissionDenied"};
constexpr std::array<std::string_view, 8> kBiNames = {"SessionRequired", "InvalidInput", "NotFound", "PathNotAllowed", "Query", "Timeout", "DatabaseError", "Internal"};
constexpr std::array<std::string_view, 8> kPostelNames = {"SessionRequired", "DatabaseError", "InvalidInput", "NotFound", "Keyring", "Imap", "Smtp", "Internal"};
constexpr std::array<std::string_view, 21> kAuthNames = {
    "Derivation", "InvalidParams", "Io", "SaltCorrupted", "ParamsJsonInvalid", "UnsupportedFormatVersion",
    "UnknownArgon2Version", "UnknownAlgorithm", "Rng", "SessionRequired", "InvalidCredentials", "EmailAlreadyExists",
    "UserNotFound", "AlreadyInitialized", "InvalidInput", "Database", "Internal", "EnvelopeAuthFailed",
    "EnvelopeCrypto", "InvalidRecoveryPhrase", "EnvelopesFileInvalid"};

// Shared shape of the module errors whose first variant is SessionRequired (carries nothing) and
// whose other variants carry a text, but for the exceptions named by `carries_nothing`.
template <class E>
Json text_error_to_ipc(const E& e, bool carries_nothing) {
  // The "message" key is then absent, not empty, and any text the error holds is dropped.
  if (carries_nothing) return kind_only(e.kind_name());
  return kind_message(e.kind_name(), e.message);
}

}  // namespace

std::string_view StoreError::kind_name() const { return name_of(kStoreNames, kind); }
std::string_view ActionError::kind_name() const { return name_of(kActionNames, kind); }
std::string_view MindroError::kind_name() const { return name_of(kMindroNames, kind); }
std::string_view FilraError::kind_name() const { return name_of(kFilraNames, kind); }
std::string_view BiError::kind_name() const { return name_of(kBiNames, kind); }
std::string_view PostelError::kind_name() const { return name_of(kPostelNames, kind); }
std::string_view AuthError::kind_name() const { return name_of(kAuthNames, kind); }

// Only the fields that belong to the kind are read: `got` and `expected` for SaltCorrupted,
// `number` for the two version kinds, `message` for the others that carry a detail. A salt with
// got 8 and expected 16 reads "Salt corrompu : taille 8 bytes, attendu 16".
std::string AuthError::display() const {
  switch (kind) {
    case Kind::Derivation: return "Argon2 derivation failed: " + message;
    case Kind::InvalidParams: return "Invalid Argon2 parameters: " + message;
    case Kind::Io: return "I/O error: " + message;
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
  // Reached only when `kind` holds a value that is none of the cases above.
  return "Erreur interne : " + message;
}

Json serialize_store_error(const StoreError& e) {
  return text_error_to_ipc(e, e.kind == StoreError::Kind::SessionRequired);
}
Json serialize_action_error(const ActionError& e) {
  // MaxDepthExceeded carries no text either, so it is sent as its kind alone, like
  // SessionRequired.
  return text_error_to_ipc(e, e.kind == ActionError::Kind::SessionRequired || e.kind == ActionError::Kind::MaxDepthExceeded);
}
Json serialize_mindro_error(const MindroError& e) {
  return text_error_to_ipc(e, e.kind == MindroError::Kind::SessionRequired);
}
Json serialize_bi_error(const BiError& e) { return text_error_to_ipc(e, e.kind == BiError::Kind::SessionRequired); }
Json serialize_postel_error(const PostelError& e) {
  return text_error_to_ipc(e, e.kind == PostelError::Kind::SessionRequired);
}
Json serialize_filra_error(const FilraError& e) {
  if (e.kind == FilraError::Kind::SessionRequired) return kind_only(e.kind_name());
  // The message is the count itself, as a JSON number, not a text.
  if (e.kind == FilraError::Kind::DescendantsLimitExceeded) return kind_message(e.kind_name(), e.count);
  return kind_message(e.kind_name(), e.message);
}

// Sends the raw fields, not the sentence of display(): an Io error with message "x" gives
// {"kind":"Io","message":"x"}, where display() gives "I/O error: x".
Json serialize_auth_error(const AuthError& e) {
  using K = AuthError::Kind;
  switch (e.kind) {
    case K::SessionRequired:
    case K::InvalidCredentials:
    case K::EmailAlreadyExists:
    case K::UserNotFound:
    case K::AlreadyInitialized:
    case K::EnvelopeAuthFailed:
    case K::InvalidRecoveryPhrase:
      return kind_only(e.kind_name());
    case K::SaltCorrupted: {
      Json m = Json::object();
      m["expected"] = e.expected;
      m["got"] = e.got;
      return kind_message(e.kind_name(), std::move(m));
    }
    case K::UnsupportedFormatVersion:
    case K::UnknownArgon2Version:
      return kind_message(e.kind_name(), e.number);
    // A new kind lands here and is sent with its `message`; one that carries nothing, or a number,
    // needs a case of its own above.
    default:
      return kind_message(e.kind_name(), e.message);
  }
}

// Many kinds fold into few, so the exact kind is lost and only the display() text still tells them
// apart. EnvelopeAuthFailed becomes Crypto, whereas InvalidRecoveryPhrase and InvalidCredentials
// fall to the default, InvalidInput.
AppError app_error_from_auth_error(const AuthError& e) {
  using K = AuthError::Kind;
  AppError::Kind k = AppError::Kind::InvalidInput;
  switch (e.kind) {
    case K::Derivation:
    case K::InvalidParams:
    case K::Rng:
    case K::EnvelopeAuthFailed:
    case K::EnvelopeCrypto:
      k = AppError::Kind::Crypto;
      break;
    case K::Io:
    case K::Internal:
      k = AppError::Kind::Internal;
      break;
    case K::SessionRequired: k = AppError::Kind::PermissionDenied; break;
    case K::UserNotFound: k = AppError::Kind::NotFound; break;
    case K::Database: k = AppError::Kind::Db; break;
    default: k = AppError::Kind::InvalidInput; break;
  }
  return AppError{k, e.display()};
}

namespace {
// The six AppError variants map onto the module variants the same way in every module.
template <class E>
E convert_from_app(const AppError& a) {
  switch (a.kind) {
    case AppError::Kind::Db: return E{E::Kind::DatabaseError, a.message};
    case AppError::Kind::Crypto: return E{E::Kind::Internal, "crypto: " + a.message};
    case AppError::Kind::NotFound: return E{E::Kind::NotFound, a.message};
    // The text is dropped, as SessionRequired is serialized without one.
    case AppError::Kind::PermissionDenied: return E{E::Kind::SessionRequired, {}};
    case AppError::Kind::InvalidInput: return E{E::Kind::InvalidInput, a.message};
    case AppError::Kind::Internal: return E{E::Kind::Internal, a.message};
  }
  return E{E::Kind::Internal, a.message};
}
}  // namespace

StoreError store_error_from_app_error(const AppError& e) { return convert_from_app<StoreError>(e); }
ActionError action_error_from_app_error(const AppError& e) { return convert_from_app<ActionError>(e); }
MindroError mindro_error_from_app_error(const AppError& e) { return convert_from_app<MindroError>(e); }
BiError bi_error_from_app_error(const AppError& e) { return convert_from_app<BiError>(e); }
PostelError postel_error_from_app_error(const AppError& e) { return convert_from_app<PostelError>(e); }

// Written out apart from convert_from_app because NotFound goes to PathNotAllowed here: this
// module's names include no plain "NotFound". The text is kept, so a missing item reaches the
// caller as "PathNotAllowed" with the original message.
FilraError filra_error_from_app_error(const AppError& a) {
  switch (a.kind) {
    case AppError::Kind::Db: return {FilraError::Kind::DatabaseError, a.message, 0};
    case AppError::Kind::Crypto: return {FilraError::Kind::Internal, "crypto: " + a.message, 0};
    case AppError::Kind::NotFound: return {FilraError::Kind::PathNotAllowed, a.message, 0};
    case AppError::Kind::PermissionDenied: return {FilraError::Kind::SessionRequired, {}, 0};
    case AppError::Kind::InvalidInput: return {FilraError::Kind::InvalidInput, a.message, 0};
    case AppError::Kind::Internal: return {FilraError::Kind::Internal, a.message, 0};
  }
  return {FilraError::Kind::Internal, a.message, 0};
}

}  // namespace vx
