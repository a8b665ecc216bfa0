// The IMAP client against a scripted server: answers a real server never gives.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>

#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "postel/errors.hpp"
#include "postel/imap/imap_client.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/tls_stream.hpp"

namespace vx::postel {
namespace {

using test::FakeImap;

// The least a session needs to log in, select the inbox and leave. There is no entry for fetching:
// `fetch_summaries` is answered under "FETCH" and `fetch_raw_message` under "UID", the first word
// after the tag of a UID FETCH, so a test adds the one it uses.
const std::map<std::string, std::string> kBase = {
    {"LOGIN", "$T OK logged in\r\n"},
    {"SELECT", "* 3 EXISTS\r\n* FLAGS (\\Seen)\r\n$T OK [READ-WRITE] selected\r\n"},
    {"LOGOUT", "* BYE\r\n$T OK bye\r\n"},
};

// Works on a copy of `kBase`: a word already there, such as SELECT, has its reply replaced, and a
// new one, such as FETCH, is added.
std::map<std::string, std::string> with(std::string word, std::string reply) {
  auto s = kBase;
  s[std::move(word)] = std::move(reply);
  return s;
}

PostelAccount account_on(int port) {
  PostelAccount a;
  a.id = "x";
  a.email = "user@example.org";
  a.imap_host = "127.0.0.1";
  a.imap_port = static_cast<std::uint16_t>(port);
  return a;
}

// The tests change two process-wide settings, the certificate path in the environment and the
// network timeout, so the fixture puts both back around each test.
class PostelFakeImap : public ::testing::Test {
 protected:
  // The final 1 overwrites an existing value. Without it the path left by
  // UntrustedCertificateFails would stay in force for a test run after it in the same process.
  void SetUp() override { ::setenv("SSL_CERT_FILE", test::MailCa::get().ca_file.c_str(), 1); }
  // Runs even when an ASSERT has left the test early, so a one-second limit does not leak into the
  // next test.
  void TearDown() override { set_network_timeout(std::chrono::seconds(60)); }

  // Logs in, selects, fetches `set`; the summaries or the error text.
  static Result<std::vector<MailSummary>> fetch(FakeImap& server, const std::string& set = "1:3") {
    // The session is local and ends on return, while the caller's server is still running. An
    // error from any step is passed on unchanged, so callers can compare its text.
    auto s = open_imap_session(account_on(server.port()), "pw");
    if (!s) return std::unexpected(s.error());
    auto n = select_inbox(*s);
    if (!n) return std::unexpected(n.error());
    return fetch_summaries(*s, set);
  }
};

TEST_F(PostelFakeImap, OddSummariesTakeTheirEmptyValues) {
  FakeImap server(with("FETCH",
                       // no UID; a NIL From list
                       "* 1 FETCH (ENVELOPE (NIL \"Sans expediteur\" NIL NIL NIL NIL NIL NIL NIL NIL) "
                       "INTERNALDATE \"18-Dec-2026 12:00:00 +0200\")\r\n"
                       // a day that does not exist, a sender without name nor host, invalid UTF-8
                       "* 2 FETCH (UID 7 INTERNALDATE \"30-Feb-2026 10:00:00 +0000\" ENVELOPE (NIL \"caf\xE9\" "
                       "((NIL NIL \"boite\" NIL)) NIL NIL NIL NIL NIL NIL NIL))\r\n"
                       // an offset of 24 hours, an empty personal name
                       "* 3 FETCH (UID 9 INTERNALDATE \"18-Dec-2026 12:00:00 +2400\" ENVELOPE (NIL NIL "
                       "((\"\" NIL \"jean\" \"example.org\")) NIL NIL NIL NIL NIL NIL NIL))\r\n"
                       "$T OK done\r\n"));
  auto list = fetch(server);
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 3u);
  const auto& a = (*list)[0];
  EXPECT_EQ(a.uid, 0u);
  EXPECT_EQ(a.subject, "Sans expediteur");
  EXPECT_EQ(a.from_name, "");
  EXPECT_EQ(a.from_email, "");
  // 12:00 at +0200 is 10:00 UTC.
  EXPECT_EQ(a.date, *internal_date_ms(2026, 12, 18, 10, 0, 0, 0));
  const auto& b = (*list)[1];
  EXPECT_EQ(b.uid, 7u);
  EXPECT_EQ(b.date, 0);
  // A lone E9 byte is not valid UTF-8 and becomes U+FFFD, written EF BF BD.
  EXPECT_EQ(b.subject, "caf\xEF\xBF\xBD");
  // Without a personal name, the mailbox part stands in for it.
  EXPECT_EQ(b.from_name, "boite");
  // The NIL host leaves nothing after the "@", but the "@" itself is kept.
  EXPECT_EQ(b.from_email, "boite@");
  const auto& c = (*list)[2];
  EXPECT_EQ(c.date, 0);
  // An empty personal name is handled like NIL: the mailbox part replaces it.
  EXPECT_EQ(c.from_name, "jean");
  EXPECT_EQ(c.from_email, "jean@example.org");
}

// Two ways to fail: a well-shaped date with an unknown month, and text with no date shape at all.
// Either costs only the date. In the second response the UID comes after the bad date and must
// still be read.
TEST_F(PostelFakeImap, UnparsableInternalDateIsZero) {
  FakeImap server(
      with("FETCH",
           "* 1 FETCH (UID 4 INTERNALDATE \"18-Foo-2026 12:00:00 +0000\" ENVELOPE (NIL \"s\" NIL NIL NIL NIL "
           "NIL NIL NIL NIL))\r\n* 2 FETCH (INTERNALDATE \"hier\" UID 6)\r\n$T OK done\r\n"));
  auto list = fetch(server, "1:2");
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].uid, 4u);
  EXPECT_EQ((*list)[0].date, 0);
  EXPECT_EQ((*list)[0].subject, "s");
  EXPECT_EQ((*list)[1].uid, 6u);
  EXPECT_EQ((*list)[1].date, 0);
}

TEST_F(PostelFakeImap, LiteralOverTheBoundEndsTheCommand) {
  // 67108865 is 64 MiB plus one byte. Only a few bytes follow the announcement, so the refusal has
  // to come from the announced size and not from data received.
  FakeImap server(with("UID", "* 1 FETCH (UID 5 BODY[] {67108865}\r\nxxxx"));
  auto s = open_imap_session(account_on(server.port()), "pw");
  ASSERT_TRUE(s) << s.error().message;
  ASSERT_TRUE(select_inbox(*s));
  auto raw = fetch_raw_message(*s, 5);
  ASSERT_FALSE(raw);
  EXPECT_EQ(raw.error().kind, PostelError::Kind::Imap);
  EXPECT_NE(raw.error().message.find("literal"), std::string::npos) << raw.error().message;
}

TEST_F(PostelFakeImap, SilentServerTimesOut) {
  set_network_timeout(std::chrono::seconds(1));
  // Login still succeeds from `kBase`; the silence begins at SELECT.
  FakeImap server(with("SELECT", ""));
  const auto t0 = std::chrono::steady_clock::now();
  auto s = open_imap_session(account_on(server.port()), "pw");
  ASSERT_TRUE(s) << s.error().message;
  auto n = select_inbox(*s);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().kind, PostelError::Kind::Imap);
  EXPECT_NE(n.error().message.find("timed out"), std::string::npos) << n.error().message;
  // Wide enough for a loaded machine, yet under the 60 s that `TearDown` restores, so a client
  // that ignored the one-second setting would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

TEST_F(PostelFakeImap, OneDeadlineForEachStepHoweverTheServerTrickles) {
  set_network_timeout(std::chrono::seconds(1));
  test::FakeScript script;
  // With these replies the login would succeed if the greeting were ever accepted, so a failure
  // can only come from the time limit.
  script.replies = kBase;
  // 24 bytes, one every 200 ms: each read gets a byte long before the limit, the whole does not.
  script.greeting_stream = [](const test::Send& send, const std::string&) {
    for (char c : std::string("* OK slow greeting here\r\n")) {
      // Stops once the client has given up; otherwise the server thread would go on sleeping
      // through the rest of the text.
      if (!send(std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  };
  FakeImap server(script);
  const auto t0 = std::chrono::steady_clock::now();
  auto s = open_imap_session(account_on(server.port()), "pw");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("timed out"), std::string::npos) << s.error().message;
  // The full greeting takes nearly 5 s to send, so ending before 3.5 s shows that the limit covers
  // the whole step and is not renewed by each byte.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(3500));
}

TEST_F(PostelFakeImap, AFailedSessionEndsWithoutLogout) {
  // One refusal by a tagged NO, and one untagged line whose unbalanced list cannot be parsed
  // although a tagged OK follows.
  for (const char* select : {"$T NO [SERVERBUG] nope\r\n", "* OK [PERMANENTFLAGS ((] x\r\n$T OK\r\n"}) {
    FakeImap server(with("SELECT", select));
    {
      // The inner block destroys the session before the received lines are read, since a LOGOUT
      // could still be sent at that point.
      auto s = open_imap_session(account_on(server.port()), "pw");
      ASSERT_TRUE(s) << s.error().message;
      auto n = select_inbox(*s);
      ASSERT_FALSE(n) << select;
      EXPECT_EQ(n.error().kind, PostelError::Kind::Imap);
    }
    // Leaves the server thread time to record a late line; checking at once could miss a LOGOUT
    // still on its way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& line : server.received()) EXPECT_EQ(line.find("LOGOUT"), std::string::npos) << line;
  }
}

TEST_F(PostelFakeImap, PlainTextOnTheTlsPort) {
  FakeImap server(kBase, /*tls=*/false);
  // A distinctive password, so that finding it in a received line cannot be a coincidence.
  auto s = open_imap_session(account_on(server.port()), "mot-de-passe-en-clair");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().kind, PostelError::Kind::Imap);
  // Nothing said in the clear: whatever reached the server is the start of a TLS handshake (read
  // as a line or not, depending on when the client gave up), never a command or the password.
  for (const auto& line : server.received()) {
    EXPECT_EQ(line.find("LOGIN"), std::string::npos) << line;
    EXPECT_EQ(line.find("mot-de-passe-en-clair"), std::string::npos) << line;
    EXPECT_EQ(line.find("CAPABILITY"), std::string::npos) << line;
  }
}

TEST_F(PostelFakeImap, LoginRefusalsAndLineBreaks) {
  FakeImap server(with("LOGIN", "$T NO [AUTHENTICATIONFAILED] nope\r\n"));
  auto s = open_imap_session(account_on(server.port()), "pw");
  ASSERT_FALSE(s);
  // `rfind` with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(s.error().message.rfind("login: ", 0), 0u) << s.error().message;
  EXPECT_NE(s.error().message.find("nope"), std::string::npos) << s.error().message;

  FakeImap other(kBase);
  // Sent as it stands, the line break would end the LOGIN line and turn "A1 LOGOUT" into a command
  // of its own. This server accepts any login, so the refusal must come from the client, before
  // LOGIN is sent.
  auto t = open_imap_session(account_on(other.port()), "pw\r\nA1 LOGOUT");
  ASSERT_FALSE(t);
  EXPECT_EQ(t.error().message.rfind("login: ", 0), 0u);
  for (const auto& line : other.received()) EXPECT_EQ(line.find("LOGIN"), std::string::npos) << line;
}

TEST_F(PostelFakeImap, RefusedCommandsCarryTheServerText) {
  FakeImap bad(with("SELECT", "$T BAD [CLIENTBUG] no such thing\r\n"));
  auto s = open_imap_session(account_on(bad.port()), "pw");
  ASSERT_TRUE(s) << s.error().message;
  auto n = select_inbox(*s);
  ASSERT_FALSE(n);
  // The prefix tells a tagged BAD from a tagged NO, which gives "No Response: " below.
  EXPECT_EQ(n.error().message.rfind("Bad Response: ", 0), 0u) << n.error().message;
  EXPECT_NE(n.error().message.find("no such thing"), std::string::npos) << n.error().message;

  FakeImap no(with("FETCH", "$T NO [SERVERBUG] fetch failed\r\n"));
  auto list = fetch(no);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().message.rfind("No Response: ", 0), 0u) << list.error().message;

  FakeImap no_body(with("UID", "$T NO [SERVERBUG] body failed\r\n"));
  auto t = open_imap_session(account_on(no_body.port()), "pw");
  ASSERT_TRUE(t) << t.error().message;
  ASSERT_TRUE(select_inbox(*t));
  auto raw = fetch_raw_message(*t, 3);
  ASSERT_FALSE(raw);
  // The whole text is compared: the bracketed code is dropped and only the words after it remain.
  EXPECT_EQ(raw.error().message, "No Response: body failed");
}

TEST_F(PostelFakeImap, UnreadableGreeting) {
  // The first is not an IMAP response at all; the second is a valid one that turns the client
  // away.
  for (const char* greeting : {"220 this is SMTP\r\n", "* BYE go away\r\n"}) {
    FakeImap server(kBase, /*tls=*/true, greeting);
    auto s = open_imap_session(account_on(server.port()), "pw");
    ASSERT_FALSE(s) << greeting;
    EXPECT_EQ(s.error().kind, PostelError::Kind::Imap);
    // The "login: " prefix belongs to failures of the login step, and here the session fails
    // before reaching it.
    EXPECT_EQ(s.error().message.rfind("login: ", 0), std::string::npos) << s.error().message;
  }
}

TEST_F(PostelFakeImap, UntrustedCertificateFails) {
  ::setenv("SSL_CERT_FILE", "/nonexistent", 1);
  // The server is the same as in the tests that succeed; only the client's CA file is missing, so
  // the certificate cannot be verified.
  FakeImap server(kBase);
  auto s = open_imap_session(account_on(server.port()), "pw");
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().message.find("certificate"), std::string::npos) << s.error().message;
}

}  // namespace
}  // namespace vx::postel
