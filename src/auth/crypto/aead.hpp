#pragma once
// XChaCha20-Poly1305 (IETF construction with a 24-byte nonce): the cipher of the key envelopes
// and of backup payloads. The 16-byte tag follows the ciphertext.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>

#include "auth/crypto/secret.hpp"
#include "base/expected.hpp"

namespace vx {

inline constexpr std::size_t kAeadKeyLen = 32;
inline constexpr std::size_t kAeadNonceLen = 24;
inline constexpr std::size_t kAeadTagLen = 16;
// The cipher's limit on one message: 2^38 - 64 bytes.
inline constexpr std::uint64_t kAeadMaxMessage = 274'877'906'880ULL;

// Encrypts `plaintext` into `out` (plaintext.size() + 16 bytes). The error is the cipher
// implementation's generic text.
Expected<void, std::string> aead_seal(std::span<const std::uint8_t, kAeadKeyLen> key,
                                      std::span<const std::uint8_t, kAeadNonceLen> nonce,
                                      std::span<const std::uint8_t> plaintext,
                                      std::span<const std::uint8_t> associated_data, std::span<std::uint8_t> out);

// Decrypts ciphertext-with-tag. Fails, without detail, when the input is shorter than the tag,
// too long for the cipher, or the tag does not verify over the associated data and ciphertext.
// Nothing is decrypted before the tag has been checked (constant-time comparison).
std::optional<SecretVector> aead_open(std::span<const std::uint8_t, kAeadKeyLen> key,
                                      std::span<const std::uint8_t, kAeadNonceLen> nonce,
                                      std::span<const std::uint8_t> ciphertext,
                                      std::span<const std::uint8_t> associated_data);

// The same, into `out` (ciphertext.size() - 16 bytes), for a large message that is not a secret
// and is handed on without a copy. False as aead_open fails; `out` then holds nothing decrypted.
bool aead_open_to(std::span<const std::uint8_t, kAeadKeyLen> key, std::span<const std::uint8_t, kAeadNonceLen> nonce,
                  std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> associated_data,
                  std::span<std::uint8_t> out);

}  // namespace vx
