/*
 * Seals the 32-byte database key under keys derived with Argon2id from a password or recovery
 * phrase, and opens it again. Sealing draws a random salt, derives a wrapping key, encrypts the
 * database key with a random nonce and stores salt, nonce and ciphertext as hex in an envelope.
 * Opening finds the envelope by role, derives the same wrapping key from its salt and decrypts.
 * The two directions agree only if the secret bytes, salt, costs and associated data are
 * identical. Nothing here reads or writes files.
 */
#include "auth/keys/wrapping.hpp"

#include <argon2.h>

#include <limits>

#include <fmt/format.h>

#include "auth/crypto/aead.hpp"
#include "auth/errors.hpp"
#include "auth/keys/bip39.hpp"
#include "base/try.hpp"
#include "db/random.hpp"
#include "db/uuid.hpp"

namespace vx {
namespace {

// InvalidParams is kept for costs refused before the library runs; derivation() below covers a
// wrong output length, an oversized secret and failures of argon2_ctx itself.
AuthError invalid_params(int code) {
  return AuthError::text(AuthError::Kind::InvalidParams, argon2_error_message(code));
}
AuthError derivation(std::string m) { return AuthError::text(AuthError::Kind::Derivation, std::move(m)); }
AuthError envelopes_invalid(std::string m) {
  return AuthError::text(AuthError::Kind::EnvelopesFileInvalid, std::move(m));
}

// The span borrows the string's memory, so callers keep the associated data in a named local until
// the seal or open call has returned.
std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Memory is counted in KiB, so 65536 is 64 MiB, with 3 passes over 4 lanes. The output length must
// stay 32, the one value derive_wrapping_key accepts. make_new_account_keys returns these costs
// with the keys because opening needs the same ones.
Argon2Params default_argon2_params() {
  Argon2Params p;
  p.version = 1;
  p.algorithm = "Argon2id";
  p.argon2_version = 19;
  p.memory_cost = 65536;
  p.time_cost = 3;
  p.parallelism = 4;
  p.output_len = 32;
  return p;
}

// Gives the same key only for the same secret bytes, salt, memory, time and lane costs. The checks
// go from the library's minimums to the local ceilings, and the first one that fails decides the
// error.
Expected<Key32, AuthError> derive_wrapping_key(std::span<const std::uint8_t> secret,
                                               std::span<const std::uint8_t, kSaltLen> salt,
                                               const Argon2Params& params) {
  // libargon2 checks in another order; these come first so the reported fault is stable.
  const std::uint64_t m = params.memory_cost, p = params.parallelism;
  // Argon2 needs at least 8 KiB for each lane, so 4 lanes need 32. The 64-bit copies keep 8 * p
  // from wrapping: 536870912 lanes would give 0 in 32 bits. Zero lanes pass this line and are
  // reported by their own check below.
  if (m < ARGON2_MIN_MEMORY || m < 8 * p) return std::unexpected(invalid_params(ARGON2_MEMORY_TOO_LITTLE));
  if (params.time_cost == 0) return std::unexpected(invalid_params(ARGON2_TIME_TOO_SMALL));
  if (p == 0) return std::unexpected(invalid_params(ARGON2_LANES_TOO_FEW));
  if (p > ARGON2_MAX_LANES) return std::unexpected(invalid_params(ARGON2_LANES_TOO_MANY));
  if (params.output_len < ARGON2_MIN_OUTLEN) return std::unexpected(invalid_params(ARGON2_OUTPUT_TOO_SHORT));
  // These ceilings bound the memory and time that costs read from a file can demand. They reuse
  // the library's codes, so the message is the library's own text.
  if (m > kMaxMemoryCostKiB) return std::unexpected(invalid_params(ARGON2_MEMORY_TOO_MUCH));
  if (params.time_cost > kMaxTimeCost) return std::unexpected(invalid_params(ARGON2_TIME_TOO_LARGE));
  if (p > kMaxParallelism) return std::unexpected(invalid_params(ARGON2_LANES_TOO_MANY));
  // The buffer and ctx.outlen are fixed at 32 bytes. A length of 16 passes the library minimum
  // above and is refused here, as Derivation rather than InvalidParams.
  if (params.output_len != 32) {
    return std::unexpected(
        derivation(fmt::format("output length {} bytes, the wrapping key takes 32", params.output_len)));
  }
  // pwdlen is a 32-bit field: without this check, a secret of 4294967296 bytes would be cast to
  // length 0.
  if (secret.size() > std::numeric_limits<std::uint32_t>::max()) {
    return std::unexpected(derivation(argon2_error_message(ARGON2_PWD_TOO_LONG)));
  }

  Key32 out;
  // argon2_ctx may not be handed null pointers for empty inputs.
  std::uint8_t empty[1] = {0};
  argon2_context ctx{};
  ctx.out = out.data();
  ctx.outlen = 32;
  ctx.pwd = secret.empty() ? empty : const_cast<std::uint8_t*>(secret.data());
  ctx.pwdlen = static_cast<std::uint32_t>(secret.size());
  ctx.salt = const_cast<std::uint8_t*>(salt.data());
  ctx.saltlen = kSaltLen;
  ctx.secret = nullptr;
  ctx.secretlen = 0;
  ctx.ad = nullptr;
  ctx.adlen = 0;
  ctx.t_cost = params.time_cost;
  ctx.m_cost = params.memory_cost;
  ctx.lanes = params.parallelism;
  // The lane count goes into the hash but the thread count does not, so changing this value
  // affects speed and leaves the derived keys the same.
  ctx.threads = 1;  // lanes one after the other on this thread
  // This constant is 0x13, which is 19, the only value check_argon2_params accepts.
  // params.argon2_version and params.algorithm are not read in this function.
  ctx.version = ARGON2_VERSION_13;
  ctx.allocate_cbk = nullptr;
  ctx.free_cbk = nullptr;
  // The default flags do not ask the library to clear the password, so it leaves the caller's
  // secret unmodified; the const_cast on pwd relies on that.
  ctx.flags = ARGON2_DEFAULT_FLAGS;
  int rc = argon2_ctx(&ctx, Argon2_id);
  if (rc != ARGON2_OK) {
    out.wipe();
    return std::unexpected(derivation(argon2_error_message(rc)));
  }
  return out;
}

// Draws a new nonce on each call, because a nonce must not repeat under one key, and returns it
// with the ciphertext since opening needs both. The same associated data must be given to
// open_envelope.
Expected<WrappedKey, AuthError> wrap_database_key(const Key32& db_key, const Key32& wrapping_key,
                                                  std::span<const std::uint8_t> associated_data) {
  WrappedKey w;
  fill_random(w.nonce);
  Key32 key = wrapping_key;  // the operation's copy, wiped on return
  auto r = aead_seal(key.span(), std::span<const std::uint8_t, kNonceLen>(w.nonce), db_key.span(), associated_data,
                     std::span<std::uint8_t>(w.ciphertext));
  if (!r) return std::unexpected(AuthError::text(AuthError::Kind::EnvelopeCrypto, r.error()));
  return w;
}

// The layout is label, type, separator, role. These bytes are authenticated with the ciphertext,
// so changing any part of the layout makes existing format 2 envelopes impossible to open.
std::string envelope_associated_data(std::string_view type, std::string_view role) {
  std::string ad;
  ad.reserve(kEnvelopeAdLabel.size() + type.size() + kEnvelopeAdSeparator.size() + role.size());
  ad.append(kEnvelopeAdLabel).append(type).append(kEnvelopeAdSeparator).append(role);
  return ad;
}

// Formats 0 and 1 use empty associated data. Any other value, such as the 2 set by make_envelope,
// binds the envelope's own type and role.
std::string envelope_associated_data(const Envelope& e) {
  if (e.format == 0 || e.format == 1) return {};
  return envelope_associated_data(e.type, e.role);
}

// Marks the envelope as format 2, so `wrapped` must have been sealed with the associated data of
// this same type and role, under a key derived from this salt. The costs copied into kdf are not
// used for opening here: unwrap_database_key takes only the salt from kdf and the costs from its
// params argument.
Envelope make_envelope(std::string id, std::string type, std::string role, std::span<const std::uint8_t, kSaltLen> salt,
                       const Argon2Params& params, const WrappedKey& wrapped) {
  Envelope e;
  e.id = std::move(id);
  e.format = 2;
  e.type = std::move(type);
  e.role = std::move(role);
  e.kdf = KdfParams{"Argon2id", hex_lower(salt), params.memory_cost, params.time_cost, params.parallelism};
  e.aead = AeadParams{"XChaCha20-Poly1305", hex_lower(wrapped.nonce)};
  e.ciphertext = hex_lower(wrapped.ciphertext);
  return e;
}

// When several envelopes share a role, the first one wins. The pointer refers into the caller's
// vector and is valid only while that vector is alive and unchanged; null means no match.
const Envelope* find_envelope_by_role(const std::vector<Envelope>& envelopes, std::string_view role) {
  for (const auto& e : envelopes) {
    if (e.role == role) return &e;
  }
  return nullptr;
}

Expected<std::array<std::uint8_t, kSaltLen>, AuthError> decode_envelope_salt(const Envelope& e) {
  auto bytes = decode_hex(e.kdf.salt);
  if (!bytes) return std::unexpected(envelopes_invalid("kdf.salt hex: " + bytes.error().description));
  // The length has to be checked before the copy, which would otherwise run past the fixed array
  // or leave part of the salt zero.
  if (bytes->size() != kSaltLen) {
    return std::unexpected(
        envelopes_invalid(fmt::format("kdf.salt length {} bytes, expected {}", bytes->size(), kSaltLen)));
  }
  std::array<std::uint8_t, kSaltLen> salt{};
  std::copy(bytes->begin(), bytes->end(), salt.begin());
  return salt;
}

// Checks form only: valid hex and exact lengths, nonce before ciphertext, so a file with both
// wrong reports the nonce. Whether the bytes are authentic is settled in open_envelope.
Expected<WrappedKey, AuthError> decode_wrapped_key(const Envelope& e) {
  WrappedKey w;
  auto nonce = decode_hex(e.aead.nonce);
  if (!nonce) return std::unexpected(envelopes_invalid("aead.nonce hex: " + nonce.error().description));
  if (nonce->size() != kNonceLen) {
    return std::unexpected(
        envelopes_invalid(fmt::format("aead.nonce length {} bytes, expected {}", nonce->size(), kNonceLen)));
  }
  auto ct = decode_hex(e.ciphertext);
  if (!ct) return std::unexpected(envelopes_invalid("ciphertext hex: " + ct.error().description));
  if (ct->size() != kWrappedLen) {
    return std::unexpected(
        envelopes_invalid(fmt::format("ciphertext length {} bytes, expected {}", ct->size(), kWrappedLen)));
  }
  std::copy(nonce->begin(), nonce->end(), w.nonce.begin());
  std::copy(ct->begin(), ct->end(), w.ciphertext.begin());
  return w;
}

Expected<Key32, AuthError> open_envelope(const WrappedKey& wrapped, const Key32& wrapping_key,
                                         std::span<const std::uint8_t> associated_data) {
  Key32 key = wrapping_key;
  auto plain = aead_open(key.span(), std::span<const std::uint8_t, kNonceLen>(wrapped.nonce),
                         std::span<const std::uint8_t>(wrapped.ciphertext), associated_data);
  // A wrong secret, altered ciphertext and different associated data all fail the same tag check
  // and cannot be told apart, so the error carries no detail.
  if (!plain) return std::unexpected(AuthError::plain(AuthError::Kind::EnvelopeAuthFailed));
  // The fixed-size span below takes 32 bytes from the pointer without checking, so the size must
  // be established first.
  if (plain->size() != 32) {
    return std::unexpected(AuthError::text(AuthError::Kind::EnvelopeCrypto,
                                           fmt::format("DEK plaintext size {} bytes, expected 32", plain->size())));
  }
  Key32 out;
  out.assign(std::span<const std::uint8_t, 32>(plain->data(), 32));
  return out;  // `plain` (whole capacity) and `key` are wiped by their destructors
}

// Replaces the password envelope without needing the old password, because the caller already
// holds the database key. The other envelopes are copied as they are, so the recovery phrase keeps
// working with the costs it was derived with. The input file is left unchanged, and a failure
// returns before any new list is built.
Expected<KeyEnvelopesFile, AuthError> rewrap_primary_envelope(const Key32& db_key,
                                                              std::span<const std::uint8_t> new_password,
                                                              const Argon2Params& params,
                                                              const KeyEnvelopesFile& file) {
  const Envelope* primary = find_envelope_by_role(file.envelopes, kRolePrimary);
  if (!primary) return std::unexpected(AuthError::plain(AuthError::Kind::InvalidCredentials));
  // The new envelope keeps the old id; its salt, nonce and ciphertext are new.
  std::string id = primary->id;
  std::array<std::uint8_t, kSaltLen> salt{};
  fill_random(salt);
  VX_TRY(auto key, derive_wrapping_key(new_password, salt, params));
  std::string ad = envelope_associated_data(kTypePassword, kRolePrimary);
  VX_TRY(auto wrapped, wrap_database_key(db_key, key, as_bytes(ad)));
  Envelope fresh = make_envelope(id, std::string(kTypePassword), std::string(kRolePrimary), salt, params, wrapped);

  KeyEnvelopesFile out;
  // The fresh envelope is format 2, so version 1 rises to 2, while 2 or higher stays.
  out.version = std::max<std::uint32_t>(file.version, 2);
  out.envelopes.reserve(file.envelopes.size());
  // Positions are kept. If the role occurs more than once, each occurrence becomes the same fresh
  // envelope, so no copy sealed under the old password stays behind.
  for (const auto& e : file.envelopes) out.envelopes.push_back(e.role == kRolePrimary ? fresh : e);
  return out;
}

std::string new_envelope_id() { return uuid_hyphenated(new_uuid_v7()); }

// Creates one random database key and seals it twice, under the password and under a new recovery
// phrase, so either secret alone opens it. The result also carries the database key and the phrase
// in clear for the caller; the envelopes hold only sealed copies.
Expected<NewAccountKeys, AuthError> make_new_account_keys(std::span<const std::uint8_t> password) {
  NewAccountKeys k;
  fill_random(k.db_key.span());
  k.recovery_phrase = generate_recovery_phrase();
  std::array<std::uint8_t, kSaltLen> password_salt{}, recovery_salt{};
  fill_random(password_salt);
  fill_random(recovery_salt);
  k.params = default_argon2_params();

  VX_TRY(auto password_key, derive_wrapping_key(password, password_salt, k.params));
  Expected<Key32, AuthError> phrase_key;
  {
    // The inner block ends the copy's life as soon as the key is derived, while k.recovery_phrase
    // stays intact for the caller. The bytes hashed are the phrase with single spaces, so a typed
    // phrase must first go through parse_recovery_phrase to give the same key.
    SecretString copy(copy_secret_text(k.recovery_phrase.view()));
    phrase_key = derive_wrapping_key(copy.bytes(), recovery_salt, k.params);
  }
  VX_CHECK(phrase_key);

  std::string primary_ad = envelope_associated_data(kTypePassword, kRolePrimary);
  std::string recovery_ad = envelope_associated_data(kTypeRecoveryPhrase, kRoleRecovery);
  VX_TRY(auto primary_wrapped, wrap_database_key(k.db_key, password_key, as_bytes(primary_ad)));
  VX_TRY(auto recovery_wrapped, wrap_database_key(k.db_key, *phrase_key, as_bytes(recovery_ad)));

  k.envelopes.version = 2;
  k.envelopes.envelopes.push_back(make_envelope(new_envelope_id(), std::string(kTypePassword),
                                                std::string(kRolePrimary), password_salt, k.params, primary_wrapped));
  k.envelopes.envelopes.push_back(make_envelope(new_envelope_id(), std::string(kTypeRecoveryPhrase),
                                                std::string(kRoleRecovery), recovery_salt, k.params, recovery_wrapped));
  return k;  // both wrapping keys are wiped by their destructors
}

// The stage in the error separates a missing envelope (NoEnvelope) and malformed data or refused
// costs (Prepare) from a failed decryption (Open), which is where a wrong secret shows up. The
// salt is decoded before the costly derivation, the nonce and ciphertext after it.
Expected<Key32, UnwrapError> unwrap_database_key(const KeyEnvelopesFile& file, const Argon2Params& params,
                                                 std::string_view role, std::span<const std::uint8_t> secret) {
  const Envelope* env = find_envelope_by_role(file.envelopes, role);
  if (!env) return std::unexpected(UnwrapError{UnwrapStage::NoEnvelope, AuthError{}});
  auto salt = decode_envelope_salt(*env);
  if (!salt) return std::unexpected(UnwrapError{UnwrapStage::Prepare, salt.error()});
  auto key = derive_wrapping_key(secret, *salt, params);
  if (!key) return std::unexpected(UnwrapError{UnwrapStage::Prepare, key.error()});
  auto wrapped = decode_wrapped_key(*env);
  if (!wrapped) return std::unexpected(UnwrapError{UnwrapStage::Prepare, wrapped.error()});
  // Built from the stored type, role and format, so a format 2 envelope whose type or role differs
  // from what was sealed fails at Open.
  std::string ad = envelope_associated_data(*env);
  auto db_key = open_envelope(*wrapped, *key, as_bytes(ad));
  if (!db_key) return std::unexpected(UnwrapError{UnwrapStage::Open, db_key.error()});
  return std::move(*db_key);
}

}  // namespace vx
