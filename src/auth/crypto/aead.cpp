/*
 * Seals and opens messages with libsodium's XChaCha20-Poly1305, the tag placed after the
 * ciphertext. Each entry point gets the library initialised before any cipher call and checks
 * lengths before handing over a pointer. aead_open allocates a wiping buffer and delegates to
 * aead_open_to, so both ways of opening share one set of checks. A nonce must not be used twice
 * with the same key; nothing here generates or tracks nonces.
 */
#include "auth/crypto/aead.hpp"

#include <cstdlib>

#include <sodium.h>

namespace vx {
namespace {
// The static local runs sodium_init once, even when threads race to the first call. It returns 1
// when the library was already initialised, hence >= 0.
void ensure_sodium() {
  static const bool ok = sodium_init() >= 0;
  if (!ok) std::abort();  // no usable cipher: nothing safe can be done
}
}  // namespace

Expected<void, std::string> aead_seal(std::span<const std::uint8_t, kAeadKeyLen> key,
                                      std::span<const std::uint8_t, kAeadNonceLen> nonce,
                                      std::span<const std::uint8_t> plaintext,
                                      std::span<const std::uint8_t> associated_data, std::span<std::uint8_t> out) {
  ensure_sodium();
  // The limit is tested first, so the addition cannot wrap. A 100-byte plaintext needs an `out` of
  // exactly 116 bytes.
  if (plaintext.size() >= kAeadMaxMessage || out.size() != plaintext.size() + kAeadTagLen) {
    return std::unexpected(std::string("aead::Error"));
  }
  unsigned long long written = 0;
  std::uint8_t empty_in[1] = {0};
  // An empty span may hold a null pointer, so the cipher gets a real address, with length 0.
  const std::uint8_t* m = plaintext.empty() ? empty_in : plaintext.data();
  int rc = crypto_aead_xchacha20poly1305_ietf_encrypt(out.data(), &written, m, plaintext.size(),
                                                      associated_data.empty() ? nullptr : associated_data.data(),
                                                      associated_data.size(), nullptr, nonce.data(), key.data());
  if (rc != 0 || written != out.size()) return std::unexpected(std::string("aead::Error"));
  return {};
}

bool aead_open_to(std::span<const std::uint8_t, kAeadKeyLen> key, std::span<const std::uint8_t, kAeadNonceLen> nonce,
                  std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t> associated_data,
                  std::span<std::uint8_t> out) {
  ensure_sodium();
  if (ciphertext.size() < kAeadTagLen) return false;
  // The subtraction cannot wrap, because shorter input has already been refused.
  if (ciphertext.size() - kAeadTagLen >= kAeadMaxMessage) return false;
  if (out.size() != ciphertext.size() - kAeadTagLen) return false;
  unsigned long long written = 0;
  std::uint8_t empty_out[1];
  std::uint8_t* m = out.empty() ? empty_out : out.data();
  // libsodium verifies the tag (in constant time) before it decrypts, and wipes its own state.
  const int rc = crypto_aead_xchacha20poly1305_ietf_decrypt(m, &written, nullptr, ciphertext.data(), ciphertext.size(),
                                                            associated_data.empty() ? nullptr : associated_data.data(),
                                                            associated_data.size(), nonce.data(), key.data());
  return rc == 0 && written == out.size();
}

std::optional<SecretVector> aead_open(std::span<const std::uint8_t, kAeadKeyLen> key,
                                      std::span<const std::uint8_t, kAeadNonceLen> nonce,
                                      std::span<const std::uint8_t> ciphertext,
                                      std::span<const std::uint8_t> associated_data) {
  if (ciphertext.size() < kAeadTagLen) return std::nullopt;
  // Without the check above, a 10-byte input would wrap 10 - 16 to a huge allocation. On a failed
  // open the destructor wipes this buffer.
  SecretVector plain(ciphertext.size() - kAeadTagLen);
  if (!aead_open_to(key, nonce, ciphertext, associated_data, std::span<std::uint8_t>(plain.data(), plain.size())))
    return std::nullopt;
  return plain;
}

}  // namespace vx
