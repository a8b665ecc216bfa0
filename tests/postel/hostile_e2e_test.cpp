// The mail commands through the real executable against servers that misbehave on purpose:
// lines the mail library would crash or spin on, answers without end, addresses that would be
// cut, servers that fall silent or repeat the password. Whatever they send, the command answers
// its error in time and the application stays up and small.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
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

std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Each line the mail library crashes on, in its one-space spelling and in spellings the library
// reads the same (TABs, runs of spaces, blanks inside brackets): the screen refuses every one, so
// the helper answers the refusal and is never ended by a signal. A crash of the helper would give
// the same answer text: the application's log, which says how a helper ended, tells them apart.
TEST(PostelHostile, CrashingLinesAreRefusedBeforeTheLibraryHoweverSpelled) {
  Session s;
  struct Case {
    std::string what;
    FakeScript script;
    const char* cmd;
    std::string message;
  };
  auto script = [](std::map<std::string, std::string> replies, std::string greeting = "* OK ready\r\n") {
    FakeScript f;
    f.replies = std::move(replies);
    f.greeting = std::move(greeting);
    return f;
  };
  const std::string unparsable = "Unable to parse status response";
  const std::string bad = "* OK [PERMANENTFLAGS ((] x\r\n";
  const std::string literal_bad = "{" + std::to_string(bad.size()) + "}\r\n" + bad;
  const std::string two_mib(2u << 20, 'x');
  std::vector<Case> cases;
  // `spellings`: the one-space spelling first.
  auto rows = [&](const std::string& what, std::vector<std::string> spellings, auto make, const char* cmd,
                  const std::string& message) {
    for (std::size_t i = 0; i < spellings.size(); ++i) {
      cases.push_back({what + (i == 0 ? " (one space)" : " (spelling " + std::to_string(i) + ")"), make(spellings[i]),
                       cmd, message});
    }
  };
  auto in_select = [&](const std::string& line) {
    return script(imap_with("SELECT", "* 3 EXISTS\r\n" + line + "$T OK selected\r\n"));
  };
  auto as_greeting = [&](const std::string& line) { return script(kImap, line); };
  auto in_login = [&](const std::string& lines) { return script(imap_with("LOGIN", lines)); };
  auto in_body = [&](const std::string& line) { return script(imap_with("UID", line + "$T OK done\r\n")); };
  rows("malformed PERMANENTFLAGS",
       {"* OK [PERMANENTFLAGS ((] x\r\n", "* OK [PERMANENTFLAGS\t((] x\r\n", "* OK [PERMANENTFLAGS  ((] x\r\n",
        "* OK [\tPERMANENTFLAGS ((] x\r\n", "*  OK  [ PERMANENTFLAGS ( (] x\r\n"},
       in_select, "cmd_postel_test", unparsable);
  rows("PERMANENTFLAGS in the greeting",
       {"* OK [PERMANENTFLAGS (\\Seen)] hi\r\n", "* OK [PERMANENTFLAGS\t(\\Seen)] hi\r\n",
        "*\tOK [ PERMANENTFLAGS (\\Seen)] hi\r\n"},
       as_greeting, "cmd_postel_test", unparsable);
  rows("BADCHARSET in the greeting", {"* OK [BADCHARSET (UTF-8)] hi\r\n", "* OK [BADCHARSET\t(UTF-8)] hi\r\n"},
       as_greeting, "cmd_postel_test", unparsable);
  rows("ALERT without text",
       {"$T OK [ALERT]\r\n", "$T OK [ALERT]\t\r\n", "$T OK [ALERT ]\r\n", "$T  OK  [\talert]\r\n"}, in_login,
       "cmd_postel_test", "login: " + unparsable);
  rows("a second BADCHARSET",
       {"* OK [BADCHARSET (a)] x\r\n$T OK [BADCHARSET (b)] x\r\n",
        "* OK [BADCHARSET (a)] x\r\n$T OK [BADCHARSET\t(b)] x\r\n",
        "*  OK [BADCHARSET (a)] x\r\n$T OK [BADCHARSET] x\r\n"},
       in_login, "cmd_postel_test", "login: " + unparsable);
  rows("a list smuggled as a literal after the greeting",
       {"* OK " + literal_bad, "*  OK " + literal_bad, "*\tOK " + literal_bad}, as_greeting, "cmd_postel_test",
       "login: " + unparsable);
  rows("a 2 MiB line smuggled as a literal after the greeting",
       {"* OK {2097152}\r\n" + two_mib + "\r\n", "*  OK {2097152}\r\n" + two_mib + "\r\n"}, as_greeting,
       "cmd_postel_test", "login: Connection Lost: server line longer than 1048576 bytes");
  std::string deep = "* 1 FETCH (UID 5 BODYSTRUCTURE ", spaced_deep = deep;
  for (int i = 0; i < 30000; ++i) deep += "(", spaced_deep += "( ";
  rows("BODYSTRUCTURE 30,000 deep", {deep + "\r\n", spaced_deep + "\r\n"}, in_body, "cmd_postel_fetch_body",
       unparsable);
  for (const auto& c : cases) {
    FakeImap server(c.script);
    const std::string id = s.save(server.port(), 1, "pw");
    Json args{{"id", id}};
    if (std::string(c.cmd) == "cmd_postel_fetch_body") args["uid"] = 5;
    const std::size_t crashes = count_of(s.stderr_text(), "ended by signal");
    EXPECT_EQ(s.err(c.cmd, args), error("Imap", c.message)) << c.what;
    std::this_thread::sleep_for(100ms);  // the log line of a helper that ended is written after the answer
    EXPECT_EQ(count_of(s.stderr_text(), "ended by signal"), crashes) << c.what << " crashed the helper";
  }
  EXPECT_EQ(s.ok("cmd_postel_list_accounts").size(), cases.size());
}

// One fetch, by each route that once made the application hold hundreds of megabytes: spacing
// that walked around the filter of FETCH responses (300,000 summaries for a list of 30), a
// subject whose every byte is written six times over in JSON, numbers over 32 bits behind a TAB
// (read modulo 2^32 as another message's). The list holds what was asked for, or the command
// answers its error, and the application's peak memory grows by little over the fetch.
TEST(PostelHostile, OneFetchHoldsLittleInTheApplicationWhateverTheRoute) {
  Session s;
  ASSERT_TRUE(s.reset_peak()) << "the kernel does not let the peak memory be reset";
  auto flood = [](std::string (*response)(int n, int uid)) {
    FakeScript f;
    f.replies = imap_with("SELECT", "* 100 EXISTS\r\n$T OK selected\r\n");
    f.streams["FETCH"] = [response](const Send& send, const std::string& tag) {
      std::string batch;
      for (int i = 1; i <= 300000; ++i) {
        batch += response(i % 1000 + 1, i);
        if (batch.size() > (1 << 16)) {
          if (!send(batch)) return;
          batch.clear();
        }
      }
      send(batch + tag + " OK done\r\n");
    };
    return f;
  };
  FakeScript escapes;
  escapes.replies = imap_with("SELECT", "* 100 EXISTS\r\n$T OK selected\r\n");
  escapes.streams["FETCH"] = [](const Send& send, const std::string& tag) {
    const std::size_t n = 31u << 20;
    if (!send("* 100 FETCH (UID 1 ENVELOPE (NIL {" + std::to_string(n) + "}\r\n") || !send_fill(send, n, '\x01'))
      return;
    send(" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n" + tag + " OK done\r\n");
  };
  struct Route {
    const char* what;
    FakeScript script;
    std::size_t count;      // summaries answered, when the command succeeds
    std::string message;    // the error otherwise
  };
  const std::vector<Route> routes = {
      {"two spaces before the number", flood([](int n, int uid) {
         return "*  " + std::to_string(n) + " FETCH (UID " + std::to_string(uid) +
                " ENVELOPE (NIL \"sujet\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
       }),
       30, ""},
      {"a TAB before the list", flood([](int n, int uid) {
         return "* " + std::to_string(n) + " FETCH\t(UID " + std::to_string(uid) +
                " ENVELOPE (NIL \"sujet\" NIL NIL NIL NIL NIL NIL NIL NIL))\r\n";
       }),
       30, ""},
      {"a subject of 31 MiB of U+0001", escapes, 0, "answer larger than 33554432 bytes once written"},
      {"a UID over 32 bits behind a TAB",
       [] {
         FakeScript f;
         f.replies = imap_with("FETCH", "* 3 FETCH (UID\t99999999999)\r\n$T OK done\r\n");
         return f;
       }(),
       0, "Unable to parse status response"},
      {"EXISTS over 32 bits behind a TAB",
       [] {
         FakeScript f;
         f.replies = imap_with("SELECT", "*\t4294967299 EXISTS\r\n$T OK selected\r\n");
         return f;
       }(),
       0, "Unable to parse status response"},
  };
  for (const auto& route : routes) {
    FakeImap server(route.script);
    const std::string id = s.save(server.port(), 1, "pw");
    ASSERT_TRUE(s.reset_peak());
    const long base = s.status_kb("VmRSS");
    auto r = s.call("cmd_postel_fetch", {{"id", id}}, 120s);
    ASSERT_FALSE(r.raw.empty()) << route.what << ": no answer";
    // (An answer that went wrong may be hundreds of megabytes: only its start is shown.)
    if (route.message.empty()) {
      ASSERT_TRUE(r.ok) << route.what << ": " << r.raw.substr(0, 300);
      EXPECT_EQ(r.value.size(), route.count) << route.what;
      // The first response of each number asked for.
      const auto later = std::count_if(r.value.begin(), r.value.end(),
                                       [](const Json& m) { return m["uid"].get<std::uint32_t>() > 100u; });
      EXPECT_EQ(later, 0) << route.what << ": " << r.raw.substr(0, 300);
    } else {
      ASSERT_FALSE(r.ok) << route.what << ": " << r.raw.substr(0, 300);
      EXPECT_EQ(r.value, error("Imap", route.message)) << route.what;
    }
    const long peak = s.status_kb("VmHWM");
    EXPECT_LT(peak - base, 48 * 1024) << route.what << ": the application's peak grew from " << base << " kB to "
                                      << peak << " kB";
  }
}

TEST(PostelHostile, EhloLinesTheLibraryMisreadsAnswerAtOnce) {
  struct Case {
    const char* ehlo;
    const char* message;  // the start of the answer's text
  };
  Session s;
  // CR TAB LF spun for good, and so did a TAB alone (the library's reading of the AUTH keywords
  // loops on it until the helper's processor time runs out); a line that starts "-250" (or
  // "4096") is read as one to be continued, and the server's silence was waited for until the
  // time limit. A TAB is read as a space now: the exchange goes on to the server's refusal.
  for (const Case& c :
       {Case{"250-fake\r\n250-AUTH PLAIN LOGIN CRAM-MD5\r\t\n250 OK\r\n",
             "Connection Lost: server line holds a CR before its end"},
        Case{"250-fake\r\n-250 AUTH PLAIN LOGIN\r\n", "Connection Lost: server line is not an SMTP reply"},
        Case{"250-fake\r\n250 AUTH PLAIN\tLOGIN\r\n", "Login failed (535 5.7.8 refused"},
        Case{"250-fake\r\n250-AUTH\tPLAIN\r\n250 OK\r\n", "Login failed (535 5.7.8 refused"},
        Case{"250-fake\r\n250 AUTH=ANONYMOUS\t\r\n", "No compatible authentication mechanism was found"},
        Case{"250-fake\r\n250-AUTH LOGIN\t\r\n250 AUTH=LOGIN\tPLAIN\n", "Login failed (535 5.7.8 refused"}}) {
    FakeScript script;
    script.smtp = true;
    script.greeting = "220 fake ESMTP\r\n";
    script.replies = {{"EHLO", c.ehlo}, {"AUTH", "535 5.7.8 refused\r\n"}, {"QUIT", "221 bye\r\n"}};
    FakeImap server(script);
    const std::string id = s.save(1, server.port(), "pw");
    const auto t0 = Clock::now();
    auto r = s.call("cmd_postel_send", {{"id", id}, {"to", "marie@example.org"}, {"subject", "s"}, {"body", "b"}}, 65s);
    ASSERT_FALSE(r.raw.empty()) << "no answer within 65 s: " << c.ehlo;
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.value["kind"], "Smtp") << r.raw;
    EXPECT_EQ(r.value.value("message", "").rfind(c.message, 0), 0u) << c.ehlo << ": " << r.raw;
    EXPECT_LT(Clock::now() - t0, 10s) << c.ehlo;
    // No helper is left running (or spinning) behind the answer.
    std::this_thread::sleep_for(200ms);
    EXPECT_TRUE(s.children().empty()) << c.ehlo;
  }
}

// A server that takes its time over every step, and longer than a step over the reply to the
// message's final ".": the message it holds is reported sent, whatever the steps before took
// together (the reply to the "." has a time of its own). A connection cut right after the "."
// answers "may have been sent", not a plain failure: the server may hold the message.
TEST(PostelHostile, ASlowServerTakesTheMessageAndACutAfterItsEndSaysItMayHaveBeenSent) {
  Session s(true, {"VALTRIX_TEST_MAIL_TIMEOUT_MS=1500"});
  auto slow = [](std::string reply, std::chrono::milliseconds wait) -> Stream {
    return [reply = std::move(reply), wait](const Send& send, const std::string&) {
      std::this_thread::sleep_for(wait);
      send(reply);
    };
  };
  auto smtp = [&](std::chrono::milliseconds step, Stream after_end) {
    FakeScript f;
    f.smtp = true;
    f.greeting_stream = slow("220 fake ESMTP\r\n", step);
    f.streams = {{"EHLO", slow("250-fake\r\n250 AUTH PLAIN LOGIN\r\n", step)},
                 {"AUTH", slow("235 ok\r\n", step)},
                 {"MAIL", slow("250 ok\r\n", step)},
                 {"RCPT", slow("250 ok\r\n", step)},
                 {"DATA", slow("354 go\r\n", step)}};
    if (after_end) f.streams["."] = std::move(after_end);
    else f.replies["."] = kClose;
    f.replies["QUIT"] = "221 bye\r\n";
    return f;
  };
  const Json mail{{"to", "marie@example.org"}, {"subject", "Lent"}, {"body", "Bonjour\n"}};
  auto with_id = [&](const std::string& id) {
    Json args = mail;
    args["id"] = id;
    return args;
  };
  {
    // Six steps of 0.9 s and 2.5 s for the final reply: more than five steps of 1.5 s together.
    FakeImap server(smtp(900ms, slow("250 2.0.0 queued\r\n", 2500ms)));
    const std::string id = s.save(1, server.port(), "pw");
    auto r = s.call("cmd_postel_send", with_id(id), 60s);
    EXPECT_TRUE(r.ok) << r.raw;
    const auto lines = server.received();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "."), 1) << "the message was not sent once";
  }
  {
    FakeImap server(smtp(0ms, nullptr));
    const std::string id = s.save(1, server.port(), "pw");
    Json e = s.err("cmd_postel_send", with_id(id));
    EXPECT_EQ(e["kind"], "Smtp") << e;
    EXPECT_EQ(e.value("message", "").rfind("may have been sent: Connection Lost", 0), 0u) << e;
  }
}

// The mail helper gets the socket the application connected, and of the application's
// environment only the few names it needs.
TEST(PostelHostile, TheHelperHasItsConnectedSocketAndAlmostNoEnvironment) {
  Session s(true, {"VALTRIX_TEST_MAIL_TIMEOUT_MS=4000", "VALTRIX_CANARY=ne-pas-transmettre"});
  FakeScript silent;
  silent.replies = kImap;
  silent.greeting_stream = [](const Send&, const std::string&) {};
  FakeImap server(silent);
  const std::string id = s.save(server.port(), 1, "pw");
  const long waiting = s.send("cmd_postel_test", {{"id", id}});
  std::vector<int> kids;
  for (int i = 0; i < 100 && kids.empty(); ++i) {
    std::this_thread::sleep_for(50ms);
    kids = s.children();
  }
  ASSERT_EQ(kids.size(), 1u);
  const std::string proc = "/proc/" + std::to_string(kids[0]);
  std::ifstream env_file(proc + "/environ");
  const std::string env((std::istreambuf_iterator<char>(env_file)), std::istreambuf_iterator<char>());
  std::vector<std::string> names;
  for (std::size_t at = 0; at < env.size();) {
    const auto end = env.find('\0', at);
    const std::string entry = env.substr(at, end - at);
    names.push_back(entry.substr(0, entry.find('=')));
    at = end == std::string::npos ? env.size() : end + 1;
  }
  EXPECT_NE(std::find(names.begin(), names.end(), "SSL_CERT_FILE"), names.end()) << env;
  for (const char* gone : {"VALTRIX_CANARY", "HOME", "PATH", "VALTRIX_TEST_MAIL_TIMEOUT_MS"}) {
    EXPECT_EQ(std::find(names.begin(), names.end(), gone), names.end()) << gone << " reached the helper";
  }
  // Its sockets: the channel (its standard input and output) and one TCP socket, connected to the
  // server.
  std::vector<std::string> sockets;
  std::string all;
  for (const auto& e : std::filesystem::directory_iterator(proc + "/fd")) {
    const int fd = std::stoi(e.path().filename().string());
    const std::string target = std::filesystem::read_symlink(e.path()).string();
    all += std::to_string(fd) + " " + target + "\n";
    if (fd > 2 && target.rfind("socket:[", 0) == 0) sockets.push_back(target);
  }
  ASSERT_EQ(sockets.size(), 1u) << all;
  const std::string inode = sockets[0].substr(8, sockets[0].size() - 9);
  std::ifstream tcp(proc + "/net/tcp");
  bool connected = false;
  for (std::string line; std::getline(tcp, line);) {
    std::istringstream fields(line);
    std::string sl, local, remote, state, queues, timer, retr, uid, timeout, node;
    fields >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> node;
    const auto colon = remote.find(':');
    if (node == inode && colon != std::string::npos)
      connected = std::stoi(remote.substr(colon + 1), nullptr, 16) == server.port() && state == "01";
  }
  EXPECT_TRUE(connected) << "socket " << inode << " is not connected to port " << server.port();
  Json e = s.wait(waiting, 30s).value;
  EXPECT_EQ(e["kind"], "Imap") << e;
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
    if (!r.ok) {
      EXPECT_EQ(r.value["kind"], "Imap") << r.raw;
    }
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

// The account's helper keeps its session with the INBOX selected: the next requests ask the
// server only for what changed (NOOP, whose EXISTS moves the newest message) rather than select
// the folder again; a server that refuses NOOP gets its SELECT.
TEST(PostelHostile, AKeptSessionSelectsTheInboxOnceAndAsksForNewsAfter) {
  struct Case {
    const char* what;
    std::string noop;
    long selects, noops;
    const char* range;  // of the FETCH asked by the second request
  };
  const std::vector<Case> cases = {
      {"news", "* 4 EXISTS\r\n$T OK done\r\n", 1, 2, " 1:4 "},
      {"news then one gone", "* 5 EXISTS\r\n* 2 EXPUNGE\r\n$T OK done\r\n", 1, 2, " 1:4 "},
      {"refused", "$T BAD not here\r\n", 3, 2, " 1:3 "},
  };
  for (const auto& c : cases) {
    FakeImap server(imap_with("NOOP", c.noop));
    Session s;
    const std::string id = s.save(server.port(), 1, "pw");
    s.ok("cmd_postel_test", {{"id", id}});
    EXPECT_EQ(s.ok("cmd_postel_fetch", {{"id", id}}).size(), 1u) << c.what;
    s.ok("cmd_postel_test", {{"id", id}});
    long logins = 0, selects = 0, noops = 0;
    std::string fetch;
    for (const auto& line : server.received()) {
      logins += line.find(" LOGIN ") != std::string::npos;
      selects += line.find(" SELECT ") != std::string::npos;
      noops += line.find(" NOOP") != std::string::npos;
      if (line.find(" FETCH ") != std::string::npos) fetch = line;
    }
    EXPECT_EQ(logins, 1) << c.what;
    EXPECT_EQ(selects, c.selects) << c.what;
    EXPECT_EQ(noops, c.noops) << c.what;
    EXPECT_NE(fetch.find(c.range), std::string::npos) << c.what << ": " << fetch;
  }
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

// A server that says its next UID is the last one there is, with three messages at the top of the
// range: one step of the folder's synchronisation asks for its UIDs with one UID SEARCH, whatever
// its UIDNEXT, where it used to search the whole range 50,000 UIDs at a time (85,900 commands).
TEST(PostelHostile, ALyingUidNextCostsOneSearch) {
  auto script = kImap;
  script["LIST"] = "* LIST (\\HasNoChildren) \"/\" INBOX\r\n$T OK done\r\n";
  script["STATUS"] = "* STATUS INBOX (MESSAGES 3 UNSEEN 0)\r\n$T OK done\r\n";
  script["SELECT"] =
      "* 3 EXISTS\r\n* OK [UIDVALIDITY 7] v\r\n* OK [UIDNEXT 4294967295] n\r\n$T OK [READ-WRITE] selected\r\n";
  script["UID"] = "* SEARCH 4294967292 4294967293 4294967294\r\n$T OK done\r\n";
  FakeImap server(script);
  Session s(true, {"VALTRIX_TEST_MAIL_TIMEOUT_MS=20000"});
  const std::string id = s.save(server.port(), 1, "pw");
  std::string inbox;
  for (const auto& f : s.ok("cmd_postel_list_folders", {{"id", id}})) {
    if (f["name"] == "INBOX") inbox = f["id"].get<std::string>();
  }
  ASSERT_FALSE(inbox.empty());
  const auto t0 = Clock::now();
  auto r = s.call("cmd_postel_sync_folder", {{"folderId", inbox}}, 60s);
  EXPECT_TRUE(r.ok) << r.raw.substr(0, 400);
  EXPECT_LT(Clock::now() - t0, 10s);
  std::vector<std::string> searches;
  for (const auto& line : server.received()) {
    if (line.find(" UID SEARCH ") != std::string::npos) searches.push_back(line.substr(line.find(' ') + 1));
  }
  EXPECT_EQ(searches, std::vector<std::string>{"UID SEARCH UID 1:*"});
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
