/*
 * Reads and writes the Argon2 parameters file and the key envelopes file in temporary folders and
 * checks what comes out. The reader tests store literal JSON, then compare either the record or
 * the error's kind, text and number. The writer tests compare the bytes on disk with golden
 * fixtures, so the record helpers and the fixture files have to change together. The last tests
 * cover the interim `.new` file, which is written first and then renamed onto the target.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "auth/errors.hpp"
#include "auth/io/files.hpp"
#include "auth/keys/key_files.hpp"
#include "support/files.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {
namespace fs = std::filesystem;

using test::read_file;
using test::write_file;

fs::path fixture(const char* name) { return fs::path(VALTRIX_SOURCE_DIR) / "tests/auth/fixtures" / name; }

// Positional, in the order of the array form read below: version, algorithm, Argon2 version,
// memory, time, lanes, output length. Swapping two of the numbers would still compile.
Argon2Params defaults() { return Argon2Params{1, "Argon2id", 19, 65536, 3, 4, 32}; }

// Each `*_byte` argument is the two hex digits of one byte, repeated to the full field length.
// "11" taken 32 times gives a 64-character salt, "22" taken 24 times a 48-character nonce, and
// "33" taken 48 times a 96-character ciphertext, the room needed by a 32-byte key and its 16-byte
// Poly1305 tag.
Envelope envelope(std::string id, std::string type, std::string role, const std::string& salt_byte,
                  const std::string& nonce_byte, const std::string& ct_byte) {
  auto rep = [](const std::string& b, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += b;
    return s;
  };
  return Envelope{std::move(id),
                  2,
                  std::move(type),
                  std::move(role),
                  KdfParams{"Argon2id", rep(salt_byte, 32), 65536, 3, 4},
                  AeadParams{"XChaCha20-Poly1305", rep(nonce_byte, 24)},
                  rep(ct_byte, 48)};
}

// The ids are fixed rather than generated because the written result is compared byte for byte
// with key_envelopes.json.
KeyEnvelopesFile fixture_envelopes() {
  return KeyEnvelopesFile{
      2,
      {envelope("01890a5d-ac96-774b-bcce-b302099a8057", "password", "primary", "11", "22", "33"),
       envelope("01890a5d-ac97-7c3e-8f21-5b7a0d1e2f34", "recovery-phrase", "recovery", "44", "55", "66")}};
}

const std::string kParams =
    R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3,"parallelism":4,"output_len":32})";

// An empty `message_part` accepts any message, since `find("")` answers 0 and not npos. `number`
// is compared in each case, so leaving it at 0 asserts that the error carries no number.
struct ParamsCase {
  const char* name;
  std::string text;
  AuthError::Kind kind;
  std::string message_part;  // contained in the message (text payload)
  std::uint32_t number = 0;  // numeric payload
};

TEST(KeyFiles, Argon2ParamsReaderCases) {
  test::TempDir dir;
  auto path = fs::path(dir.path()) / kArgon2ParamsFile;
  // Two faults in one text, version 2 and a lower-case name, so that the reported error shows
  // which check comes first: the version.
  const std::string v2_lower =
      R"({"version":2,"algorithm":"argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3,"parallelism":4,"output_len":32})";
  // Numbers are read strictly: 4294967296 is 2^32, one above the largest u32, and `3.0` is refused
  // although its value is whole. The array form has no names, so a short one is reported by its
  // length, 6, and not by the missing member.
  const ParamsCase cases[] = {
      {"version before algorithm", v2_lower, AuthError::Kind::UnsupportedFormatVersion, "", 2},
      {"lower-case algorithm",
       R"({"version":1,"algorithm":"argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3,"parallelism":4,"output_len":32})",
       AuthError::Kind::UnknownAlgorithm, "argon2id"},
      {"argon2 version 16",
       R"({"version":1,"algorithm":"argon2id","argon2_version":16,"memory_cost":65536,"time_cost":3,"parallelism":4,"output_len":32})",
       AuthError::Kind::UnknownArgon2Version, "", 16},
      {"missing output_len",
       R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3,"parallelism":4})",
       AuthError::Kind::ParamsJsonInvalid, "output_len"},
      {"duplicate member",
       R"({"version":1,"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3,"parallelism":4,"output_len":32})",
       AuthError::Kind::ParamsJsonInvalid, "version"},
      {"byte-order mark", "\xEF\xBB\xBF" + kParams, AuthError::Kind::ParamsJsonInvalid, ""},
      {"text after the object", kParams + " x", AuthError::Kind::ParamsJsonInvalid, ""},
      {"negative memory_cost",
       R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":-1,"time_cost":3,"parallelism":4,"output_len":32})",
       AuthError::Kind::ParamsJsonInvalid, "memory_cost"},
      {"memory_cost above u32",
       R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":4294967296,"time_cost":3,"parallelism":4,"output_len":32})",
       AuthError::Kind::ParamsJsonInvalid, "u32"},
      {"number as string",
       R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":"65536","time_cost":3,"parallelism":4,"output_len":32})",
       AuthError::Kind::ParamsJsonInvalid, "memory_cost"},
      {"fraction",
       R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3.0,"parallelism":4,"output_len":32})",
       AuthError::Kind::ParamsJsonInvalid, "time_cost"},
      {"array of six", R"([1,"Argon2id",19,65536,3,4])", AuthError::Kind::ParamsJsonInvalid, "invalid length 6"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto r = read_argon2_params(path);
    // Asking a successful result for its error is undefined behaviour, so a failure has to stop
    // the test here.
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().display();
    EXPECT_NE(r.error().message.find(c.message_part), std::string::npos) << c.name << ": " << r.error().message;
    EXPECT_EQ(r.error().number, c.number) << c.name;
  }
}

TEST(KeyFiles, Argon2ParamsAcceptedForms) {
  test::TempDir dir;
  auto path = fs::path(dir.path()) / kArgon2ParamsFile;
  Argon2Params zero_memory = defaults();
  zero_memory.memory_cost = 0;
  // Outer white space, member order and unknown members, nested ones included, make no difference
  // to the record. The array form is matched by position instead of by name.
  const std::pair<std::string, Argon2Params> cases[] = {
      {kParams, defaults()},
      {R"( {"output_len":32,"parallelism":4,"time_cost":3,"memory_cost":65536,"argon2_version":19,"algorithm":"Argon2id","version":1} )",
       defaults()},
      {R"([1,"Argon2id",19,65536,3,4,32])", defaults()},
      {R"({"comment":{"any":[1,2]},"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":65536,"time_cost":3,"parallelism":4,"output_len":32})",
       defaults()},
      // Costs are checked only when a key is derived.
      {R"({"version":1,"algorithm":"Argon2id","argon2_version":19,"memory_cost":0,"time_cost":3,"parallelism":4,"output_len":32})",
       zero_memory},
  };
  for (const auto& [text, want] : cases) {
    write_file(path, text);
    auto r = read_argon2_params(path);
    ASSERT_TRUE(r) << text << ": " << r.error().display();
    EXPECT_EQ(*r, want) << text;
  }
  auto missing = read_argon2_params(fs::path(dir.path()) / "absent.json");
  ASSERT_FALSE(missing);
  // A file that is not there gives `Io` with the system's own text, which keeps it apart from a
  // file that exists but holds bad JSON.
  EXPECT_EQ(missing.error().kind, AuthError::Kind::Io);
  EXPECT_NE(missing.error().message.find("No such file"), std::string::npos);
}

TEST(KeyFiles, EnvelopesReaderCases) {
  test::TempDir dir;
  auto path = fs::path(dir.path()) / kKeyEnvelopesFile;
  // Leaves out `format` and uses one-byte hex strings. The reader accepts them further down, so
  // lengths are not checked at this stage.
  const std::string env =
      R"({"id":"a","type":"password","role":"primary","kdf":{"algorithm":"Argon2id","salt":"AB","memory_cost":1,"time_cost":1,"parallelism":1},"aead":{"algorithm":"XChaCha20-Poly1305","nonce":"cd"},"ciphertext":"EF"})";
  struct Case {
    const char* name;
    std::string text;
    AuthError::Kind kind;
    std::string message;  // exact, or prefix when ends with '*'
    std::uint32_t number = 0;
  };
  // The first text breaks two rules, and the version is reported before the empty list. A missing
  // member is reported with its place, `envelopes[0].kdf`, so that one bad envelope among several
  // can be found.
  const Case cases[] = {
      {"version 3 before the empty list", R"({"version":3,"envelopes":[]})", AuthError::Kind::UnsupportedFormatVersion,
       "", 3},
      {"empty list", R"({"version":1,"envelopes":[]})", AuthError::Kind::EnvelopesFileInvalid,
       "au moins une enveloppe requise"},
      {"text after the object", R"({"version":1,"envelopes":[)" + env + "]}x", AuthError::Kind::EnvelopesFileInvalid,
       "JSON: *"},
      {"missing salt",
       R"({"version":2,"envelopes":[{"id":"a","type":"p","role":"r","kdf":{"algorithm":"A","memory_cost":1,"time_cost":1,"parallelism":1},"aead":{"algorithm":"X","nonce":""},"ciphertext":""}]})",
       AuthError::Kind::EnvelopesFileInvalid, "JSON: missing field `salt` (member envelopes[0].kdf)"},
      {"duplicate member", R"({"version":2,"version":2,"envelopes":[)" + env + "]}",
       AuthError::Kind::EnvelopesFileInvalid, "JSON: *"},
      {"byte-order mark", "\xEF\xBB\xBF{\"version\":2,\"envelopes\":[" + env + "]}",
       AuthError::Kind::EnvelopesFileInvalid, "JSON: *"},
  };
  for (const auto& c : cases) {
    write_file(path, c.text);
    auto r = read_key_envelopes(path);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().kind, c.kind) << c.name << ": " << r.error().display();
    std::string m = c.message;
    // `rfind(prefix, 0)` can match only at position 0, which makes it a starts-with test: `JSON:
    // *` is cut to `JSON: ` and the message must begin with that. Other entries, the empty one
    // included, must match in full.
    if (!m.empty() && m.back() == '*') {
      EXPECT_EQ(r.error().message.rfind(m.substr(0, m.size() - 1), 0), 0u) << c.name << ": " << r.error().message;
    } else {
      EXPECT_EQ(r.error().message, m) << c.name;
    }
    EXPECT_EQ(r.error().number, c.number) << c.name;
  }

  // Without "format" an envelope reads as format 1; hex text is kept as written (case included).
  write_file(path, R"({"version":1,"envelopes":[)" + env + "]}");
  auto r = read_key_envelopes(path);
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ(r->envelopes.size(), 1u);
  EXPECT_EQ(r->envelopes[0].format, 1u);
  EXPECT_EQ(r->envelopes[0].kdf.salt, "AB");
  EXPECT_EQ(r->envelopes[0].ciphertext, "EF");

  // The array form of every record reads the same.
  write_file(path, R"([2,[["a",2,"password","primary",["Argon2id","AB",1,1,1],["XChaCha20-Poly1305","cd"],"EF"]]])");
  // Elements go by position: id, format, type, role, kdf, aead, ciphertext. The second one states
  // the format, hence 2 here where the object without it read as 1.
  auto arr = read_key_envelopes(path);
  ASSERT_TRUE(arr) << arr.error().display();
  EXPECT_EQ(arr->version, 2u);
  EXPECT_EQ(arr->envelopes[0].format, 2u);
  EXPECT_EQ(arr->envelopes[0].kdf.salt, "AB");
}

TEST(KeyFiles, WrittenFilesMatchTheGoldenFixtures) {
  test::TempDir dir;
  auto auth = fs::path(dir.path()) / "data" / "auth";  // missing folders are created
  ASSERT_TRUE(write_argon2_params(auth / kArgon2ParamsFile, defaults()));
  ASSERT_TRUE(write_key_envelopes(auth / kKeyEnvelopesFile, fixture_envelopes()));
  // Compared as raw bytes, so member order, spacing and line ends are part of what the fixtures
  // hold fixed.
  EXPECT_EQ(read_file(auth / kArgon2ParamsFile), read_file(fixture("argon2_params.json")));
  EXPECT_EQ(read_file(auth / kKeyEnvelopesFile), read_file(fixture("key_envelopes.json")));
  EXPECT_FALSE(fs::exists(auth / "key_envelopes.json.new"));
  EXPECT_FALSE(fs::exists(auth / "argon2_params.json.new"));

  // Read back, the fixtures give the records that made them.
  auto p = read_argon2_params(fixture("argon2_params.json"));
  auto e = read_key_envelopes(fixture("key_envelopes.json"));
  ASSERT_TRUE(p && e);
  EXPECT_EQ(*p, defaults());
  EXPECT_EQ(*e, fixture_envelopes());

  // Key material is readable by its owner only.
  struct stat st{};
  ASSERT_EQ(::stat((auth / kKeyEnvelopesFile).c_str(), &st), 0);
  // The mask keeps the nine permission bits and drops the file type that `st_mode` also holds.
  // 0600 is read and write for the owner, nothing for group and others.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(KeyFiles, FailedRenameLeavesTargetAndInterimFile) {
  test::TempDir dir;
  auto target = fs::path(dir.path()) / kKeyEnvelopesFile;
  // A folder in the target's place makes the rename fail.
  fs::create_directories(target / "occupied");
  // The new content is complete in the interim file before the rename is tried, so a failure at
  // that point loses neither what stood at the target nor the new envelopes.
  auto r = write_key_envelopes(target, fixture_envelopes());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, AuthError::Kind::Io);
  EXPECT_TRUE(fs::is_directory(target));
  EXPECT_EQ(read_file(fs::path(dir.path()) / "key_envelopes.json.new"), read_file(fixture("key_envelopes.json")));
}

TEST(KeyFiles, InterimAndExtensionNames) {
  // Only the part after the last dot is replaced, so `a.b.c` becomes `a.b.json.new`. A name
  // without an extension gains one, and a leading dot belongs to the name, so `.hidden` stays
  // whole.
  const std::pair<std::string, std::string> cases[] = {
      {"/d/auth/key_envelopes.json", "/d/auth/key_envelopes.json.new"},
      {"/b/save.valtrix-backup", "/b/save.json.new"},
      {"/b/save", "/b/save.json.new"},
      {"/b/.hidden", "/b/.hidden.json.new"},
      {"/b/a.b.c", "/b/a.b.json.new"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(with_extension(in, "json.new").string(), want) << in;
}

}  // namespace
}  // namespace vx
