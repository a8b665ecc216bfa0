/*
 * Checks the recovery phrase code against fixed answers: the word list, the mapping from entropy
 * to words, the parser, and the Unicode helpers for white space and lower case. Two small builders
 * feed the cases, one encoding a run of identical bytes and the other joining copies of a word
 * with single spaces. A legal 24-word phrase serves both as an expected encoding and as the base
 * that the parsing tests bend, first into spellings that must still parse and then into ones that
 * must be refused.
 */
#include <gtest/gtest.h>

#include <vector>

#include <sodium.h>

#include "auth/errors.hpp"
#include "auth/keys/bip39.hpp"
#include "base/text.hpp"
#include "db/uuid.hpp"

namespace vx {
namespace {

std::string phrase_for(std::size_t n, std::uint8_t fill) {
  std::vector<std::uint8_t> e(n, fill);
  return recovery_phrase_from_entropy(e).str();
}

std::string repeat(const std::string& w, int n) {
  std::string s;
  for (int i = 0; i < n; ++i) s += (i ? " " : "") + w;
  return s;
}

// The words repeat every eight because 8 words of 11 bits take 88 bits, exactly 11 of the
// identical entropy bytes. The last word breaks the cycle, "title" instead of "useful", because it
// also carries the checksum.
const std::string kLegal24 =
    "legal winner thank year wave sausage worth useful legal winner thank year wave sausage worth useful "
    "legal winner thank year wave sausage worth title";

TEST(Bip39, WordListIsTheStandardEnglishList) {
  const auto& w = bip39_english_words();
  EXPECT_EQ(w.front(), "abandon");
  EXPECT_EQ(w.back(), "zoo");
  EXPECT_TRUE(std::is_sorted(w.begin(), w.end()));
  // is_sorted lets equal neighbours pass, so this second check is what rules out duplicates.
  EXPECT_EQ(std::adjacent_find(w.begin(), w.end()), w.end());
  // The published SHA-256 of the standard english.txt (one word per line).
  std::string text;
  // The last word gets its newline too; without it the digest would differ.
  for (auto word : w) text.append(word).push_back('\n');
  std::uint8_t digest[32];
  crypto_hash_sha256(digest, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_EQ(hex_lower(digest), "2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda");
}

TEST(Bip39, PublishedEntropyVectors) {
  // 32 bytes are 256 bits plus 8 checksum bits, 264 in all, or 24 words of 11 bits. The first 23
  // words hold only zero bits and give the first list word; the last mixes 3 entropy bits with the
  // checksum.
  EXPECT_EQ(phrase_for(32, 0x00), repeat("abandon", 23) + " art");
  EXPECT_EQ(phrase_for(32, 0x7f), kLegal24);
  EXPECT_EQ(phrase_for(32, 0x80),
            "letter advice cage absurd amount doctor acoustic avoid letter advice cage absurd amount doctor acoustic "
            "avoid letter advice cage absurd amount doctor acoustic bless");
  EXPECT_EQ(phrase_for(32, 0xff), repeat("zoo", 23) + " vote");
  // 16 bytes take 4 checksum bits: 132 bits, so 12 words.
  EXPECT_EQ(phrase_for(16, 0x00), repeat("abandon", 11) + " about");
}

TEST(Bip39, GeneratedPhrasesAre24ListWordsAndParse) {
  auto a = generate_recovery_phrase();
  auto b = generate_recovery_phrase();
  EXPECT_NE(a.str(), b.str());
  EXPECT_EQ(std::count(a.str().begin(), a.str().end(), ' '), 23);
  auto parsed = parse_recovery_phrase(a.str());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->str(), a.str());
}

TEST(Bip39, ParsingAcceptsAnyWhiteSpaceAndNormalises) {
  std::string canonical = kLegal24;
  std::string spaced = "  \t";
  // Every single space grows into five white space characters, so the parser has to collapse runs
  // as well as trim the ends.
  for (char c : canonical) spaced += c == ' ' ? std::string(" \n\t  ") : std::string(1, c);
  spaced += "\r\n";
  std::string unicode_spaces = canonical;
  // A no-break space and an ideographic space between words.
  unicode_spaces.replace(unicode_spaces.find(' '), 1, "\u00a0");
  // The first ordinary space is already gone, so find now lands on the second gap.
  unicode_spaces.replace(unicode_spaces.find(' '), 1, "\u3000");
  // Full-width letters become ASCII under NFKD.
  std::string fullwidth = "\uff4c\uff45\uff47\uff41\uff4c" + canonical.substr(5);

  for (const auto& typed : {spaced, unicode_spaces, fullwidth, std::string(canonical)}) {
    auto r = parse_recovery_phrase(typed);
    ASSERT_TRUE(r) << typed;
    EXPECT_EQ(r->str(), canonical);
  }
  auto twelve = parse_recovery_phrase(repeat("abandon", 11) + " about");
  ASSERT_TRUE(twelve);
}

TEST(Bip39, ParsingRefusals) {
  std::string canonical = kLegal24;
  std::string capital = canonical;
  capital[0] = 'L';
  // "zoo" is a list word whose leading three bits, 111, equal the final entropy bits of the 0x7f
  // bytes. The entropy is therefore unchanged and only the checksum is wrong.
  std::string wrong_last = canonical.substr(0, canonical.rfind(' ')) + " zoo";
  std::string twenty_three = canonical.substr(0, canonical.rfind(' '));
  std::string twenty_five = canonical + " abandon";
  // Several cases keep a legal count of 12 or 24 words, so that the refusal comes from an unknown
  // word, a bad checksum or a byte that is not UTF-8, and not from the length.
  const std::string cases[] = {capital,
                               wrong_last,
                               twenty_three,
                               twenty_five,
                               "",
                               "   ",
                               repeat("abandon", 12),
                               "notaword " + twenty_three,
                               std::string("legal\xff ") + twenty_three};
  for (const auto& c : cases) {
    auto r = parse_recovery_phrase(c);
    ASSERT_FALSE(r) << c;
    EXPECT_EQ(r.error().kind, AuthError::Kind::InvalidRecoveryPhrase);
    // The error says nothing about which word or rule failed.
    EXPECT_EQ(r.error().message, "");
  }
}

TEST(Bip39, UnicodeWhiteSpaceHelpers) {
  int count = 0;
  // The bound is exclusive, so U+3000, the ideographic space, is still counted.
  for (char32_t c = 0; c < 0x3001; ++c) count += is_white_space(c);
  EXPECT_EQ(count, 25);
  EXPECT_TRUE(is_white_space(0x0085));
  EXPECT_TRUE(is_white_space(0x000B));
  EXPECT_FALSE(is_white_space(0x200B));  // zero width space is not White_Space
  EXPECT_EQ(trim_unicode_white_space("\u00a0 Émile\u3000\t"), "Émile");
  EXPECT_EQ(trim_unicode_white_space(" \u2003 "), "");
  // Lowering does not trim: the leading space stays.
  EXPECT_EQ(unicode_lower(" ÉLODIE@Exemple.FR"), " élodie@exemple.fr");
  EXPECT_EQ(unicode_lower("İSTANBUL"), "i̇stanbul");
}

}  // namespace
}  // namespace vx
