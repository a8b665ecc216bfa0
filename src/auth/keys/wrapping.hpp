#pragma once
// Wrapping the 32-byte database key: Argon2id turns a password or the canonical recovery phrase
// into a wrapping key, and XChaCha20-Poly1305 encrypts the database key under it. The envelope's
// type and role are bound into the associated data (format 2), so an edited envelope no longer
// opens.
//
// No operation here writes a file; callers write the key files only after every step succeeded.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "auth/crypto/secret.hpp"
#include "auth/errors.hpp"
#include "auth/keys/key_files.hpp"
#include "base/expected.hpp"

namespace vx {

inline constexpr std::size_t kSaltLen = 32;
inline constexpr std::size_t kNonceLen = 24;
inline constexpr std::size_t kWrappedLen = 48;  // 32 encrypted key bytes + 16 tag bytes

// Fixed parts of the envelope associated data: label (29 bytes) + type + separator (6) + role.
// Frozen: changing them makes every existing envelope of format 2 unopenable.
inline constexpr std::string_view kEnvelopeAdLabel = "valtrix/key-envelope/v2/type=";
inline constexpr std::string_view kEnvelopeAdSeparator = "/role=";

// Upper bounds on costs read from a file or a backup header: the formats allow up to 2^32-1 KiB and
// passes, which a crafted file could use to exhaust memory or time before anything is checked.
inline constexpr std::uint32_t kMaxMemoryCostKiB = 4u * 1024 * 1024;  // 4 GiB
inline constexpr std::uint32_t kMaxTimeCost = 64;
inline constexpr std::uint32_t kMaxParallelism = 255;

inline constexpr std::string_view kRolePrimary = "primary";
inline constexpr std::string_view kRoleRecovery = "recovery";
inline constexpr std::string_view kTypePassword = "password";
inline constexpr std::string_view kTypeRecoveryPhrase = "recovery-phrase";

struct WrappedKey {
  std::array<std::uint8_t, kWrappedLen> ciphertext{};
  std::array<std::uint8_t, kNonceLen> nonce{};
};

Argon2Params default_argon2_params();

// Checks in order (InvalidParams): memory below 8 or 8 x lanes, time 0, lanes 0, lanes above
// 16777215, output below 4, then the upper bounds above; then (Derivation) an output length other
// than 32 or a secret over 4294967295 bytes. Lanes are computed on the calling thread.
Expected<Key32, AuthError> derive_wrapping_key(std::span<const std::uint8_t> secret,
                                               std::span<const std::uint8_t, kSaltLen> salt,
                                               const Argon2Params& params);

// Fresh nonce per call. EnvelopeCrypto on a cipher failure.
Expected<WrappedKey, AuthError> wrap_database_key(const Key32& db_key, const Key32& wrapping_key,
                                                  std::span<const std::uint8_t> associated_data);

// Empty for formats 0 and 1; label + type + separator + role otherwise.
std::string envelope_associated_data(const Envelope& e);
std::string envelope_associated_data(std::string_view type, std::string_view role);

Envelope make_envelope(std::string id, std::string type, std::string role, std::span<const std::uint8_t, kSaltLen> salt,
                       const Argon2Params& params, const WrappedKey& wrapped);

// The first envelope whose role equals `role` exactly, or null.
const Envelope* find_envelope_by_role(const std::vector<Envelope>& envelopes, std::string_view role);

Expected<std::array<std::uint8_t, kSaltLen>, AuthError> decode_envelope_salt(const Envelope& e);
Expected<WrappedKey, AuthError> decode_wrapped_key(const Envelope& e);

// EnvelopeAuthFailed for a wrong secret, an edited envelope or wrong associated data alike.
Expected<Key32, AuthError> open_envelope(const WrappedKey& wrapped, const Key32& wrapping_key,
                                         std::span<const std::uint8_t> associated_data);

// Replaces every "primary" envelope by one new envelope (the first primary's id, a new salt and
// nonce) and copies the others unchanged; the version becomes max(old, 2). InvalidCredentials
// without a primary envelope.
Expected<KeyEnvelopesFile, AuthError> rewrap_primary_envelope(const Key32& db_key,
                                                              std::span<const std::uint8_t> new_password,
                                                              const Argon2Params& params, const KeyEnvelopesFile& file);

// Everything a new account needs, made before anything is written.
struct NewAccountKeys {
  Key32 db_key;
  SecretString recovery_phrase;  // canonical text
  Argon2Params params;
  KeyEnvelopesFile envelopes;    // version 2, "primary" then "recovery"
};
Expected<NewAccountKeys, AuthError> make_new_account_keys(std::span<const std::uint8_t> password);

// Where unwrapping stopped, so each caller can say what its user sees.
enum class UnwrapStage { NoEnvelope, Prepare, Open };
struct UnwrapError {
  UnwrapStage stage;
  AuthError error;  // meaningful for Prepare (decoding, derivation) and Open
};

// Finds the envelope of `role`, decodes its salt, derives the wrapping key with `params` (never the
// envelope's own cost members), decodes nonce and ciphertext, and opens it. The derivation runs
// before the nonce and ciphertext are decoded.
Expected<Key32, UnwrapError> unwrap_database_key(const KeyEnvelopesFile& file, const Argon2Params& params,
                                                 std::string_view role, std::span<const std::uint8_t> secret);

// A UUID version 7 as 36 lower-case characters with hyphens.
std::string new_envelope_id();

}  // namespace vx
