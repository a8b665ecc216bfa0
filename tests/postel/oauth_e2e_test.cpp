// OAuth2 accounts through the real executable: the sign-in's loopback redirect answered by a
// stand-in browser, Dovecot checking the access token at the stand-in provider (its oauth2
// passdb), aiosmtpd with XOAUTH2 doing the same; the token refreshed before it expires and after
// the server refused it, a revoked sign-in answered as one to do again, and no token anywhere the
// user or a log could see it.

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "mail_servers.hpp"
#include "postel_session.hpp"

namespace vx::test {
namespace {

using std::chrono::seconds;

const std::string kMessage =
    "From: Alice <alice@example.org>\r\nTo: postel@example.org\r\nSubject: Bonjour\r\n"
    "Message-ID: <oauth-1@example.org>\r\nDate: Mon, 01 Jun 2026 10:00:00 +0000\r\n\r\nUn message.\r\n";

struct Servers {
  OauthProvider provider;
  DovecotServer dovecot;
  SmtpServer smtp;
  Servers() : smtp("XOAUTH2", "unused", false, provider.introspection_url()) {
    dovecot.add_message(kMessage, 1780308000);
    dovecot.use_oauth2(provider.introspection_url());
    dovecot.start();
  }
  Json input() const {
    return Json{{"email", DovecotServer::kUser},
                {"displayName", "Postel"},
                {"imapHost", "127.0.0.1"},
                {"imapPort", dovecot.port()},
                {"smtpHost", "127.0.0.1"},
                {"smtpPort", smtp.port()},
                {"useTls", true}};
  }
  Json stats() const { return Json::parse(provider.stats()); }
};

// Everything a user or a log could see, gathered to be searched for tokens.
struct Seen {
  std::vector<std::string> texts;
  std::set<std::string> tokens;
  void keep_tokens(const std::string& entry) {
    auto j = Json::parse(entry, nullptr, false);
    if (!j.is_object()) return;
    for (const char* k : {"access", "refresh"})
      if (j.contains(k) && j[k].is_string() && !j[k].get<std::string>().empty()) tokens.insert(j[k].get<std::string>());
  }
};

// Begins a sign-in with the stand-in provider by its discovery document; the flow and the address.
Json begin(Session& s, const Servers& servers, Seen& seen) {
  auto r = s.call("cmd_postel_oauth_start", {{"provider", "other"},
                                             {"issuer", servers.provider.issuer()},
                                             {"clientId", OauthProvider::kClientId},
                                             {"email", DovecotServer::kUser}});
  seen.texts.push_back(r.raw);
  EXPECT_TRUE(r.ok) << r.raw;
  return r.value;
}

TEST(PostelOauth, SignInRefreshAndSignInAgain) {
  Servers servers;
  Session s;
  Seen seen;

  // The table's providers have no client id in a test build: offered, not available.
  Json providers = s.ok("cmd_postel_oauth_providers");
  ASSERT_EQ(providers.size(), 2u);
  EXPECT_EQ(providers[0]["id"], "google");
  EXPECT_EQ(providers[0]["available"], false);
  EXPECT_EQ(s.err("cmd_postel_oauth_start", {{"provider", "google"}, {"email", "a@b.fr"}})["message"],
            "fournisseur sans identifiant client");
  // Discovery refuses an address in clear text that leaves the machine.
  EXPECT_EQ(s.err("cmd_postel_oauth_start", {{"provider", "other"},
                                             {"issuer", "http://provider.example/"},
                                             {"clientId", "x"},
                                             {"email", "a@b.fr"}})["message"],
            "adresse du fournisseur refusée");

  Json started = begin(s, servers, seen);
  const std::string url = started["url"].get<std::string>();
  EXPECT_EQ(url.rfind(servers.provider.issuer() + "/authorize?", 0), 0u) << url;
  EXPECT_NE(url.find("code_challenge_method=S256"), std::string::npos) << url;
  EXPECT_EQ(started["redirectUri"].get<std::string>().rfind("http://127.0.0.1:", 0), 0u);

  const long wait = s.send("cmd_postel_oauth_finish", {{"flow", started["flow"]}, {"input", servers.input()}});
  // A page that forges the answer with another state is refused, and the sign-in waits on.
  Json forged = Json::parse(browse(url, "--state forged"));
  EXPECT_EQ(forged["status"], 400) << forged;
  EXPECT_NE(forged["page"].get<std::string>().find("Réponse refusée"), std::string::npos);
  Json page = Json::parse(browse(url));
  EXPECT_EQ(page["status"], 200) << page;
  EXPECT_NE(page["page"].get<std::string>().find("Connexion réussie"), std::string::npos);
  Reply done = s.wait(wait, seconds(60));
  seen.texts.push_back(done.raw);
  ASSERT_TRUE(done.ok) << done.raw;
  EXPECT_EQ(done.value["auth"], "oauth2");
  EXPECT_EQ(done.value["imapHost"], "127.0.0.1");
  const std::string id = done.value["id"].get<std::string>();
  // The code came with the state asked for and was exchanged with the PKCE verifier.
  Json stats = servers.stats();
  EXPECT_EQ(stats["code_grants"], 1) << stats;
  EXPECT_EQ(stats["bad_verifier"], 0) << stats;
  seen.keep_tokens(keyring_secret(id));
  ASSERT_EQ(seen.tokens.size(), 2u) << "the credential entry keeps the access and refresh tokens";

  // IMAP (XOAUTH2 checked by Dovecot at the provider) and SMTP (XOAUTH2 at aiosmtpd).
  Json list = s.ok("cmd_postel_fetch", {{"id", id}});
  ASSERT_EQ(list.size(), 1u) << list;
  EXPECT_EQ(list[0]["subject"], "Bonjour");
  auto sent = s.call("cmd_postel_send", {{"id", id}, {"to", "bob@example.org"}, {"subject", "s"}, {"body", "b"}});
  seen.texts.push_back(sent.raw);
  EXPECT_TRUE(sent.ok) << sent.raw;
  EXPECT_EQ(servers.smtp.auth_used(), std::vector<std::string>{"XOAUTH2"});
  EXPECT_EQ(servers.smtp.messages().size(), 1u);

  // The server no longer takes the access token (expired early): IMAP refuses it once, it is
  // refreshed and taken. The new one lives 30 s, within the margin: SMTP refreshes it before use,
  // and so does every login after (the servers never see it expired).
  servers.provider.control("expire=1&expires_in=30");
  const int refused_before = servers.stats()["introspect_inactive"].get<int>();
  Json check = s.ok("cmd_postel_check_account", {{"id", id}});
  seen.texts.push_back(check.dump());
  EXPECT_EQ(check["imap"]["ok"], true) << check;
  EXPECT_EQ(check["smtp"]["ok"], true) << check;
  stats = servers.stats();
  EXPECT_EQ(stats["refresh_grants"], 2) << stats;
  EXPECT_EQ(stats["introspect_inactive"].get<int>(), refused_before + 1) << stats;
  seen.keep_tokens(keyring_secret(id));
  check = s.ok("cmd_postel_check_account", {{"id", id}});
  EXPECT_EQ(check["imap"]["ok"], true) << check;
  EXPECT_EQ(check["smtp"]["ok"], true) << check;
  stats = servers.stats();
  EXPECT_EQ(stats["refresh_grants"], 4) << stats;
  EXPECT_EQ(stats["introspect_inactive"].get<int>(), refused_before + 1) << "refreshed before, not after " << stats;
  seen.keep_tokens(keyring_secret(id));

  // Revoked at the provider: the user is told to sign in again, for IMAP and for a send.
  servers.provider.control("revoke=1");
  check = s.ok("cmd_postel_check_account", {{"id", id}});
  seen.texts.push_back(check.dump());
  EXPECT_EQ(check["imap"]["kind"], "SignIn") << check;
  EXPECT_EQ(check["smtp"]["kind"], "SignIn") << check;
  Json e = s.err("cmd_postel_send", {{"id", id}, {"to", "bob@example.org"}, {"subject", "s"}, {"body", "b"}});
  seen.texts.push_back(e.dump());
  EXPECT_EQ(e["kind"], "SignIn") << e;
  EXPECT_EQ(servers.smtp.messages().size(), 1u);

  // Signed in again with the provider it kept: the same account works, with new tokens.
  servers.provider.control("expires_in=3600");
  started =
      s.ok("cmd_postel_oauth_start", {{"provider", "account"}, {"email", DovecotServer::kUser}, {"accountId", id}});
  ASSERT_TRUE(started.is_object());
  const long again =
      s.send("cmd_postel_oauth_finish", {{"flow", started["flow"]}, {"input", servers.input()}, {"accountId", id}});
  EXPECT_EQ(Json::parse(browse(started["url"].get<std::string>()))["status"], 200);
  done = s.wait(again, seconds(60));
  seen.texts.push_back(done.raw);
  ASSERT_TRUE(done.ok) << done.raw;
  EXPECT_EQ(done.value["id"], id);
  EXPECT_EQ(s.ok("cmd_postel_list_accounts").size(), 1u);
  check = s.ok("cmd_postel_check_account", {{"id", id}});
  EXPECT_EQ(check["imap"]["ok"], true) << check;
  seen.keep_tokens(keyring_secret(id));

  // The user refuses at the provider: the sign-in ends with that said.
  servers.provider.control("deny=1");
  started = begin(s, servers, seen);
  const long denied = s.send("cmd_postel_oauth_finish", {{"flow", started["flow"]}, {"input", servers.input()}});
  EXPECT_EQ(Json::parse(browse(started["url"].get<std::string>()))["status"], 200);
  done = s.wait(denied, seconds(60));
  ASSERT_FALSE(done.ok);
  EXPECT_EQ(done.value["message"], "connexion refusée : access_denied") << done.raw;
  // A sign-in cancelled ends its wait at once.
  servers.provider.control("deny=0");
  started = begin(s, servers, seen);
  const long cancelled = s.send("cmd_postel_oauth_finish", {{"flow", started["flow"]}, {"input", servers.input()}});
  EXPECT_TRUE(s.call("cmd_postel_oauth_cancel", {{"flow", started["flow"]}}).ok);
  done = s.wait(cancelled, seconds(30));
  EXPECT_EQ(done.value["message"], "connexion annulée") << done.raw;

  // No token in any reply, in the application's log or in the servers' logs.
  seen.texts.push_back(s.stderr_text());
  seen.texts.push_back(servers.dovecot.log());
  seen.texts.push_back(servers.provider.log());
  ASSERT_GE(seen.tokens.size(), 6u);
  for (const auto& token : seen.tokens) {
    for (const auto& text : seen.texts) EXPECT_EQ(text.find(token), std::string::npos) << text.substr(0, 300);
  }
}

}  // namespace
}  // namespace vx::test
