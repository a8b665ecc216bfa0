// The OAuth2 helpers on values: PKCE, the token endpoint's answers, the redirect's query.

#include <gtest/gtest.h>

#include <string>

#include "postel/oauth/loopback.hpp"
#include "postel/oauth/oauth.hpp"

namespace vx::postel::oauth {
namespace {

TEST(PostelOauth, PkceChallengeAndFreshValues) {
  // BASE64URL(SHA-256(verifier)) without padding, as Python's hashlib and base64 make it.
  EXPECT_EQ(s256_challenge("dBjftJeZ4CVP-mJ92IZJQ6s5QdGZcyZ_9r3Gqm7IFdE"),
            "xJXo34eDhSHNeIPkLxHJ-ko4LHNEvfUDp_50wPTSmwU");
  const Pkce a = new_pkce();
  const Pkce b = new_pkce();
  // 43 characters is the length of 32 bytes in unpadded base64url (256 bits at 6 per character,
  // rounded up); the alphabet check below also rules out "=", "+" and "/".
  EXPECT_EQ(a.verifier.size(), 43u);
  EXPECT_EQ(a.verifier.view().find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string_view::npos);
  EXPECT_NE(a.verifier.view(), b.verifier.view());
  EXPECT_EQ(a.challenge, s256_challenge(a.verifier.view()));
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // A prefix is not a match: the lengths have to agree too.
  EXPECT_FALSE(same_secret("abc", "ab"));
}

TEST(PostelOauth, TokenEndpointAnswers) {
  const std::int64_t now = 1'000'000;
  auto ok = tokens_of_answer(200, R"({"access_token":"A","refresh_token":"R","token_type":"Bearer","expires_in":60})",
                             now, nullptr);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->access.view(), "A");
  EXPECT_EQ(ok->refresh.view(), "R");
  // expires_in counts seconds while now and expires_at are in milliseconds: 1,000,000 + 60 * 1,000
  // = 1,060,000.
  EXPECT_EQ(ok->expires_at, now + 60'000);
  // A refresh without a new refresh token keeps the old one; expires_in as text is read.
  Tokens old{SecretString(std::string("A0")), SecretString(std::string("R0")), 0};
  // The token type is matched whatever its case: "bearer" here, "Bearer" above.
  auto kept = tokens_of_answer(200, R"({"access_token":"B","token_type":"bearer","expires_in":"30"})", now, &old);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refresh.view(), "R0");
  EXPECT_EQ(kept->expires_at, now + 30'000);

  struct Case {
    int status;
    const char* body;
    PostelError::Kind kind;
  };
  // invalid_grant and invalid_client ask for a new sign-in; a server error does not. Status 200
  // alone is not enough: a type other than Bearer, a missing access token, a body that is not JSON
  // and a token holding CR LF are all refused.
  const Case refused[] = {
      {400, R"({"error":"invalid_grant","error_description":"revoked"})", PostelError::Kind::SignIn},
      {401, R"({"error":"invalid_client"})", PostelError::Kind::SignIn},
      {500, R"({"error":"server_error"})", PostelError::Kind::Imap},
      {200, R"({"access_token":"A","token_type":"mac"})", PostelError::Kind::Imap},
      {200, R"({"token_type":"Bearer"})", PostelError::Kind::Imap},
      {200, "<html>", PostelError::Kind::Imap},
      {200, "{\"access_token\":\"A\\r\\nB\"}", PostelError::Kind::Imap},
  };
  for (const auto& c : refused) {
    auto r = tokens_of_answer(c.status, c.body, now, &old);
    ASSERT_FALSE(r) << c.body;
    EXPECT_EQ(r.error().kind, c.kind) << c.body;
    // The old refresh token is passed in with every case, so this catches an error text that would
    // repeat it.
    EXPECT_EQ(r.error().message.find("R0"), std::string::npos);
  }
}

TEST(PostelOauth, KeptTokensAndRefreshMargin) {
  Tokens t{SecretString(std::string("acc\"ess")), SecretString(std::string("ref")), 5'000'000};
  // The quote inside the access token has to survive being written as text and read back.
  auto back = tokens_of(tokens_text(t).view());
  ASSERT_TRUE(back);
  EXPECT_EQ(back->access.view(), "acc\"ess");
  EXPECT_EQ(back->refresh.view(), "ref");
  EXPECT_EQ(back->expires_at, 5'000'000);
  // Text that is not a kept token pair gives no value, so a plain password is not taken for
  // tokens.
  EXPECT_FALSE(tokens_of("un ancien mot de passe"));
  // Refreshed once less than the margin is left.
  const auto margin = std::chrono::duration_cast<std::chrono::milliseconds>(kRefreshMargin).count();
  // The limit itself counts as due: one millisecond more than the margin left is still fine,
  // exactly the margin is not.
  EXPECT_FALSE(needs_refresh(t, 5'000'000 - margin - 1));
  EXPECT_TRUE(needs_refresh(t, 5'000'000 - margin));
  // Without an access token a refresh is due whatever the expiry, here 9,000 seconds away.
  EXPECT_TRUE(needs_refresh(Tokens{SecretString(), SecretString(std::string("r")), 9'000'000}, 0));
}

TEST(PostelOauth, RedirectQueryAndAuthorizationAddress) {
  EXPECT_EQ(query_value("code=a%2Fb+c&state=xyz", "code"), "a/b c");
  EXPECT_EQ(query_value("code=1&state=xyz", "state"), "xyz");
  // The name is compared whole, so "codex" does not answer for "code"; a name without "=" is
  // present with an empty value.
  EXPECT_EQ(query_value("codex=1", "code"), std::nullopt);
  EXPECT_EQ(query_value("code", "code"), "");
  // Malformed escapes are kept as they stand rather than dropped or refused.
  EXPECT_EQ(query_value("code=%zz%4", "code"), "%zz%4");
  Provider p;
  p.authorization_endpoint = "https://id.example/auth";
  p.client_id = "client id";
  p.scope = "mail offline_access";
  const std::string url = authorization_url(p, "http://127.0.0.1:5000/", "st", "ch", "a@b.fr");
  // The exact comparison fixes the order of the parameters and their escaping: a space becomes
  // %20, not "+".
  EXPECT_EQ(url,
            "https://id.example/auth?response_type=code&client_id=client%20id&redirect_uri=http%3A%2F%2F127.0.0.1%"
            "3A5000%2F&scope=mail%20offline_access&state=st&code_challenge=ch&code_challenge_method=S256&login_hint="
            "a%40b.fr");
}

}  // namespace
}  // namespace vx::postel::oauth
