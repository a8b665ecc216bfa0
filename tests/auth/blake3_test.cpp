/*
 * Compares the BLAKE3 code with three kinds of reference: published digests, its own incremental
 * hasher, and the b3sum program when it is installed. One generator supplies the input bytes, and
 * the lengths cluster around block, chunk and subtree edges, where the tree changes shape. The
 * published vectors anchor the one-shot functions, and the incremental test then ties the hasher
 * to them. The large-input test relies on that link, since it takes the hasher's digest as the
 * expected value for the threaded path.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/blake3.hpp"
#include "db/uuid.hpp"
#include "support/headless_client.hpp"

namespace vx {
namespace {

// The derive_key column below holds only for this exact context string; changing one character
// changes all those digests.
constexpr const char* kContext = "BLAKE3 2019-12-27 16:29:52 test vectors context";

// Bytes count from 0 to 250 and start again, so index 251 holds 0. As 251 shares no factor with 64
// or 1024, neighbouring blocks and chunks differ, and mixing up their order would show in the
// digest.
std::vector<std::uint8_t> input_of(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i % 251);
  return v;
}

std::string hex_of(std::span<const std::uint8_t> b) { return hex_lower(b); }

// From the published test_vectors.json: the first 32 bytes of the extended outputs.
struct Vector {
  std::size_t len;
  const char* hash;
  const char* derive_key;
};
// Chunks are 1024 bytes, so 1023, 1024 and 1025 cover one byte short of a chunk, a full one and
// the first input that needs a parent node. Later rows such as 5121, five chunks and one byte,
// give unbalanced trees. The empty input has a digest of its own.
const Vector kVectors[] = {
    {0, "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262",
     "2cc39783c223154fea8dfb7c1b1660f2ac2dcbd1c1de8277b0b0dd39b7e50d7d"},
    {1, "2d3adedff11b61f14c886e35afa036736dcd87a74d27b5c1510225d0f592e213",
     "b3e2e340a117a499c6cf2398a19ee0d29cca2bb7404c73063382693bf66cb06c"},
    {1023, "10108970eeda3eb932baac1428c7a2163b0e924c9a9e25b35bba72b28f70bd11",
     "74a16c1c3d44368a86e1ca6df64be6a2f64cce8f09220787450722d85725dea5"},
    {1024, "42214739f095a406f3fc83deb889744ac00df831c10daa55189b5d121c855af7",
     "7356cd7720d5b66b6d0697eb3177d9f8d73a4a5c5e968896eb6a689684302706"},
    {1025, "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444",
     "effaa245f065fbf82ac186839a249707c3bddf6d3fdda22d1b95a3c970379bcb"},
    {2048, "e776b6028c7cd22a4d0ba182a8bf62205d2ef576467e838ed6f2529b85fba24a",
     "7b2945cb4fef70885cc5d78a87bf6f6207dd901ff239201351ffac04e1088a23"},
    {2049, "5f4d72f40d7a5f82b15ca2b2e44b1de3c2ef86c426c95c1af0b6879522563030",
     "2ea477c5515cc3dd606512ee72bb3e0e758cfae7232826f35fb98ca1bcbdf273"},
    {3072, "b98cb0ff3623be03326b373de6b9095218513e64f1ee2edd2525c7ad1e5cffd2",
     "050df97f8c2ead654d9bb3ab8c9178edcd902a32f8495949feadcc1e0480c46b"},
    {3073, "7124b49501012f81cc7f11ca069ec9226cecb8a2c850cfe644e327d22d3e1cd3",
     "72613c9ec9ff7e40f8f5c173784c532ad852e827dba2bf85b2ab4b76f7079081"},
    {4096, "015094013f57a5277b59d8475c0501042c0b642e531b0a1c8f58d2163229e969",
     "1e0d7f3db8c414c97c6307cbda6cd27ac3b030949da8e23be1a1a924ad2f25b9"},
    {4097, "9b4052b38f1c5fc8b1f9ff7ac7b27cd242487b3d890d15c96a1c25b8aa0fb995",
     "aca51029626b55fda7117b42a7c211f8c6e9ba4fe5b7a8ca922f34299500ead8"},
    {5121, "628bd2cb2004694adaab7bbd778a25df25c47b9d4155a55f8fbd79f2fe154cff",
     "b07f01e518e702f7ccb44a267e9e112d403a7b3f4883a47ffbed4b48339b3c34"},
    {7169, "a003fc7a51754a9b3c7fae0367ab3d782dccf28855a03d435f8cfe74605e7817",
     "554b0a5efea9ef183f2f9b931b7497995d9eb26f5c5c6dad2b97d62fc5ac31d9"},
    {8193, "bab6c09cb8ce8cf459261398d2e7aef35700bf488116ceb94a36d0f5f1b7bc3b",
     "af1e0346e389b17c23200270a64aa4e1ead98c61695d917de7d5b00491c9b0f1"},
    {16384, "f875d6646de28985646f34ee13be9a576fd515f76b5b0a26bb324735041ddde4",
     "160e18b5878cd0df1c3af85eb25a0db5344d43a6fbd7a8ef4ed98d0714c3f7e1"},
    {31744, "62b6960e1a44bcc1eb1a611a8d6235b6b4b78f32e7abc4fb4c6cdcce94895c47",
     "39772aef80e0ebe60596361e45b061e8f417429d529171b6764468c22928e28e"},
    {102400, "bc3e3d41a1146b069abffad3c0d44860cf664390afce4d9661f7902e7943e085",
     "4652cff7a3f385a6103b5c260fc1593e13c778dbe608efb092fe7ee69df6e9c6"},
};

TEST(Blake3, PublishedVectorsHashAndDeriveKey) {
  for (const auto& v : kVectors) {
    auto in = input_of(v.len);
    EXPECT_EQ(blake3::to_hex(blake3::hash(in)), v.hash) << "hash, length " << v.len;
    // Key derivation runs over the same input bytes as the plain hash, so a failure in this column
    // alone points at the context handling.
    EXPECT_EQ(blake3::to_hex(blake3::derive_key(kContext, in)), v.derive_key) << "derive_key, length " << v.len;
  }
}

TEST(Blake3, ExtendedOutputMatchesPublishedVectors) {
  struct Xof {
    std::size_t len;
    const char* hash;
  };
  const Xof cases[] = {
      {0,
       "af1349b9f5f9a1a6a0404dea36dcc9499bcb25c9adc112b7cc9a93cae41f3262e00f03e7b69af26b7faaf09fcd333050338ddfe085b8cc869ca98b206c08243a26f5487789e8f660afe6c99ef9e0c52b92e7393024a80459cf91f476f9ffdbda7001c22e159b402631f277ca96f2defdf1078282314e763699a31c5363165421cce14d"},
      {1025,
       "d00278ae47eb27b34faecf67b4fe263f82d5412916c1ffd97c8cb7fb814b8444f4c4a22b4b399155358a994e52bf255de60035742ec71bd08ac275a1b51cc6bfe332b0ef84b409108cda080e6269ed4b3e2c3f7d722aa4cdc98d16deb554e5627be8f955c98e1d5f9565a9194cad0c4285f93700062d9595adb992ae68ff12800ab67a"},
  };
  for (const auto& c : cases) {
    auto in = input_of(c.len);
    // 131 bytes are two 64-byte output blocks and 3 bytes of a third, so the output has to
    // continue past one block and stop inside another. The size of the span sets how much is
    // produced.
    std::vector<std::uint8_t> out(131);
    blake3::Hasher().update(in).finalize(out);
    EXPECT_EQ(hex_of(out), c.hash) << c.len;
  }
}

TEST(Blake3, IncrementalUpdatesEqualOneShot) {
  auto in = input_of(5000);
  auto whole = blake3::hash(in);
  // The steps straddle the 64-byte block and the 1024-byte chunk, so pieces end just before, on
  // and just after those edges and leave the hasher with partly filled buffers.
  for (std::size_t step : {1u, 7u, 63u, 64u, 65u, 1023u, 1024u, 1025u, 4096u}) {
    blake3::Hasher h;
    for (std::size_t i = 0; i < in.size(); i += step) {
      // The last piece is cut to what remains: with a step of 4096 the pieces are 4096 and 904
      // bytes. Without the min, subspan would run past the end.
      h.update(std::span<const std::uint8_t>(in).subspan(i, std::min(step, in.size() - i)));
    }
    EXPECT_EQ(h.finalize(), whole) << "step " << step;
  }
}

// Inputs of 4 MiB and more are hashed by threads, a subtree each: the digest is the one the
// hasher makes of the same bytes fed in pieces, around the sizes where the split changes.
TEST(Blake3, LargeInputsHashedByThreadsEqualTheHasher) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  // Must follow the subtree size used by the threaded code, or the sizes below no longer sit on
  // its split points.
  constexpr std::size_t kSubtree = 256 * 1024;
  for (std::size_t n : {4 * kMiB - 1, 4 * kMiB, 4 * kMiB + 1, 4 * kMiB + kSubtree, 4 * kMiB + kSubtree + 1,
                        9 * kMiB + 12345, 17 * kMiB + 1024}) {
    auto in = input_of(n);
    blake3::Hasher h;
    // 100003 bytes are 97 chunks and 675 bytes, so the pieces drift across chunk edges. 4 MiB
    // takes 41 full pieces and one of 94181 bytes.
    for (std::size_t i = 0; i < in.size(); i += 100'003)
      h.update(std::span<const std::uint8_t>(in).subspan(i, std::min<std::size_t>(100'003, in.size() - i)));
    const std::string want = blake3::to_hex(h.finalize());
    EXPECT_EQ(blake3::to_hex(blake3::hash(in)), want) << n;
    // The string_view overload has to give the same digest as the byte span one.
    EXPECT_EQ(blake3::to_hex(blake3::hash(std::string_view(reinterpret_cast<const char*>(in.data()), in.size()))), want)
        << n;
  }
}

// b3sum (Debian) as an independent oracle on lengths around the chunk and tree boundaries.
TEST(Blake3, AgreesWithB3sum) {
  // A missing tool skips the test instead of failing it, as the vectors above do not depend on it.
  if (std::system("command -v b3sum >/dev/null 2>&1") != 0) GTEST_SKIP() << "b3sum not installed";
  test::TempDir dir;
  for (std::size_t n : {63u, 64u, 65u, 2047u, 9216u, 65536u, 65537u, 200000u, 4194304u, 6553601u}) {
    auto in = input_of(n);
    // Gives other bytes than the published vectors use. The result wraps to 8 bits: 10 becomes
    // 317, stored as 61.
    for (auto& b : in) b = static_cast<std::uint8_t>(b * 31 + 7);
    // The same file serves each length; mode "wb" empties it first, so no bytes of a longer input
    // stay behind.
    std::string file = dir / "in.bin";
    FILE* f = std::fopen(file.c_str(), "wb");
    ASSERT_TRUE(f);
    std::fwrite(in.data(), 1, in.size(), f);
    // Closing flushes the buffered bytes, which has to happen before b3sum opens the file.
    std::fclose(f);
    for (bool derive : {false, true}) {
      std::string cmd =
          derive ? "b3sum --no-names --derive-key 'valtrix backup v1' " + file : "b3sum --no-names " + file;
      FILE* p = popen(cmd.c_str(), "r");
      ASSERT_TRUE(p);
      char buf[128] = {};
      ASSERT_TRUE(std::fgets(buf, sizeof buf, p));
      pclose(p);
      // The line read is 64 hex digits and a newline; only the digits are kept.
      std::string want(buf, 64);
      // The context has to match the quoted one in the command letter for letter.
      auto got = derive ? blake3::derive_key("valtrix backup v1", in) : blake3::hash(in);
      EXPECT_EQ(blake3::to_hex(got), want) << n << (derive ? " derive" : " hash");
    }
  }
}

}  // namespace
}  // namespace vx
