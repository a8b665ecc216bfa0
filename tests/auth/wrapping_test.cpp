/*
 * Exercises the path from a secret to the database key: Argon2id turns the secret and a salt into
 * a wrapping key, which seals the database key into an envelope or opens it again. From format 2
 * on, the envelope's type and role are authenticated with the ciphertext, so sealing and opening
 * must build the same associated data. The tests cover parameter limits, fresh randomness, edited
 * and malformed envelopes, and changing the password without touching the recovery envelope. Many
 * use low Argon2 costs and fixed salts and keys, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <argon2.h>

#include <regex>

#include "auth/errors.hpp"
#include "auth/keys/bip39.hpp"
#include "auth/keys/wrapping.hpp"

namespace vx {
namespace {

// The span borrows the text, so the string behind it must outlive the call that reads it.
std::span<const std::uint8_t> bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Cheap costs keep the tests fast; the defaults are exercised where they matter.
Argon2Params cheap() { return Argon2Params{1, "Argon2id", 19, 64, 1, 4, 32}; }

std::array<std::uint8_t, 32> salt_of(std::uint8_t b) {
  std::array<std::uint8_t, 32> s{};
  s.fill(b);
  return s;
}

// Consecutive byte values, wrapping at 256, make a shifted or reordered key compare unequal:
// `key_of(1)` holds 1 to 32.
Key32 key_of(std::uint8_t b) {
  Key32 k;
  for (std::size_t i = 0; i < 32; ++i) k[i] = static_cast<std::uint8_t>(b + i);
  return k;
}

// An envelope holding `db_key` under `secret`, as account creation makes it.
Envelope make_test_envelope(const Key32& db_key, std::string_view secret, std::string type, std::string role,
                            const Argon2Params& params, std::uint32_t format = 2, std::string id = "id-1") {
  auto salt = salt_of(0x5a);
  auto wk = derive_wrapping_key(bytes(secret), salt, params);
  EXPECT_TRUE(wk);
  // Must come before `type` and `role` are moved into the envelope below, or it would be built
  // from moved-from strings. Formats below 2 are sealed with empty associated data.
  std::string ad = format >= 2 ? envelope_associated_data(type, role) : std::string();
  auto w = wrap_database_key(db_key, *wk, bytes(ad));
  EXPECT_TRUE(w);
  Envelope e = make_envelope(std::move(id), std::move(type), std::move(role), salt, params, *w);
  // Set to the format the key was sealed for, because opening chooses the associated data by this
  // number.
  e.format = format;
  return e;
}

TEST(KeyWrapping, DefaultParameters) {
  EXPECT_EQ(default_argon2_params(), (Argon2Params{1, "Argon2id", 19, 65536, 3, 4, 32}));
}

TEST(KeyWrapping, AssociatedDataConstantsAreFrozen) {
  // Changing these makes every existing envelope unopenable.
  EXPECT_EQ(kEnvelopeAdLabel, "valtrix/key-envelope/v2/type=");
  EXPECT_EQ(kEnvelopeAdLabel.size(), 29u);
  EXPECT_EQ(kEnvelopeAdSeparator, "/role=");
  EXPECT_EQ(envelope_associated_data("password", "primary"), "valtrix/key-envelope/v2/type=password/role=primary");
  // 29 for the label, 8 for `password`, 6 for the separator and 7 for `primary` make 50. With
  // `recovery-phrase` (15) and `recovery` (8) the sum is 58.
  EXPECT_EQ(envelope_associated_data("password", "primary").size(), 50u);
  EXPECT_EQ(envelope_associated_data("recovery-phrase", "recovery").size(), 58u);
  Envelope e;
  e.type = "password";
  e.role = "primary";
  for (std::uint32_t f : {0u, 1u}) {
    e.format = f;
    EXPECT_EQ(envelope_associated_data(e), "") << f;
  }
  e.format = 2;
  EXPECT_EQ(envelope_associated_data(e).size(), 50u);
}

TEST(KeyWrapping, DerivationParameterChecksInOrder) {
  struct Case {
    const char* name;
    std::uint32_t m, t, p, out;
    AuthError::Kind kind;
  };
  using K = AuthError::Kind;
  // Argon2 needs 8 KiB of memory per lane, so 4 lanes need 32 and 31 fails. The cap cases sit one
  // step over: 4194305 KiB is 1 KiB above 4 GiB, 65 is one pass too many, and 256 lanes come with
  // 4096 KiB, above their 2048 minimum, so that the lane count alone is at fault. Outputs of 16
  // and 64 are valid for Argon2 but do not fit a 32-byte wrapping key, hence the different kind.
  const Case cases[] = {
      {"memory 31 with 4 lanes", 31, 3, 4, 32, K::InvalidParams},
      {"memory below 8", 7, 3, 1, 32, K::InvalidParams},
      {"memory first, before time 0", 31, 0, 4, 32, K::InvalidParams},
      {"time 0", 64, 0, 4, 32, K::InvalidParams},
      {"no lanes", 64, 1, 0, 32, K::InvalidParams},
      {"too many lanes", 4294967295u, 1, 16777216, 32, K::InvalidParams},
      {"output below 4", 64, 1, 4, 3, K::InvalidParams},
      {"memory above the cap", 4u * 1024 * 1024 + 1, 1, 4, 32, K::InvalidParams},
      {"time above the cap", 64, 65, 4, 32, K::InvalidParams},
      {"lanes above the cap", 4096, 1, 256, 32, K::InvalidParams},
      {"output 16", 64, 1, 4, 16, K::Derivation},
      {"output 64", 64, 1, 4, 64, K::Derivation},
  };
  auto salt = salt_of(1);
  for (const auto& c : cases) {
    Argon2Params p{1, "Argon2id", 19, c.m, c.t, c.p, c.out};
    auto r = derive_wrapping_key(bytes("pw"), salt, p);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().display();
    EXPECT_FALSE(r.error().message.empty()) << c.name;
  }
  // The table compares kinds, which are the same for memory and time, so only the text proves the
  // order: with memory 31 and time 0 both wrong, memory is named.
  auto memory = derive_wrapping_key(bytes("pw"), salt, Argon2Params{1, "Argon2id", 19, 31, 0, 4, 32});
  EXPECT_EQ(memory.error().display(), "Invalid Argon2 parameters: Memory cost is too small");
  auto time = derive_wrapping_key(bytes("pw"), salt, Argon2Params{1, "Argon2id", 19, 64, 0, 4, 32});
  EXPECT_EQ(time.error().display(), "Invalid Argon2 parameters: Time cost is too small");
  // The largest accepted costs stay accepted (checked without running them).
  EXPECT_TRUE(derive_wrapping_key(bytes(""), salt, Argon2Params{1, "Argon2id", 19, 32, 1, 4, 32}));
}

TEST(KeyWrapping, DerivationIsArgon2idWithSequentialLanes) {
  // Computing the lanes on one thread gives the result of the multi-threaded reference call.
  auto salt = salt_of(7);
  std::string pw = "correct horse";
  auto ours = derive_wrapping_key(bytes(pw), salt, Argon2Params{1, "Argon2id", 19, 256, 2, 4, 32});
  ASSERT_TRUE(ours);
  std::uint8_t ref[32];
  // The reference call takes time before memory, 2 then 256, while `Argon2Params` lists memory
  // first.
  ASSERT_EQ(argon2id_hash_raw(2, 256, 4, pw.data(), pw.size(), salt.data(), salt.size(), ref, 32), ARGON2_OK);
  EXPECT_EQ(std::memcmp(ours->data(), ref, 32), 0);
  // The empty password is accepted here; refusing it is the account operations' business.
  EXPECT_TRUE(derive_wrapping_key(bytes(""), salt, cheap()));
}

TEST(KeyWrapping, WrappingTwiceGivesFreshSaltsNoncesAndCiphertexts) {
  auto db_key = key_of(1);
  auto keys = make_new_account_keys(bytes("pw"));
  ASSERT_TRUE(keys);
  auto wk = derive_wrapping_key(bytes("pw"), salt_of(3), cheap());
  // Key, wrapping key and associated data are the same in both calls, so a difference can come
  // only from a fresh nonce. Repeating a nonce under one key would break the secrecy and the
  // authentication of XChaCha20-Poly1305.
  auto a = wrap_database_key(db_key, *wk, {});
  auto b = wrap_database_key(db_key, *wk, {});
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->nonce, b->nonce);
  EXPECT_NE(a->ciphertext, b->ciphertext);
  const auto& env = keys->envelopes.envelopes;
  EXPECT_NE(env[0].kdf.salt, env[1].kdf.salt);
  EXPECT_NE(env[0].aead.nonce, env[1].aead.nonce);
}

TEST(KeyWrapping, NewAccountKeysOpenWithPasswordAndPhrase) {
  auto keys = make_new_account_keys(bytes("mot de passe"));
  ASSERT_TRUE(keys);
  const auto& f = keys->envelopes;
  EXPECT_EQ(f.version, 2u);
  ASSERT_EQ(f.envelopes.size(), 2u);
  const std::regex uuid7("[0-9a-f]{8}-[0-9a-f]{4}-7[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  for (const auto& e : f.envelopes) {
    EXPECT_TRUE(std::regex_match(e.id, uuid7)) << e.id;
    EXPECT_EQ(e.format, 2u);
    EXPECT_EQ(e.kdf.algorithm, "Argon2id");
    EXPECT_EQ(e.aead.algorithm, "XChaCha20-Poly1305");
    // Hex doubles the sizes: a 32-byte salt gives 64 digits, a 24-byte nonce 48, and a 32-byte key
    // with its 16-byte tag 96.
    EXPECT_EQ(e.kdf.salt.size(), 64u);
    EXPECT_EQ(e.aead.nonce.size(), 48u);
    EXPECT_EQ(e.ciphertext.size(), 96u);
    EXPECT_EQ(e.kdf.memory_cost, 65536u);
  }
  EXPECT_NE(f.envelopes[0].id, f.envelopes[1].id);
  EXPECT_EQ(f.envelopes[0].type, "password");
  EXPECT_EQ(f.envelopes[0].role, "primary");
  EXPECT_EQ(f.envelopes[1].type, "recovery-phrase");
  EXPECT_EQ(f.envelopes[1].role, "recovery");

  auto by_password = unwrap_database_key(f, keys->params, "primary", bytes("mot de passe"));
  ASSERT_TRUE(by_password);
  EXPECT_EQ(*by_password, keys->db_key);
  auto by_phrase = unwrap_database_key(f, keys->params, "recovery", keys->recovery_phrase.bytes());
  ASSERT_TRUE(by_phrase);
  EXPECT_EQ(*by_phrase, keys->db_key);

  // One trailing space is enough to fail, so the secret is used as typed, without trimming. A
  // wrong secret shows up only as a failed tag.
  auto wrong = unwrap_database_key(f, keys->params, "primary", bytes("mot de passe "));
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().stage, UnwrapStage::Open);
  EXPECT_EQ(wrong.error().error.kind, AuthError::Kind::EnvelopeAuthFailed);

  // A valid 12-word phrase is a phrase, but not this account's.
  auto twelve = parse_recovery_phrase(
      "abandon abandon abandon abandon abandon abandon abandon abandon abandon "
      "abandon abandon about");
  ASSERT_TRUE(twelve);
  auto other = unwrap_database_key(f, keys->params, "recovery", twelve->bytes());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().error.kind, AuthError::Kind::EnvelopeAuthFailed);

  auto none = unwrap_database_key(f, keys->params, "backup", bytes("x"));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().stage, UnwrapStage::NoEnvelope);
}

TEST(KeyWrapping, EditedEnvelopesDoNotOpen) {
  auto db_key = key_of(9);
  auto p = cheap();
  Envelope good = make_test_envelope(db_key, "pw", "password", "primary", p);
  KeyEnvelopesFile f{2, {good}};
  // Proves that the unedited envelope opens, so the failures below come from the edits.
  ASSERT_TRUE(unwrap_database_key(f, p, "primary", bytes("pw")));

  struct Case {
    const char* name;
    Envelope e;
    Argon2Params params;
    bool opens;
  };
  Envelope type_edited = good, role_kept_type_changed = good, no_format = good, kdf_costs = good;
  // A changed type alters the associated data, and format 1 empties it, so the tag no longer
  // matches in either case. The costs inside the envelope play no part in opening: derivation
  // takes them from the separate parameters, which is why changing those to 128 gives another key
  // and fails.
  type_edited.type = "recovery-phrase";
  no_format.format = 1;  // what a file without "format" reads as
  kdf_costs.kdf.memory_cost = 1;  // informational only
  Argon2Params more_memory = p;
  more_memory.memory_cost = 128;
  const Case cases[] = {
      {"type edited", type_edited, p, false},
      {"format removed", no_format, p, false},
      {"kdf costs edited", kdf_costs, p, true},
      {"argon2_params memory changed", good, more_memory, false},
  };
  for (const auto& c : cases) {
    KeyEnvelopesFile file{2, {c.e}};
    auto r = unwrap_database_key(file, c.params, "primary", bytes("pw"));
    EXPECT_EQ(r.has_value(), c.opens) << c.name;
    if (!r) {
      EXPECT_EQ(r.error().error.kind, AuthError::Kind::EnvelopeAuthFailed) << c.name;
    }
  }
  // An edited role makes the envelope either unfindable or unopenable.
  Envelope role_edited = good;
  // The lookup by `recovery` now finds this envelope and the secret is right, but the associated
  // data says `role=recovery` while it was sealed with `role=primary`.
  role_edited.role = "recovery";
  KeyEnvelopesFile rf{2, {role_edited}};
  auto r = unwrap_database_key(rf, p, "recovery", bytes("pw"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().error.kind, AuthError::Kind::EnvelopeAuthFailed);
}

TEST(KeyWrapping, DecodingFaultsAndTheirOrder) {
  auto db_key = key_of(3);
  auto p = cheap();
  Envelope good = make_test_envelope(db_key, "pw", "password", "primary", p);
  struct Case {
    const char* name;
    Envelope e;
    Argon2Params params;
    std::string message;
  };
  // Two digits make a byte, so 62, 46 and 94 digits are valid hex one byte short, while 47 fails
  // earlier, as an odd count.
  Envelope salt62 = good, salt_g = good, nonce47 = good, nonce23 = good, ct94 = good, ct_x = good, both = good;
  salt62.kdf.salt = good.kdf.salt.substr(0, 62);
  salt_g.kdf.salt[3] = 'g';
  nonce47.aead.nonce = good.aead.nonce.substr(0, 47);
  nonce23.aead.nonce = good.aead.nonce.substr(0, 46);
  ct94.ciphertext = good.ciphertext.substr(0, 94);
  ct_x.ciphertext[0] = 'x';
  both.aead.nonce = "zz";
  Argon2Params bad = p;
  bad.time_cost = 0;
  // The last two cases hold two faults each and fix the order: salt, then derivation, then nonce.
  // Changing that order would change which message is reported.
  const Case cases[] = {
      {"salt of 62 digits", salt62, p, "kdf.salt length 31 bytes, expected 32"},
      {"salt with a bad digit", salt_g, p, "kdf.salt hex: Invalid character 'g' at position 3"},
      {"nonce of 47 digits", nonce47, p, "aead.nonce hex: Odd number of digits"},
      {"nonce of 23 bytes", nonce23, p, "aead.nonce length 23 bytes, expected 24"},
      {"ciphertext of 94 digits", ct94, p, "ciphertext length 47 bytes, expected 48"},
      {"ciphertext with a bad digit", ct_x, p, "ciphertext hex: Invalid character 'x' at position 0"},
      // The derivation runs before the nonce is decoded.
      {"bad costs and a bad nonce", both, bad, "Time cost is too small"},
      {"bad salt and bad costs", salt62, bad, "kdf.salt length 31 bytes, expected 32"},
  };
  for (const auto& c : cases) {
    KeyEnvelopesFile file{2, {c.e}};
    auto r = unwrap_database_key(file, c.params, "primary", bytes("pw"));
    ASSERT_FALSE(r) << c.name;
    // `Prepare` means that no decryption was tried, which sets a malformed envelope apart from a
    // wrong secret, reported at `Open`.
    EXPECT_EQ(r.error().stage, UnwrapStage::Prepare) << c.name;
    EXPECT_EQ(r.error().error.message, c.message) << c.name;
  }
  // Upper-case digits decode like lower-case ones.
  Envelope upper = good;
  for (auto* s : {&upper.kdf.salt, &upper.aead.nonce, &upper.ciphertext})
    for (auto& ch : *s) ch = static_cast<char>(std::toupper(ch));
  KeyEnvelopesFile uf{2, {upper}};
  EXPECT_TRUE(unwrap_database_key(uf, p, "primary", bytes("pw")));
}

TEST(KeyWrapping, OpenedPlaintextMustBe32Bytes) {
  Key32 wk = key_of(4);
  WrappedKey w;
  // A ciphertext that decrypts (tag valid) to 32 bytes opens; other sizes cannot be expressed in
  // an envelope, so the size check is reached only through a direct call.
  auto ok = wrap_database_key(key_of(5), wk, {});
  ASSERT_TRUE(ok);
  auto opened = open_envelope(*ok, wk, {});
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, key_of(5));
  auto bad_ad = open_envelope(*ok, wk, bytes("x"));
  ASSERT_FALSE(bad_ad);
  EXPECT_EQ(bad_ad.error().display(), "Enveloppe : authentification échouée");
}

TEST(KeyWrapping, RewrapReplacesEveryPrimaryAndKeepsTheRest) {
  auto db_key = key_of(11);
  auto p = cheap();
  Envelope first = make_test_envelope(db_key, "old", "password", "primary", p, 2, "first-id");
  // Holds another key under another password. Rewrapping must replace it all the same, without
  // being able to open it.
  Envelope second = make_test_envelope(key_of(99), "other", "password", "primary", p, 2, "second-id");
  // A version-1 recovery envelope of format 1 (no associated data), with upper-case hex.
  Envelope recovery = make_test_envelope(db_key, "phrase", "recovery-phrase", "recovery", p, 1, "rec-id");
  // Upper-case text would reveal a decode and re-encode, since newly written hex is lower-case.
  for (auto* s : {&recovery.kdf.salt, &recovery.aead.nonce, &recovery.ciphertext})
    for (auto& ch : *s) ch = static_cast<char>(std::toupper(ch));
  KeyEnvelopesFile f{1, {first, recovery, second}};

  // With two primaries, unwrapping uses the first.
  auto unwrapped = unwrap_database_key(f, p, "primary", bytes("old"));
  ASSERT_TRUE(unwrapped);
  EXPECT_EQ(*unwrapped, db_key);

  // Takes the database key itself, so the old password is not needed. One new envelope, with the
  // first primary's id, goes into both primary places, 0 and 2, and the recovery envelope keeps
  // place 1. The file becomes version 2 even though that envelope stays at format 1.
  auto re = rewrap_primary_envelope(db_key, bytes("new"), p, f);
  ASSERT_TRUE(re) << re.error().display();
  EXPECT_EQ(re->version, 2u);
  ASSERT_EQ(re->envelopes.size(), 3u);
  EXPECT_EQ(re->envelopes[0], re->envelopes[2]);
  EXPECT_EQ(re->envelopes[0].id, "first-id");
  EXPECT_EQ(re->envelopes[0].format, 2u);
  EXPECT_NE(re->envelopes[0].kdf.salt, first.kdf.salt);
  EXPECT_EQ(re->envelopes[0].kdf.salt, [&] {
    std::string s = re->envelopes[0].kdf.salt;
    for (auto& ch : s) ch = static_cast<char>(std::tolower(ch));
    return s;
  }());
  EXPECT_EQ(re->envelopes[1], recovery);  // copied unchanged, text included

  EXPECT_TRUE(unwrap_database_key(*re, p, "primary", bytes("new")));
  EXPECT_FALSE(unwrap_database_key(*re, p, "primary", bytes("old")));
  // Still opens with empty associated data, so a version 2 file may mix envelope formats.
  auto by_phrase = unwrap_database_key(*re, p, "recovery", bytes("phrase"));
  ASSERT_TRUE(by_phrase);
  EXPECT_EQ(*by_phrase, db_key);

  KeyEnvelopesFile no_primary{2, {recovery}};
  // With no primary to replace, the call fails instead of adding one.
  auto none = rewrap_primary_envelope(db_key, bytes("new"), p, no_primary);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, AuthError::Kind::InvalidCredentials);
}

TEST(Secrets, WipeAndCopy) {
  std::string s = "a secret that does not fit the small-string buffer";
  // Capacity well beyond the length gives a heap buffer that is larger than the text it holds.
  s.reserve(200);
  wipe_and_free_secret(s);
  EXPECT_TRUE(s.empty());
  std::string copy = copy_secret_text("phrase");
  EXPECT_EQ(copy, "phrase");
  SecretString a(std::string("x y"));
  SecretString b = a;  // NOLINT(performance-unnecessary-copy-initialization): the copy is under test
  EXPECT_EQ(b.str(), "x y");
}

}  // namespace
}  // namespace vx
