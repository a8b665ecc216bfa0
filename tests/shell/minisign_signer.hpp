/*
 * Creates a fresh Ed25519 key pair with a random id, and writes the public key and signatures made
 * with it as base64 text, so tests need no stored keys. The key line and each signature carry the
 * same id.
 */
#pragma once
// Makes minisign key files and signatures with libsodium, laid out as the minisign tool writes them.

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

namespace vx::test {

inline std::string to_b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  // The encoded length counts the terminating NUL, which must not stay in the string: 3 bytes give
  // 5, cut to 4.
  out.resize(out.size() - 1);
  return out;
}

// A signer laid out as minisign files are: the key file and the .minisig text.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::string id;
  Signer() {
    // A repeated initialisation returns 1, not 0, so several signers can be built in one process.
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), 8);
  }
  // Two bytes of tag, 8 of id and 32 of key make 42 bytes before encoding.
  std::string key_line() const { return to_b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)); }
  std::string key_file_b64() const {
    return to_b64("untrusted comment: minisign public key 0123456789ABCDEF\n" + key_line() + "\n");
  }
  // With prehash, the 64-byte BLAKE2b digest is signed and the block is tagged "ED"; otherwise the
  // message itself is signed, under "Ed".
  std::string sign(const std::string& msg, const std::string& comment, bool prehash = true) const {
    unsigned char s[64];
    if (prehash) {
      unsigned char d[crypto_generichash_BYTES_MAX];
      crypto_generichash(d, sizeof d, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), nullptr, 0);
      crypto_sign_detached(s, nullptr, d, sizeof d, sk);
    } else {
      crypto_sign_detached(s, nullptr, reinterpret_cast<const unsigned char*>(msg.data()), msg.size(), sk);
    }
    std::string sig(reinterpret_cast<char*>(s), 64);
    // The second signature covers the first one and the comment together, which ties the comment
    // to this signature.
    std::string both = sig + comment;
    unsigned char g[64];
    crypto_sign_detached(g, nullptr, reinterpret_cast<const unsigned char*>(both.data()), both.size(), sk);
    return "untrusted comment: signature from minisign secret key\n" + to_b64((prehash ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + comment + "\n" + to_b64(std::string(reinterpret_cast<char*>(g), 64)) + "\n";
  }
};

}  // namespace vx::test
