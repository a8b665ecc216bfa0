#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "shell/minisign.hpp"

namespace vx::shell {
namespace {

std::string to_b64(const std::string& bytes) {
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// A signer laid out as minisign files are: the key file and the .minisig text.
struct Signer {
  unsigned char pk[crypto_sign_PUBLICKEYBYTES], sk[crypto_sign_SECRETKEYBYTES];
  std::string id;
  Signer() {
    EXPECT_GE(sodium_init(), 0);
    crypto_sign_keypair(pk, sk);
    id.resize(8);
    randombytes_buf(id.data(), 8);
  }
  std::string key_line() const { return to_b64("Ed" + id + std::string(reinterpret_cast<const char*>(pk), 32)); }
  std::string key_file_b64() const {
    return to_b64("untrusted comment: minisign public key 0123456789ABCDEF\n" + key_line() + "\n");
  }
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
    std::string both = sig + comment;
    unsigned char g[64];
    crypto_sign_detached(g, nullptr, reinterpret_cast<const unsigned char*>(both.data()), both.size(), sk);
    return "untrusted comment: signature from minisign secret key\n" + to_b64((prehash ? "ED" : "Ed") + id + sig) +
           "\ntrusted comment: " + comment + "\n" + to_b64(std::string(reinterpret_cast<char*>(g), 64)) + "\n";
  }
};

TEST(Minisign, AcceptsOnlyWhatTheConfiguredKeySigned) {
  Signer maker, other;
  const std::string update = "binary update payload\x01\x02";
  const std::string good = maker.sign(update, "timestamp:1700000000\tfile:valtrix");
  auto ok = verify_minisign(maker.key_file_b64(), good, update);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "timestamp:1700000000\tfile:valtrix");
  EXPECT_TRUE(verify_minisign(maker.key_line(), good, update));           // key line alone
  EXPECT_TRUE(verify_minisign(maker.key_file_b64(), maker.sign(update, "c", false), update));  // legacy

  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("1700000000"), 10, "1800000000");
  std::string other_id_sig = good;  // same bytes, but claims to be from the other key
  struct Case {
    const char* what;
    std::string key, sig, msg, error;
  };
  const Case cases[] = {
      {"changed payload", maker.key_file_b64(), good, update + "!", "signature invalide"},
      {"changed trusted comment", maker.key_file_b64(), tampered_comment, update, "commentaire de confiance invalide"},
      {"other key", other.key_file_b64(), good, update, "signature d'une autre clé"},
      {"signed by other", maker.key_file_b64(), other.sign(update, "c"), update, "signature d'une autre clé"},
      {"truncated", maker.key_file_b64(), good.substr(0, good.find("trusted")), update, "signature mal formée"},
      {"garbage key", "%%%", good, update, "clé publique invalide"},
      {"empty signature", maker.key_file_b64(), "", update, "signature mal formée"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.key, c.sig, c.msg);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace vx::shell
