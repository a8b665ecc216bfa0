#include "auth/keys/bip39.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <sodium.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>

#include "auth/errors.hpp"
#include "base/text.hpp"
#include "base/try.hpp"
#include "db/random.hpp"

extern const char kValtrixBip39English[];  // generated from data/bip39-english.txt

namespace vx {
namespace {

std::array<std::string_view, 2048> load_words() {
  std::array<std::string_view, 2048> words{};
  std::string_view text(kValtrixBip39English);
  std::size_t n = 0;
  while (!text.empty()) {
    auto nl = text.find('\n');
    std::string_view w = text.substr(0, nl);
    if (!w.empty()) {
      if (n == words.size()) std::abort();  // the embedded list is part of the program
      words[n++] = w;
    }
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  if (n != words.size()) std::abort();
  return words;
}

// Decodes one UTF-8 sequence at s[i]; returns false on malformed input.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
  auto b0 = static_cast<unsigned char>(s[i]);
  int len = b0 < 0x80 ? 1 : (b0 >> 5) == 0x6 ? 2 : (b0 >> 4) == 0xE ? 3 : (b0 >> 3) == 0x1E ? 4 : 0;
  if (len == 0 || i + len > s.size()) return false;
  cp = len == 1 ? b0 : len == 2 ? (b0 & 0x1F) : len == 3 ? (b0 & 0x0F) : (b0 & 0x07);
  for (int k = 1; k < len; ++k) {
    auto b = static_cast<unsigned char>(s[i + k]);
    if ((b & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (b & 0x3F);
  }
  i += len;
  return true;
}

// The words of `entropy` + checksum, most significant bit first.
SecretString phrase_of(std::span<const std::uint8_t> entropy) {
  const auto& words = bip39_english_words();
  std::uint8_t digest[32];
  crypto_hash_sha256(digest, entropy.data(), entropy.size());
  std::size_t ent_bits = entropy.size() * 8;
  std::size_t total_bits = ent_bits + ent_bits / 32;
  auto bit = [&](std::size_t i) -> unsigned {
    if (i < ent_bits) return (entropy[i / 8] >> (7 - i % 8)) & 1;
    std::size_t j = i - ent_bits;
    return (digest[j / 8] >> (7 - j % 8)) & 1;
  };
  std::string out;
  out.reserve(24 * 9);
  for (std::size_t w = 0; w < total_bits / 11; ++w) {
    unsigned idx = 0;
    for (std::size_t b = 0; b < 11; ++b) idx = (idx << 1) | bit(w * 11 + b);
    if (w) out.push_back(' ');
    out.append(words[idx]);
    idx = 0;
  }
  sodium_memzero(digest, sizeof digest);
  return SecretString(std::move(out));
}

AuthError invalid_phrase() { return AuthError::plain(AuthError::Kind::InvalidRecoveryPhrase); }

// `s` in UTF-16, with U+FFFD in place of each sequence that is not UTF-8; false when ICU fails.
bool to_utf16(std::string_view s, std::vector<UChar>& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n16 = 0;
  const auto n8 = static_cast<std::int32_t>(s.size());
  u_strFromUTF8WithSub(nullptr, 0, &n16, s.data(), n8, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(static_cast<std::size_t>(n16) + 1, 0);
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(out.data(), n16 + 1, &n16, s.data(), n8, 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(n16));
  return U_SUCCESS(status);
}

// The first `n` units of `u` in UTF-8; false when ICU fails.
bool to_utf8(const std::vector<UChar>& u, std::int32_t n, std::string& out) {
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n8 = 0;
  u_strToUTF8WithSub(nullptr, 0, &n8, u.data(), n, 0xFFFD, nullptr, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return false;
  out.assign(static_cast<std::size_t>(n8) + 1, '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8WithSub(out.data(), n8 + 1, &n8, u.data(), n, 0xFFFD, nullptr, &status);
  out.resize(static_cast<std::size_t>(n8));
  return U_SUCCESS(status);
}

void wipe(std::vector<UChar>& u) {
  secure_zero(u.data(), u.capacity() * sizeof(UChar));
  u.clear();
}

// `j` (the phrase's words) in NFKD, in place; false (`j` wiped) when ICU cannot normalise it.
// Every buffer the phrase passes through is wiped before it goes.
bool normalize_nfkd(std::string& j) {
  UErrorCode status = U_ZERO_ERROR;
  const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
  std::vector<UChar> src, dst;
  std::string normalized;
  bool ok = U_SUCCESS(status) && to_utf16(j, src);
  std::int32_t n = 0;
  if (ok) {
    const auto n16 = static_cast<std::int32_t>(src.size());
    // One reservation covers most text; a longer decomposition gets the length ICU asks for.
    dst.assign(src.size() * 3 + 16, 0);
    n = unorm2_normalize(nfkd, src.data(), n16, dst.data(), static_cast<std::int32_t>(dst.size()), &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      wipe(dst);
      dst.assign(static_cast<std::size_t>(n), 0);
      status = U_ZERO_ERROR;
      n = unorm2_normalize(nfkd, src.data(), n16, dst.data(), n, &status);
    }
    ok = U_SUCCESS(status) && to_utf8(dst, n, normalized);
  }
  wipe(src);
  wipe(dst);
  wipe_and_free_secret(j);
  if (!ok) {
    wipe_and_free_secret(normalized);
    return false;
  }
  j = std::move(normalized);
  return true;
}

// The words of `text`, split at Unicode white space and joined by single spaces, in NFKD.
Expected<SecretString, AuthError> joined_words(std::string_view text) {
  std::string j;
  j.reserve(text.size());
  std::size_t i = 0, word_start = std::string::npos;
  bool ascii = true;
  while (i < text.size()) {
    std::size_t at = i;
    char32_t cp = 0;
    if (!next_code_point(text, i, cp)) {
      wipe_and_free_secret(j);
      return std::unexpected(invalid_phrase());
    }
    if (is_white_space(cp)) {
      if (word_start != std::string::npos) {
        if (!j.empty()) j.push_back(' ');
        j.append(text.substr(word_start, at - word_start));
        word_start = std::string::npos;
      }
    } else {
      if (cp >= 0x80) ascii = false;
      if (word_start == std::string::npos) word_start = at;
    }
  }
  if (word_start != std::string::npos) {
    if (!j.empty()) j.push_back(' ');
    j.append(text.substr(word_start));
  }
  // 2. NFKD. ASCII text is already in that form, and skipping ICU then keeps the phrase out of
  // buffers this code cannot wipe.
  if (!ascii && !normalize_nfkd(j)) return std::unexpected(invalid_phrase());
  return SecretString(std::move(j));
}

// Whether the checksum bits the words of `indexes` end with are those of the entropy before them.
bool checksum_holds(const std::vector<unsigned>& indexes) {
  const std::size_t n = indexes.size();
  std::size_t total_bits = n * 11, cs_bits = total_bits / 33, ent_bytes = (total_bits - cs_bits) / 8;
  std::uint8_t bits[33] = {};
  for (std::size_t w = 0; w < n; ++w) {
    for (std::size_t b = 0; b < 11; ++b) {
      std::size_t pos = w * 11 + b;
      if ((indexes[w] >> (10 - b)) & 1) bits[pos / 8] |= static_cast<std::uint8_t>(0x80 >> (pos % 8));
    }
  }
  std::uint8_t digest[32];
  crypto_hash_sha256(digest, bits, ent_bytes);
  bool ok = true;
  for (std::size_t i = 0; i < cs_bits; ++i) {
    std::size_t pos = ent_bytes * 8 + i;
    unsigned got = (bits[pos / 8] >> (7 - pos % 8)) & 1;
    unsigned want = (digest[i / 8] >> (7 - i % 8)) & 1;
    ok = ok && got == want;
  }
  sodium_memzero(bits, sizeof bits);
  sodium_memzero(digest, sizeof digest);
  return ok;
}

}  // namespace

const std::array<std::string_view, 2048>& bip39_english_words() {
  static const std::array<std::string_view, 2048> words = load_words();
  return words;
}

SecretString recovery_phrase_from_entropy(std::span<const std::uint8_t> entropy) { return phrase_of(entropy); }

SecretString generate_recovery_phrase() {
  std::array<std::uint8_t, 32> entropy{};
  fill_random(entropy);
  SecretString phrase = phrase_of(entropy);
  sodium_memzero(entropy.data(), entropy.size());
  return phrase;
}

Expected<SecretString, AuthError> parse_recovery_phrase(std::string_view text) {
  // 1-2. Words split at Unicode white space, joined by single spaces, in NFKD.
  VX_TRY(const SecretString joined, joined_words(text));

  // 3-5. Word count, list membership, checksum.
  const auto& words = bip39_english_words();
  std::vector<unsigned> indexes;
  indexes.reserve(24);
  std::string_view rest = joined.view();
  while (!rest.empty()) {
    auto sp = rest.find(' ');
    std::string_view w = rest.substr(0, sp);
    if (!w.empty()) {
      auto it = std::lower_bound(words.begin(), words.end(), w);
      if (it == words.end() || *it != w || indexes.size() == 24) {
        secure_zero(indexes.data(), indexes.size() * sizeof(unsigned));
        return std::unexpected(invalid_phrase());
      }
      indexes.push_back(static_cast<unsigned>(it - words.begin()));
    }
    if (sp == std::string_view::npos) break;
    rest.remove_prefix(sp + 1);
  }
  std::size_t n = indexes.size();
  if (n != 12 && n != 15 && n != 18 && n != 21 && n != 24) {
    secure_zero(indexes.data(), indexes.size() * sizeof(unsigned));
    return std::unexpected(invalid_phrase());
  }
  const bool ok = checksum_holds(indexes);
  if (!ok) {
    secure_zero(indexes.data(), indexes.size() * sizeof(unsigned));
    return std::unexpected(invalid_phrase());
  }
  // Rebuilt from the list so the result is canonical whatever the normalisation produced.
  std::string canonical;
  canonical.reserve(n * 9);
  for (std::size_t w = 0; w < n; ++w) {
    if (w) canonical.push_back(' ');
    canonical.append(words[indexes[w]]);
  }
  secure_zero(indexes.data(), indexes.size() * sizeof(unsigned));
  return SecretString(std::move(canonical));
}

std::string trim_unicode_white_space(std::string_view s) {
  std::size_t i = 0, first = std::string::npos, last_end = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp = 0;
    if (!next_code_point(s, i, cp)) {
      cp = 0xFFFD;
      i = at + 1;
    }
    if (!is_white_space(cp)) {
      if (first == std::string::npos) first = at;
      last_end = i;
    }
  }
  if (first == std::string::npos) return {};
  return std::string(s.substr(first, last_end - first));
}

bool contains_unicode_white_space(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t at = i;
    char32_t cp = 0;
    if (!next_code_point(s, i, cp)) {
      i = at + 1;
      continue;
    }
    if (is_white_space(cp)) return true;
  }
  return false;
}

std::string unicode_lower(std::string_view s) {
  // ASCII (most addresses) lower-cases alike in every locale, without ICU.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    return ascii_lower(s);
  }
  std::vector<UChar> u, low;
  std::string out;
  if (!to_utf16(s, u)) return out;
  // The root locale: the same mapping whatever the machine's language (no Turkish dotless i).
  const auto n16 = static_cast<std::int32_t>(u.size());
  low.assign(u.size() + 16, 0);
  UErrorCode status = U_ZERO_ERROR;
  std::int32_t n = u_strToLower(low.data(), static_cast<std::int32_t>(low.size()), u.data(), n16, "", &status);
  if (status == U_BUFFER_OVERFLOW_ERROR) {
    low.assign(static_cast<std::size_t>(n), 0);
    status = U_ZERO_ERROR;
    n = u_strToLower(low.data(), n, u.data(), n16, "", &status);
  }
  if (U_FAILURE(status) || !to_utf8(low, n, out)) out.clear();
  return out;
}

}  // namespace vx
