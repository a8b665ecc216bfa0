#pragma once
// Recovery phrases: BIP-39 mnemonics over the English word list. The phrase itself (its canonical
// text) is the secret given to Argon2id; no BIP-39 seed is ever computed.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "auth/crypto/secret.hpp"
#include "auth/errors.hpp"
#include "base/expected.hpp"

namespace vx {

// The 2048 words, in list order (sorted).
const std::array<std::string_view, 2048>& bip39_english_words();

// 24 words from 32 bytes of fresh entropy, joined by single spaces.
SecretString generate_recovery_phrase();

// The phrase for `entropy` (16, 20, 24, 28 or 32 bytes).
SecretString recovery_phrase_from_entropy(std::span<const std::uint8_t> entropy);

// Splits at any Unicode white space, normalises to NFKD, then requires 12, 15, 18, 21 or 24 words
// of the list (exact case) with a valid checksum. Any failure is InvalidRecoveryPhrase without
// detail. The result is the canonical text.
Expected<SecretString, AuthError> parse_recovery_phrase(std::string_view text);

// Unicode-aware helpers of the account inputs: trimming at White_Space (vx::is_white_space), full
// lower-case mapping.
std::string trim_unicode_white_space(std::string_view s);
bool contains_unicode_white_space(std::string_view s);
std::string unicode_lower(std::string_view s);

}  // namespace vx
