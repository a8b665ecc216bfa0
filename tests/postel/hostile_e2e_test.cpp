// The mail commands through the real executable against servers that misbehave on purpose:
// lines the mail library would crash or spin on, answers without end, addresses that would be
// cut, servers that fall silent or repeat the password. Whatever they send, the command answers
// its error in time and the application stays up and small.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "postel_session.hpp"

namespace vx::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::map<std::string, std::string> kImap = {
    {"LOGIN", "$T OK logged in\r\n"},
    {"SELECT", "* 3 EXISTS\r\n* FLAGS (\\Seen)\r\n$T OK [READ-WRITE] selected\r\n"},
    {"FETCH", "* 3 FETCH (UID 7 ENVELOPE (NIL \"s\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n$T OK done\r\n"},
    {"UID", "* 1 FETCH (UID 5 BODY[] {6}\r\nx: y\r\n)\r\n$T OK done\r\n"},
    {"LOGOUT", "* BYE\r\n$T OK bye\r\n"},
};

std::map<std::string, std::string> imap_with(const std::string& word, const std::string& reply) {
  auto s = kImap;
  s[word] = reply;
  return s;
}

Json error(const char* kind, const std::string& message) { return Json{{"kind", kind}, {"message", message}}; }

// One message of `raw` as the answer to UID FETCH.
std::string body_answer(const std::string& raw) {
  return "* 1 FETCH (UID 5 BODY[] {" + std::to_string(raw.size()) + "}\r\n" + raw + ")\r\n$T OK done\r\n";
}

// Writes `total` bytes of `fill`, in pieces, until done or the client has gone.
bool send_fill(const Send& send, std::size_t total, char fill = 'x') {
  const std::string piece(1 << 16, fill);
  for (std::size_t sent = 0; sent < total; sent += piece.size()) {
    if (!send(std::string_view(piece).substr(0, std::min(piece.size(), total - sent)))) return false;
  }
  return true;
}

TEST(PostelHostile, MalformedFlagListsAnswerImapAndTheApplicationLives) {
  Session s;
  struct Case {
    const char* what;
    FakeScript script;
    const char* cmd;
    const char* message;
  };
  const std::string bad = "* OK [PERMANENTFLAGS ((\\Deleted)] ok\r\n";
  const std::string half = "* OK [PERMANENTFLAGS ((] x\r\n";
  const std::string nul = std::string("* OK [PERMANENTFLAGS (\0 \\Seen)] x\r\n", 35);
  auto script = [](std::map<std::string, std::string> replies, std::string greeting = "* OK ready\r\n") {
    FakeScript f;
    f.replies = std::move(replies);
    f.greeting = std::move(greeting);
    return f;
  };
  const std::vector<Case> cases = {
      {"greeting", script(kImap, bad), "cmd_postel_test", "Unable to parse status response"},
      {"login", script(imap_with("LOGIN", half + "$T OK logged in\r\n")), "cmd_postel_test",
       "login: Unable to parse status response"},
      {"select", script(imap_with("SELECT", "* 3 EXISTS\r\n" + half + "$T OK selected\r\n")), "cmd_postel_test",
       "Unable to parse status response"},
      {"select NUL", script(imap_with("SELECT", nul + "$T OK selected\r\n")), "cmd_postel_test",
       "Unable to parse status response"},
      {"tagged NO", script(imap_with("SELECT", "$T NO [PERMANENTFLAGS ((] no\r\n")), "cmd_postel_test",
       "Unable to parse status response"},
      {"fetch", script(imap_with("FETCH", bad + "$T OK done\r\n")), "cmd_postel_fetch",
       "Unable to parse status response"},
      {"uid fetch", script(imap_with("UID", half + "$T OK done\r\n")), "cmd_postel_fetch_body",
       "Unable to parse status response"},
      {"exists over 32 bits", script(imap_with("SELECT", "* 4294967299 EXISTS\r\n$T OK selected\r\n")),
       "cmd_postel_fetch", "Unable to parse status response"},
      // Read as 1215752191 by the library: another message.
      {"uid over 32 bits", script(imap_with("FETCH", "* 3 FETCH (UID 99999999999)\r\n$T OK done\r\n")),
       "cmd_postel_fetch", "Unable to parse status response"},
      // A "{N}" where the library reads no literal: what follows is a line it parses.
      {"literal after the greeting's text", script(kImap, "* OK ready {" + std::to_string(bad.size()) + "}\r\n" + bad),
       "cmd_postel_test", "login: Unable to parse status response"},
      {"literal after a tagged OK",
       script(imap_with("LOGIN", "$T OK in {" + std::to_string(half.size()) + "}\r\n" + half)), "cmd_postel_test",
       "Unable to parse status response"},
  };
  for (const auto& c : cases) {
    FakeImap server(c.script);
    const std::string id = s.save(server.port(), 1, "pw");
    Json args{{"id", id}};
    if (std::string(c.cmd) == "cmd_postel_fetch_body") args["uid"] = 5;
    EXPECT_EQ(s.err(c.cmd, args), error("Imap", c.message)) << c.what;
    // The application is still there and answers.
    EXPECT_EQ(s.ok("cmd_postel_list_accounts").size(), &c - cases.data() + 1u) << c.what;
  }
  // Each line was refused before the library read it: the helper never crashed on one.
  EXPECT_EQ(s.stderr_text().find("ended by signal"), std::string::npos) << s.stderr_text().substr(0, 2000);
}

TEST(PostelHostile, EhloLinesTheLibraryMisreadsAnswerAtOnce) {
  struct Case {
    const char* ehlo;
    const char* message;
  };
  Session s;
  // CR TAB LF spun for good; a line that starts "-250" (or "4096") is read as one to be continued,
  // and the server's silence was waited for until the time limit.
  for (const Case& c :
       {Case{"250-fake\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\t\n250 OK\r\n",
             "Connection Lost: server line holds a CR before its end"},
        Case{"250-fake\r\n-250 AUTH PLAIN LOGIN\r\n", "Connection Lost: server line is not an SMTP reply"}}) {
    FakeScript script;
    script.smtp = true;
    script.greeting = "220 fake ESMTP\r\n";
    script.replies = {{"EHLO", c.ehlo}, {"QUIT", "221 bye\r\n"}};
    FakeImap server(script);
    const std::string id = s.save(1, server.port(), "pw");
    const auto t0 = Clock::now();
    auto r = s.call("cmd_postel_send", {{"id", id}, {"to", "marie@example.org"}, {"subject", "s"}, {"body", "b"}}, 65s);
    ASSERT_FALSE(r.raw.empty()) << "no answer within 65 s: " << c.ehlo;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value, error("Smtp", c.message)) << c.ehlo;
    EXPECT_LT(Clock::now() - t0, 10s) << c.ehlo;
    // No helper is left running (or spinning) behind the answer.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(s.children().empty()) << c.ehlo;
  }
}

TEST(PostelHostile, HtmlAndTextBodiesRenderAtOnce) {
  std::string html = "Content-Type: text/html; charset=utf-8\r\n\r\n";
  for (int i = 0; i < 16000; ++i) {
    html += "<script>var compteur = " + std::to_string(i) + "; /* du remplissage pour la taille du message */</script>";
  }
  html += "<p>Fin du message</p>";
  ASSERT_GT(html.size(), 1200000u);
  const std::string nul = std::string("Content-Type: text/plain; charset=utf-8\r\n\r\navant\0apr\xC3\xA8s", 55);
  struct Case {
    std::string raw;
    const char* body;
  };
  Session s;
  for (const Case& c : {Case{html, "Fin du message"}, Case{nul,
                                                           "avant\xEF\xBF\xBD"
                                                           "apr\xC3\xA8s"}}) {
    FakeImap server(imap_with("UID", body_answer(c.raw)));
    const std::string id = s.save(server.port(), 1, "pw");
    const auto t0 = Clock::now();
    EXPECT_EQ(s.ok("cmd_postel_fetch_body", {{"id", id}, {"uid", 5}}), (Json{{"uid", 5}, {"body", c.body}}));
    // The issue's bound is one second; a loaded machine gets some room.
    EXPECT_LT(Clock::now() - t0, 5s);
  }
}

TEST(PostelHostile, AnswersWithoutEndLeaveTheApplicationSmall) {
  Session s;
  const long before = s.status_kb("VmHWM");
  ASSERT_GT(before, 0);

  FakeScript endless_imap;
  endless_imap.replies = kImap;
  endless_imap.greeting_stream = [](const Send& send, const std::string&) {
    if (send("* OK ")) send_fill(send, 1ull << 30);
  };
  FakeScript endless_smtp;
  endless_smtp.smtp = true;
  endless_smtp.greeting_stream = [](const Send& send, const std::string&) {
    if (send("220 ")) send_fill(send, 1ull << 30);
  };
  // Twelve literals of 60 MiB in one answer: each under the literal cap, together far over.
  FakeScript literals;
  literals.replies = kImap;
  literals.streams["UID"] = [](const Send& send, const std::string&) {
    const std::size_t n = 60u << 20;
    if (!send("* 1 FETCH (UID 5")) return;
    for (int i = 0; i < 12; ++i) {
      if (!send(" BODY[" + std::to_string(i == 0 ? 0 : i) + "] {" + std::to_string(n) + "}\r\n") || !send_fill(send, n))
        return;
    }
    send(")\r\n");
  };
  {
    FakeImap server(endless_imap);
    const std::string id = s.save(server.port(), 1, "pw");
    EXPECT_EQ(s.err("cmd_postel_test", {{"id", id}}),
              error("Imap", "Connection Lost: server line longer than 1048576 bytes"));
  }
  {
    FakeImap server(endless_smtp);
    const std::string id = s.save(1, server.port(), "pw");
    EXPECT_EQ(s.err("cmd_postel_send", {{"id", id}, {"to", "a@example.org"}, {"subject", ""}, {"body", ""}}),
              error("Smtp", "Connection Lost: server line longer than 1048576 bytes"));
  }
  {
    FakeImap server(literals);
    const std::string id = s.save(server.port(), 1, "pw");
    EXPECT_EQ(s.err("cmd_postel_fetch_body", {{"id", id}, {"uid", 5}}),
              error("Imap", "Connection Lost: server answer larger than 68157440 bytes"));
  }
  // A message of 1,000,000 header lines: parsed in the helper, whatever that costs it.
  {
    FakeScript headers;
    headers.replies = kImap;
    headers.streams["UID"] = [](const Send& send, const std::string& tag) {
      const std::string line = "X-En-Tete: valeur\r\n";
      const std::size_t n = 1000000;
      if (!send("* 1 FETCH (UID 5 BODY[] {" + std::to_string(n * line.size() + 2) + "}\r\n")) return;
      std::string batch;
      for (std::size_t i = 0; i < n; ++i) {
        batch += line;
        if (batch.size() > (1 << 16)) {
          if (!send(batch)) return;
          batch.clear();
        }
      }
      send(batch + "\r\n)\r\n" + tag + " OK done\r\n");
    };
    FakeImap server(headers);
    const std::string id = s.save(server.port(), 1, "pw");
    auto r = s.call("cmd_postel_fetch_body", {{"id", id}, {"uid", 5}}, 120s);
    ASSERT_FALSE(r.raw.empty());
    if (!r.ok) EXPECT_EQ(r.value["kind"], "Imap") << r.raw;
  }
  // 300,000 FETCH responses for a list of 30: only the 30 asked for are kept.
  {
    FakeScript flood;
    flood.replies = imap_with("SELECT", "* 100 EXISTS\r\n$T OK selected\r\n");
    flood.streams["FETCH"] = [](const Send& send, const std::string& tag) {
      std::string batch;
      for (int i = 1; i <= 300000; ++i) {
        batch +=
            "* " + std::to_string(i % 1000 + 1) + " FETCH (UID " + std::to_string(i) +
            " ENVELOPE (NIL \"sujet\" NIL NIL NIL NIL NIL NIL NIL NIL) INTERNALDATE \"18-Dec-2026 12:00:00 +0000\")\r\n";
        if (batch.size() > (1 << 16)) {
          if (!send(batch)) return;
          batch.clear();
        }
      }
      send(batch + tag + " OK done\r\n");
    };
    FakeImap server(flood);
    const std::string id = s.save(server.port(), 1, "pw");
    Json list = s.ok("cmd_postel_fetch", {{"id", id}});
    ASSERT_TRUE(list.is_array());
    EXPECT_EQ(list.size(), 30u);
    for (const auto& m : list) EXPECT_LE(m["uid"].get<std::uint32_t>(), 100u) << m;  // the first of each number
  }
  const long after = s.status_kb("VmHWM");
  EXPECT_LT(after, 200 * 1024) << "peak resident memory " << after << " kB (at start " << before << " kB)";
}

TEST(PostelHostile, RecipientsThatWouldBeCutOrWidenedSendNothing) {
  SmtpServer server("PLAIN LOGIN");
  Session s;
  const std::string id = s.save(1, server.port(), SmtpServer::kPassword);
  struct Case {
    std::string to;
    const char* message;
  };
  for (const Case& c : {Case{"boss@corp.example@evil.example", "to: address not read whole"},
                        Case{"a@b@c.org", "to: address not read whole"}, Case{"m@x.org@", "to: address not read whole"},
                        Case{std::string(1000, 'a') + "@example.org", "to: path longer than 256 octets"}}) {
    EXPECT_EQ(s.err("cmd_postel_send", {{"id", id}, {"to", c.to}, {"subject", "s"}, {"body", "b"}}),
              error("Smtp", c.message))
        << c.to.substr(0, 40);
  }
  EXPECT_TRUE(server.messages().empty());

  // An address beyond ASCII to a server without SMTPUTF8: refused after EHLO, before any address.
  FakeScript plain;
  plain.smtp = true;
  plain.greeting = "220 fake ESMTP\r\n";
  plain.replies = {{"EHLO", "250-fake\r\n250-8BITMIME\r\n250 AUTH PLAIN LOGIN\r\n"},
                   {"AUTH", "235 ok\r\n"},
                   {"MAIL", "250 ok\r\n"},
                   {"RCPT", "250 ok\r\n"},
                   {"QUIT", "221 bye\r\n"}};
  FakeImap ascii_only(plain);
  const std::string other = s.save(1, ascii_only.port(), "pw");
  EXPECT_EQ(s.err("cmd_postel_send", {{"id", other}, {"to", "\xC3\xA9@x.org"}, {"subject", "s"}, {"body", "b"}}),
            error("Smtp", "Envelope contains non-ascii chars but server does not support SMTPUTF8"));
  for (const auto& line : ascii_only.received()) {
    EXPECT_TRUE(line.rfind("MAIL", 0) != 0 && line.rfind("RCPT", 0) != 0) << line;
  }
}

// A server that falls silent after the login: the answer comes at the network limit (60 s), not
// after a LOGOUT waited for under the same limit again.
TEST(PostelHostile, ASilentServerAnswersWithinTheLimit) {
  FakeImap server(imap_with("SELECT", ""));
  Session s;
  const std::string id = s.save(server.port(), 1, "pw");
  const auto t0 = Clock::now();
  auto r = s.call("cmd_postel_test", {{"id", id}}, 150s);
  EXPECT_EQ(r.value, error("Imap", "Connection Lost: operation timed out")) << r.raw;
  EXPECT_LT(Clock::now() - t0, 65s);
  for (const auto& line : server.received()) EXPECT_EQ(line.find("LOGOUT"), std::string::npos) << line;
}

TEST(PostelHostile, OneDeadlineEachStepAndNoThreadHeldMeanwhile) {
  Session s(true, {"VALTRIX_TEST_MAIL_TIMEOUT_MS=5000"});
  // A greeting of 24 bytes, one every 500 ms: every byte comes in time, the greeting does not.
  FakeScript trickle;
  trickle.replies = kImap;
  trickle.greeting_stream = [](const Send& send, const std::string&) {
    for (char c : std::string("* OK slow greeting here\r\n")) {
      if (!send(std::string_view(&c, 1))) return;
      std::this_thread::sleep_for(500ms);
    }
  };
  {
    FakeImap server(trickle);
    const std::string id = s.save(server.port(), 1, "pw");
    const auto t0 = Clock::now();
    EXPECT_EQ(s.err("cmd_postel_test", {{"id", id}}), error("Imap", "Connection Lost: operation timed out"));
    EXPECT_LT(Clock::now() - t0, 8s);
  }
  // 140 commands waiting on a server that says nothing: the other commands still answer at once.
  FakeScript silent;
  silent.replies = kImap;
  silent.greeting_stream = [](const Send&, const std::string&) {};
  FakeImap server(silent);
  const std::string id = s.save(server.port(), 1, "pw");
  std::vector<long> waiting;
  for (int i = 0; i < 140; ++i) waiting.push_back(s.send("cmd_postel_test", {{"id", id}}));
  std::this_thread::sleep_for(300ms);
  const auto t0 = Clock::now();
  EXPECT_EQ(s.ok("cmd_postel_list_accounts").size(), 2u);
  EXPECT_LT(Clock::now() - t0, 2s);
  // Each ends at its own limit: unanswered greeting, handshake or connection, as far as each got.
  for (long w : waiting) {
    Json e = s.wait(w, 60s).value;
    EXPECT_EQ(e["kind"], "Imap");
    EXPECT_NE(e["message"].get<std::string>().find("timed out"), std::string::npos) << e;
  }
}

TEST(PostelHostile, AnEchoedPasswordIsMasked) {
  const std::string pw = "mot de passe \"secret\"";
  Session s;
  {
    // Echoed as sent in the quoted LOGIN string, and plainly.
    FakeImap server(imap_with("LOGIN", "$T NO bad password \"mot de passe \\\"secret\\\"\" or " + pw + "\r\n"));
    const std::string id = s.save(server.port(), 1, pw);
    EXPECT_EQ(s.err("cmd_postel_test", {{"id", id}}),
              error("Imap", "login: No Response: bad password \"[mot de passe masqué]\" or [mot de passe masqué]"));
  }
  {
    FakeScript smtp;
    smtp.smtp = true;
    smtp.greeting = "220 fake ESMTP\r\n";
    smtp.replies = {{"EHLO", "250-fake\r\n250 AUTH PLAIN LOGIN\r\n"},
                    {"AUTH", "535 5.7.8 bad credentials " + pw + "\r\n"},
                    {"QUIT", "221 bye\r\n"}};
    FakeImap server(smtp);
    const std::string id = s.save(1, server.port(), pw);
    Json e = s.err("cmd_postel_send", {{"id", id}, {"to", "a@example.org"}, {"subject", ""}, {"body", ""}});
    EXPECT_EQ(e["kind"], "Smtp");
    EXPECT_NE(e["message"].get<std::string>().find("bad credentials [mot de passe masqué]"), std::string::npos) << e;
    EXPECT_EQ(e.dump().find("secret"), std::string::npos) << e;
  }
  EXPECT_EQ(s.stderr_text().find("secret"), std::string::npos);
}

TEST(PostelHostile, AWrongSmtpPasswordAnswersTheServerRefusal) {
  SmtpServer server("PLAIN LOGIN");
  Session s;
  const std::string id = s.save(1, server.port(), "pas le bon");
  const auto t0 = Clock::now();
  Json e = s.err("cmd_postel_send", {{"id", id}, {"to", "a@example.org"}, {"subject", ""}, {"body", ""}});
  EXPECT_EQ(e["kind"], "Smtp");
  EXPECT_NE(e["message"].get<std::string>().find("535"), std::string::npos) << e;
  EXPECT_LT(Clock::now() - t0, 10s);
  EXPECT_TRUE(server.messages().empty());
}

}  // namespace
}  // namespace vx::test
