/*
 * Checks signature verification with keys and signatures generated on the spot. One payload is
 * signed and accepted in several forms, then a table changes the key, signature or message and
 * expects a precise error. On success the verifier hands back the trusted comment.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "shell/minisign.hpp"
#include "shell/minisign_signer.hpp"

namespace vx::shell {
namespace {

using test::Signer;
using test::to_b64;

TEST(Minisign, AcceptsOnlyWhatTheConfiguredKeySigned) {
  Signer maker, other;
  const std::string update = "binary update payload\x01\x02";
  const std::string good = maker.sign(update, "timestamp:1700000000\tfile:valtrix");
  auto ok = verify_minisign(maker.key_file_b64(), good, update);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(*ok, "timestamp:1700000000\tfile:valtrix");
  EXPECT_TRUE(verify_minisign(maker.key_line(), good, update));           // key line alone
  EXPECT_TRUE(verify_minisign(maker.key_file_b64(), maker.sign(update, "c", false), update));  // legacy

  // The replacement leaves the payload signature intact, so only the signature over the comment
  // can fail.
  std::string tampered_comment = good;
  tampered_comment.replace(tampered_comment.find("1700000000"), 10, "1800000000");
  Signer impostor;  // another secret key that claims the configured key's id
  impostor.id = maker.id;
  // The error text shows which check refused the input: a foreign key id gives "signature d'une
  // autre clé", while a matching id with a signature that does not verify gives "signature
  // invalide".
  struct Case {
    const char* what;
    std::string key, sig, msg, error;
  };
  const Case cases[] = {
      {"changed payload", maker.key_file_b64(), good, update + "!", "signature invalide"},
      {"changed trusted comment", maker.key_file_b64(), tampered_comment, update, "commentaire de confiance invalide"},
      {"other key", other.key_file_b64(), good, update, "signature d'une autre clé"},
      {"signed by other", maker.key_file_b64(), other.sign(update, "c"), update, "signature d'une autre clé"},
      {"the configured key's id, another key's signature", maker.key_file_b64(), impostor.sign(update, "c"), update,
       "signature invalide"},
      {"truncated", maker.key_file_b64(), good.substr(0, good.find("trusted")), update, "signature mal formée"},
      {"garbage key", "%%%", good, update, "clé publique invalide"},
      {"empty signature", maker.key_file_b64(), "", update, "signature mal formée"},
  };
  for (const auto& c : cases) {
    auto r = verify_minisign(c.key, c.sig, c.msg);
    // Fatal on purpose: the error may only be read when there is no value.
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
  }
}

}  // namespace
}  // namespace vx::shell
