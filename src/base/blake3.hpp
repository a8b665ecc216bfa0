#pragma once
// BLAKE3, portable implementation: the regular hash and the key-derivation mode, with output of
// any length. Used for backup keys and associated data, for digests of account inputs, and for the
// names of the blobs kept apart from versions (db/light_form.hpp). Its secrets are wiped with
// explicit_bzero, which the compiler may not drop.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vx::blake3 {

inline constexpr std::size_t kOutLen = 32;
using Digest = std::array<std::uint8_t, kOutLen>;

// Incremental hasher. Its chaining values are wiped when it is destroyed, since in key-derivation
// mode they are derived from secret key material.
class Hasher {
 public:
  Hasher();                                      // regular hash
  static Hasher derive_key(std::string_view context);  // key-derivation mode
  ~Hasher();
  Hasher(const Hasher&) = default;
  Hasher& operator=(const Hasher&) = default;

  Hasher& update(std::span<const std::uint8_t> input);
  Hasher& update(std::string_view input);
  // Any output length; the first 32 bytes are the default-length digest. Does not change the state.
  void finalize(std::span<std::uint8_t> out) const;
  Digest finalize() const;

 private:
  Hasher(const std::uint32_t key[8], std::uint32_t flags);
  void push_cv(const std::uint32_t cv[8], std::uint64_t total_chunks);

  std::uint32_t key_[8];
  std::uint32_t flags_;
  // current chunk
  std::uint32_t cv_[8];
  std::uint64_t chunk_counter_ = 0;
  std::uint8_t block_[64];
  std::uint8_t block_len_ = 0;
  std::uint8_t blocks_compressed_ = 0;
  // chaining values of completed subtrees, one per level (at most 54 for 2^64 bytes)
  std::uint32_t stack_[54][8];
  std::uint8_t stack_len_ = 0;

  friend Digest hash(std::span<const std::uint8_t> input);
};

// A large input (a file's bytes, never a secret) is hashed by several threads at once, its
// subtrees apart: the same digest.
Digest hash(std::span<const std::uint8_t> input);
Digest hash(std::string_view input);
// Key derivation: `context` is a fixed, program-wide string; `material` the secret input.
Digest derive_key(std::string_view context, std::span<const std::uint8_t> material);

std::string to_hex(const Digest& d);

}  // namespace vx::blake3
