// Daily mail through the real executable against Dovecot and aiosmtpd: each security mode, a
// STARTTLS that fails or is stripped, the local copy synchronised incrementally (counted on the
// server), flags both ways with Python's imaplib, a new UIDVALIDITY, a written message read back
// by Python's email package, its copy in Sent, search over the local copy.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "postel/mail/text.hpp"
#include "postel_session.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Wraps a string in single quotes for the shell, where everything but a single quote is literal.
// An inner quote closes the string, adds an escaped quote and opens it again: l'été becomes
// 'l'\''été'. An empty string gives '', which the shell still passes as an argument.
std::string quoted(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string peer_script() { return std::string(VALTRIX_SOURCE_DIR) + "/tests/postel/mail_peer.py"; }

// Python's imaplib on the Dovecot of the test.
Json imaplib(const DovecotServer& d, const std::vector<std::string>& args) {
  // The script takes its arguments by position: the mode, the port, the CA file, the user and the
  // password, then the command and its operands from args. Each value goes through quoted(), so
  // that flags such as \Seen \Answered reach Python as one argument with their backslashes.
  std::string cmd = "/usr/bin/python3 " + quoted(peer_script()) + " imap " + std::to_string(d.port()) + " " +
                    quoted(MailCa::get().ca_file) + " " + quoted(DovecotServer::kUser) + " " +
                    quoted(DovecotServer::kPassword);
  for (const auto& a : args) cmd += " " + quoted(a);
  // Standard error is joined to the output, so when the script fails its traceback lands in the
  // text that does not parse, and the expectation below prints it.
  const std::string out = shell_out(cmd + " 2>&1");
  auto parsed = parse_json(out);
  EXPECT_TRUE(parsed) << cmd << "\n" << out;
  // The expectation above does not end the test, so a null value is returned and the caller goes
  // on to its own checks.
  return parsed ? *parsed : Json(nullptr);
}

std::string message(int i, const std::string& subject, const std::string& body) {
  return "From: Alice <alice@example.org>\r\nTo: postel@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <n" +
         std::to_string(i) + "@example.org>\r\nDate: Mon, 13 Nov 2023 10:00:00 +0000\r\n\r\n" + body + "\r\n";
}

// The sum of what the sessions that logged out after `from` (a length of the log) fetched.
long fetched_headers(const DovecotServer& d, std::size_t from, int sessions) {
  // Polls up to 100 times, 100 ms apart, so about ten seconds at most, since the server's log line
  // for a session can come after the client has left. If too few sessions are seen the result is
  // -1, which equals no count a test expects.
  for (int i = 0; i < 100; ++i) {
    const std::string log = d.log();
    // A log no longer than the mark gives an empty tail, since substr() throws when its start is
    // past the end.
    const std::string tail = log.size() > from ? log.substr(from) : std::string();
    long total = 0;
    int seen = 0;
    for (std::size_t at = tail.find("fetch_hdr="); at != std::string::npos; at = tail.find("fetch_hdr=", at + 1)) {
      // The key "fetch_hdr=" is 10 characters long, so the number starts at at + 10, and stol
      // stops at the first character that is not a digit. Two sessions with fetch_hdr=5000 and
      // fetch_hdr=10 add up to 5010.
      total += std::stol(tail.substr(at + 10));
      ++seen;
    }
    // The wanted number of sessions is a minimum: sessions logged beyond it are in the total too.
    // A caller must therefore close its session first and take its mark after the sessions it does
    // not want counted.
    if (seen >= sessions) return total;
    std::this_thread::sleep_for(100ms);
  }
  return -1;
}

// Saves an account for the Dovecot test user on the loopback host and returns its id, or an empty
// string if the answer is not an object. Tests that send nothing pass 1 as the SMTP port, so
// saving has to succeed with no SMTP server named.
std::string save(Session& s, int imap_port, const char* imap_security, int smtp_port, const char* smtp_security) {
  Json input{{"email", DovecotServer::kUser},
             {"displayName", "Postel"},
             {"imapHost", "127.0.0.1"},
             {"imapPort", imap_port},
             {"smtpHost", "127.0.0.1"},
             {"smtpPort", smtp_port},
             {"useTls", true},
             {"imapSecurity", imap_security},
             {"smtpSecurity", smtp_security}};
  Json a = s.ok("cmd_postel_save_account", {{"input", input}, {"password", DovecotServer::kPassword}});
  return a.is_object() ? a["id"].get<std::string>() : std::string();
}

// Finds a folder by its special use ("inbox", "trash") or by its name ("Projets") and returns the
// id of the first match in the listed order. With no match it records a failure that does not stop
// the test and returns an empty id.
std::string folder_id(Session& s, const std::string& account, const std::string& use) {
  Json folders = s.ok("cmd_postel_list_folders", {{"id", account}});
  for (const auto& f : folders) {
    if (f["specialUse"] == use || f["name"] == use) return f["id"].get<std::string>();
  }
  ADD_FAILURE() << "no folder " << use << " in " << folders;
  return "";
}

// ---- connections ----

TEST(PostelConnections, EachSecurityModeConnectsAndSends) {
  // The mailbox is filled before the server starts. One Dovecot serves both rounds on two ports,
  // while each round has an SMTP server of its own, so a count of messages shows which one was
  // used.
  DovecotServer dovecot;
  dovecot.add_message(message(1, "Bonjour", "Premier message"), 1'700'000'000);
  dovecot.start();
  SmtpServer smtps("PLAIN LOGIN", DovecotServer::kPassword, false);
  SmtpServer submission("PLAIN LOGIN", DovecotServer::kPassword, true);
  Session s;
  // The SMTP pointer owns nothing: it refers to the servers declared above, which outlive the
  // loop.
  struct Case {
    int imap_port;
    const char* imap;
    SmtpServer* smtp;
    const char* smtp_security;
  };
  for (const Case& c : {Case{dovecot.port(), "tls", &smtps, "tls"},
                        Case{dovecot.starttls_port(), "starttls", &submission, "starttls"}}) {
    const std::string id = save(s, c.imap_port, c.imap, c.smtp->port(), c.smtp_security);
    Json check = s.ok("cmd_postel_check_account", {{"id", id}});
    // The whole object is compared, so an extra key, a leftover error kind or a message beside
    // "ok" fails as well.
    EXPECT_EQ(check, (Json{{"imap", {{"ok", true}, {"kind", ""}, {"message", ""}}},
                           {"smtp", {{"ok", true}, {"kind", ""}, {"message", ""}}}}))
        << c.imap << " " << dovecot.log();
    EXPECT_EQ(s.ok("cmd_postel_fetch", {{"id", id}}).size(), 1u) << c.imap;
    EXPECT_EQ(s.ok("cmd_postel_send", {{"id", id}, {"to", "dest@example.org"}, {"subject", c.imap}, {"body", "x"}}),
              nullptr);
    // Exactly one message per server: the second round must send to the STARTTLS server and not to
    // the one the first round used.
    EXPECT_EQ(c.smtp->messages().size(), 1u) << c.smtp_security;
  }
  // The clear-text port of Dovecot took no login but after STARTTLS (it refuses one before).
  EXPECT_EQ(dovecot.log().find("Plaintext authentication disallowed"), std::string::npos);
}

// Each fake server lets the client get as far as STARTTLS and then spoils it. Two things are
// checked: the error the user gets, and the lines the server received, which must hold no login.
TEST(PostelConnections, AStarttlsFailedOrStrippedIsRefusedWithNoPasswordSent) {
  const std::string password = "ne-jamais-en-clair";
  // For IMAP the error is the start of the expected message; for SMTP it may stand anywhere in it.
  struct Case {
    const char* what;
    FakeScript script;
    const char* error;
  };
  // The fake starts in clear text, as a STARTTLS port does. The greeting can be replaced because
  // the last IMAP case is decided by it, before any command is answered.
  auto imap = [](std::map<std::string, std::string> replies, std::string greeting = "* OK fake\r\n") {
    FakeScript f;
    f.tls = false;
    f.replies = std::move(replies);
    f.greeting = std::move(greeting);
    return f;
  };
  auto smtp = [](std::map<std::string, std::string> replies) {
    FakeScript f;
    f.tls = false;
    f.smtp = true;
    f.greeting = "220 fake ESMTP\r\n";
    f.replies = std::move(replies);
    return f;
  };
  // Where LOGIN is scripted it succeeds, so a client that carried on in clear text would meet no
  // error from the server, and its command would show up in the received lines. $T stands where
  // IMAP puts the tag of the command being answered.
  const std::vector<Case> imap_cases = {
      {"stripped",
       imap({{"CAPABILITY", "* CAPABILITY IMAP4rev1 AUTH=PLAIN\r\n$T OK done\r\n"}, {"LOGIN", "$T OK\r\n"}}),
       "STARTTLS: not offered by the server"},
      {"refused",
       imap({{"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\n$T OK done\r\n"},
             {"STARTTLS", "$T NO later\r\n"},
             {"LOGIN", "$T OK\r\n"}}),
       "STARTTLS: "},
      {"injected",
       imap({{"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\n$T OK done\r\n"},
             {"STARTTLS", "$T OK begin\r\n* OK [CAPABILITY IMAP4rev1] injected\r\n"},
             {"LOGIN", "$T OK\r\n"}}),
       "STARTTLS: "},
      // The answer taken whole by the library, the start of a line in clear text behind it in the
      // same packet: the connection is dropped before the handshake.
      {"injected after the answer",
       imap({{"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\n$T OK done\r\n"},
             {"STARTTLS", "$T OK begin\r\n* OK inj"},
             {"LOGIN", "$T OK\r\n"}}),
       "STARTTLS: clear text after the answer to STARTTLS"},
      {"preauth", imap({{"CAPABILITY", "* CAPABILITY IMAP4rev1 STARTTLS\r\n$T OK done\r\n"}}, "* PREAUTH welcome\r\n"),
       "STARTTLS: the server logged the session in before TLS"},
  };
  // A new server and a new session for each case, so the received lines and the account belong to
  // that case alone.
  for (const auto& c : imap_cases) {
    FakeImap server(c.script);
    Session s;
    // The lambda is called on the spot, which keeps the input local and lets the id be const. The
    // SMTP port is 1, as only IMAP is exercised here.
    const std::string id = [&] {
      Json input{
          {"email", "a@example.org"}, {"displayName", ""}, {"imapHost", "127.0.0.1"}, {"imapPort", server.port()},
          {"smtpHost", "127.0.0.1"},  {"smtpPort", 1},     {"useTls", true},          {"imapSecurity", "starttls"},
          {"smtpSecurity", "tls"}};
      return s.ok("cmd_postel_save_account", {{"input", input}, {"password", password}})["id"].get<std::string>();
    }();
    Json e = s.err("cmd_postel_test", {{"id", id}});
    EXPECT_EQ(e["kind"], "Imap") << c.what << e;
    // rfind(x, 0) can match only at position 0, so the comparison with 0 means "starts with". The
    // short "STARTTLS: " of some cases leaves the rest of the message free.
    EXPECT_EQ(e["message"].get<std::string>().rfind(c.error, 0), 0u) << c.what << e;
    for (const auto& line : server.received()) {
      EXPECT_EQ(line.find("LOGIN"), std::string::npos) << c.what << ": " << line;
      EXPECT_EQ(line.find(password), std::string::npos) << c.what << ": " << line;
    }
  }
  // AUTH is scripted to succeed for the same reason as LOGIN above. In an EHLO answer "250-" marks
  // a line with more to follow and "250 " the last one, so the first case announces AUTH but no
  // STARTTLS.
  const std::vector<Case> smtp_cases = {
      {"stripped", smtp({{"EHLO", "250-fake\r\n250 AUTH PLAIN LOGIN\r\n"}, {"AUTH", "235 ok\r\n"}}), "STARTTLS"},
      {"refused",
       smtp({{"EHLO", "250-fake\r\n250-STARTTLS\r\n250 AUTH PLAIN LOGIN\r\n"},
             {"STARTTLS", "454 4.7.0 not now\r\n"},
             {"AUTH", "235 ok\r\n"}}),
       "STARTTLS"},
  };
  for (const auto& c : smtp_cases) {
    FakeImap server(c.script);
    Session s;
    Json input{
        {"email", "a@example.org"},  {"displayName", ""},         {"imapHost", "127.0.0.1"}, {"imapPort", 1},
        {"smtpHost", "127.0.0.1"},   {"smtpPort", server.port()}, {"useTls", true},          {"imapSecurity", "tls"},
        {"smtpSecurity", "starttls"}};
    const std::string id =
        s.ok("cmd_postel_save_account", {{"input", input}, {"password", password}})["id"].get<std::string>();
    // Sending is what opens the SMTP connection; the IMAP port is 1 in these accounts, and the
    // error expected is of kind Smtp.
    Json e = s.err("cmd_postel_send", {{"id", id}, {"to", "b@example.org"}, {"subject", "s"}, {"body", "b"}});
    EXPECT_EQ(e["kind"], "Smtp") << c.what << e;
    EXPECT_NE(e["message"].get<std::string>().find(c.error), std::string::npos) << c.what << e;
    for (const auto& line : server.received()) {
      // Only a line that starts with AUTH or MAIL counts, that is, the command itself. Without
      // MAIL no message was begun either.
      EXPECT_NE(line.rfind("AUTH", 0), 0u) << c.what << ": " << line;
      EXPECT_NE(line.rfind("MAIL", 0), 0u) << c.what << ": " << line;
      // AUTH PLAIN sends NUL, user, NUL, password in base64, so the password is searched for in
      // that form. The length 15 is given (1 + 13 + 1) because the literal holds NUL bytes:
      // without it the string would end at the first one and be empty.
      EXPECT_EQ(line.find(postel::to_base64(std::string("\0a@example.org\0", 15) + password)), std::string::npos)
          << line;
    }
  }
}

TEST(PostelConnections, EditedSettingsAreUsedAtOnceAndTested) {
  DovecotServer dovecot;
  dovecot.start();
  SmtpServer smtps("PLAIN LOGIN", DovecotServer::kPassword, false);
  Session s;
  // No security mode is named here, only useTls; further down smtpSecurity is expected to read
  // "tls" all the same.
  Json input{{"email", DovecotServer::kUser},
             {"displayName", "Postel"},
             {"imapHost", "127.0.0.1"},
             {"imapPort", dovecot.port()},
             {"smtpHost", "127.0.0.1"},
             {"smtpPort", smtps.port()},
             {"useTls", true}};
  // The password is wrong on purpose, and saving must still succeed: the fault is to appear when
  // the account is checked.
  const std::string id =
      s.ok("cmd_postel_save_account", {{"input", input}, {"password", "faux"}})["id"].get<std::string>();
  // The check is a successful command even when both logins fail. Each server reports its own
  // result, so one failure does not hide the other.
  Json bad = s.ok("cmd_postel_check_account", {{"id", id}});
  EXPECT_FALSE(bad["imap"]["ok"].get<bool>()) << bad;
  EXPECT_EQ(bad["imap"]["kind"], "Imap");
  EXPECT_FALSE(bad["smtp"]["ok"].get<bool>()) << bad;
  // The password mended, the IMAP server moved to its STARTTLS port: both work.
  input["imapPort"] = dovecot.starttls_port();
  input["imapSecurity"] = "starttls";
  // The account is changed in the same session that has just failed with the old settings, so the
  // check that follows would fail again if anything of the old port or password were still in use.
  Json a = s.ok("cmd_postel_update_account", {{"id", id}, {"input", input}, {"password", DovecotServer::kPassword}});
  EXPECT_EQ(a["imapSecurity"], "starttls");
  EXPECT_EQ(a["smtpSecurity"], "tls");
  Json good = s.ok("cmd_postel_check_account", {{"id", id}});
  EXPECT_TRUE(good["imap"]["ok"].get<bool>()) << good;
  EXPECT_TRUE(good["smtp"]["ok"].get<bool>()) << good;
  // The secret is read from the keyring itself, not through the application, and is looked up by
  // the account id.
  EXPECT_EQ(keyring_secret(id), DovecotServer::kPassword);
  // Without a password the one stored stays.
  input["displayName"] = "Renommé";
  EXPECT_EQ(s.ok("cmd_postel_update_account", {{"id", id}, {"input", input}})["displayName"], "Renommé");
  EXPECT_EQ(keyring_secret(id), DovecotServer::kPassword);
  // An unknown id is refused with NotFound, and the input sent along with it is the same one
  // accepted just before.
  EXPECT_EQ(s.err("cmd_postel_update_account", {{"id", "inconnu"}, {"input", input}}),
            (Json{{"kind", "NotFound"}, {"message", "compte"}}));
}

// ---- the local copy ----

class PostelLocalCopyE2e : public ::testing::Test {
 protected:
  // Runs once for the suite, since filling a mailbox with 5,000 messages is too much to repeat per
  // test. The test below appends, flags and deletes on this shared server, so another test in this
  // fixture could not count on finding 5,000 untouched messages.
  static void SetUpTestSuite() {
    dovecot_ = new DovecotServer();
    for (int i = 1; i <= 5000; ++i) {
      // One body alone holds the rare word, and its subject, "Message 4321", does not. A search
      // that finds it must have read bodies.
      const std::string body =
          i == 4321 ? "Le mot introuvable est anticonstitutionnellement ici." : "Corps " + std::to_string(i);
      // The second argument grows by one with each message, up to 1'700'005'000 for the last, so
      // the messages have a definite order.
      dovecot_->add_message(message(i, "Message " + std::to_string(i), body), 1'700'000'000L + i);
    }
    dovecot_->start();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  // Static because googletest builds a new fixture object for each test; the suite's set-up
  // creates the server and its tear-down deletes it.
  static DovecotServer* dovecot_;
};
DovecotServer* PostelLocalCopyE2e::dovecot_ = nullptr;

TEST_F(PostelLocalCopyE2e, FiveThousandThenOnlyTheTenNewAreFetchedAndFlagsGoBothWays) {
  Session s;
  // Nothing is sent in this test, hence SMTP port 1.
  const std::string id = save(s, dovecot_->port(), "tls", 1, "tls");
  const std::string inbox = folder_id(s, id, "inbox");
  // Every special folder is known by its use.
  Json folders = s.ok("cmd_postel_list_folders", {{"id", id}, {"refresh", false}});
  // Compared as a list, so the order counts as well as the set: an extra folder or another order
  // fails.
  std::vector<std::string> uses;
  for (const auto& f : folders) uses.push_back(f["specialUse"].get<std::string>());
  EXPECT_EQ(uses, (std::vector<std::string>{"inbox", "drafts", "sent", "junk", "trash"})) << folders;

  // The length of the log is taken before the sync; fetched_headers() reads only what was written
  // after it.
  std::size_t mark = dovecot_->log().size();
  Json first = s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  EXPECT_EQ(first["added"], 5000) << first;
  EXPECT_EQ(first["more"], false);
  EXPECT_EQ(first["folder"]["total"], 5000);
  EXPECT_EQ(first["folder"]["complete"], true);
  // The count is read from what Dovecot logs for a session that has ended, so the session has to
  // be closed before the next line can find it.
  EXPECT_EQ(s.ok("cmd_postel_close_session", {{"id", id}}), nullptr);
  EXPECT_EQ(fetched_headers(*dovecot_, mark, 1), 5000);

  // Ten new ones, added by another program.
  TempDir files;
  // The command and the folder come first, then one file path per message to append.
  std::vector<std::string> args = {"append", "INBOX"};
  for (int i = 5001; i <= 5010; ++i) {
    const std::string path = files.path() + "/" + std::to_string(i) + ".eml";
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before Python reads it.
    std::ofstream(path) << message(i, "Nouveau " + std::to_string(i), "Nouveau corps");
    args.push_back(path);
  }
  imaplib(*dovecot_, args);
  // The mark moves past the first sync. With the old one the 5,000 headers fetched then would be
  // added to the 10 expected now.
  mark = dovecot_->log().size();
  Json second = s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  EXPECT_EQ(second["added"], 10) << second;
  EXPECT_EQ(second["removed"], 0);
  EXPECT_EQ(s.ok("cmd_postel_close_session", {{"id", id}}), nullptr);
  EXPECT_EQ(fetched_headers(*dovecot_, mark, 1), 10);

  // The newest come first: places 0 to 9 are 5010 down to 5001 and place 10 is Message 5000, so
  // Messages 4999 and 4998, used below, fall at 11 and 12, within the limit of 20.
  Json list = s.ok("cmd_postel_list_messages", {{"folderId", inbox}, {"limit", 20}});
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list[0]["subject"], "Nouveau 5010");
  EXPECT_EQ(list[10]["subject"], "Message 5000");

  // Flagged here: the server has it; seen there: the next sync has it here.
  std::map<std::string, std::int64_t> ids;
  // The commands take the local ids, which are not the message numbers, so they are looked up by
  // subject.
  for (const auto& m : list) ids[m["subject"].get<std::string>()] = m["id"].get<std::int64_t>();
  // Flags are bits: 4 is \Flagged, as the server's answer just below shows. The bits to add and to
  // remove go separately, so the flags not named are left as they are.
  EXPECT_EQ(s.ok("cmd_postel_set_flags", {{"ids", {ids["Message 4999"]}}, {"add", 4}, {"remove", 0}}), true);
  Json flags = imaplib(*dovecot_, {"flags", "INBOX"});
  EXPECT_EQ(flags["<n4999@example.org>"], Json::array({"\\Flagged"})) << flags["<n4999@example.org>"];
  // The neighbouring message must stay without flags, which shows that the change touched one
  // message only.
  EXPECT_EQ(flags["<n4998@example.org>"], Json::array());
  imaplib(*dovecot_, {"store", "INBOX", "<n4998@example.org>", "+FLAGS", "\\Seen \\Answered"});
  Json third = s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  EXPECT_EQ(third["added"], 0) << third;
  // One update and not two: Message 4999 already carried its flag in the local copy when it was
  // set here, so only Message 4998, changed by Python, differs.
  EXPECT_EQ(third["updated"], 1) << third;
  list = s.ok("cmd_postel_list_messages", {{"folderId", inbox}, {"limit", 20}});
  for (const auto& m : list) {
    if (m["subject"] == "Message 4998") {
      // \Seen and \Answered, both set by Python, make 3 together; 4, for \Flagged, is not among
      // them.
      EXPECT_EQ(m["flags"], 3) << m;
    }
    if (m["subject"] == "Message 4999") {
      EXPECT_EQ(m["flags"], 4) << m;
    }
  }

  // A body read is kept; search finds a word of a body among the 5,000.
  EXPECT_EQ(s.ok("cmd_postel_search", {{"id", id}, {"text", "anticonstitutionnellement"}}), Json::array());
  // Until this call the copy held no body with the word, hence the empty search just before. The
  // result is the number of bodies kept, 5,000 + 10, and the limit of 6,000 is above that, so a
  // single call takes them all.
  EXPECT_EQ(s.ok("cmd_postel_keep_bodies", {{"folderId", inbox}, {"limit", 6000}}), 5010);
  Json found = s.ok("cmd_postel_search", {{"id", id}, {"text", "anticonstitutionnellement"}});
  ASSERT_EQ(found.size(), 1u) << found;
  EXPECT_EQ(found[0]["subject"], "Message 4321");
  // The server's search finds it too, for what is not here.
  Json there = s.ok("cmd_postel_search_server", {{"folderId", inbox}, {"text", "anticonstitutionnellement"}});
  ASSERT_EQ(there.size(), 1u) << there;
  // The server's answer must come back as the same local id, not as a second entry for the same
  // message.
  EXPECT_EQ(there[0]["id"], found[0]["id"]);

  // Deleted: it goes to the Trash, there as here.
  EXPECT_EQ(s.ok("cmd_postel_delete", {{"ids", {found[0]["id"]}}}), nullptr);
  // Looked at through Python, by Message-ID: the message must be in Trash and gone from INBOX, so
  // a copy without a removal would fail on the next line.
  EXPECT_EQ(imaplib(*dovecot_, {"flags", "Trash"}).count("<n4321@example.org>"), 1u);
  EXPECT_EQ(imaplib(*dovecot_, {"flags", "INBOX"}).count("<n4321@example.org>"), 0u);
  // The message has left the inbox here too, and the Trash has not been synchronised yet, so the
  // search finds nothing.
  EXPECT_EQ(s.ok("cmd_postel_search", {{"id", id}, {"text", "anticonstitutionnellement"}}), Json::array());
  const std::string trash = folder_id(s, id, "trash");
  // The moved message enters the local copy of the Trash by a sync like any other new one, and it
  // is the only one there.
  Json moved = s.ok("cmd_postel_sync_folder", {{"folderId", trash}});
  EXPECT_EQ(moved["added"], 1) << moved;
}

TEST(PostelLocalCopyValidity, ANewUidValidityResyncsTheFolder) {
  DovecotServer dovecot;
  dovecot.start();
  TempDir files;
  // Writes a message to a file and returns the path, so that calls can stand directly in the
  // argument list of an append.
  auto write = [&](int i) {
    const std::string path = files.path() + "/" + std::to_string(i) + ".eml";
    std::ofstream(path) << message(i, "Projet " + std::to_string(i), "x");
    return path;
  };
  // The folder does not exist yet, so "recreate" creates it here; the second use, further down,
  // replaces it and changes its UIDVALIDITY.
  imaplib(dovecot, {"recreate", "Projets"});
  imaplib(dovecot, {"append", "Projets", write(1), write(2), write(3)});
  Session s;
  const std::string id = save(s, dovecot.port(), "tls", 1, "tls");
  const std::string projets = folder_id(s, id, "Projets");
  EXPECT_EQ(s.ok("cmd_postel_sync_folder", {{"folderId", projets}})["added"], 3);
  Json validity = imaplib(dovecot, {"recreate", "Projets"});
  // Fatal, because with an unchanged UIDVALIDITY the checks below would say nothing about a reset.
  ASSERT_NE(validity["before"], validity["after"]) << validity;
  // In a folder made again the server may give out the same UIDs for other messages. The old local
  // entries cannot be matched by UID any more, which is why a new UIDVALIDITY means starting over.
  imaplib(dovecot, {"append", "Projets", write(4), write(5)});
  Json again = s.ok("cmd_postel_sync_folder", {{"folderId", projets}});
  // All 3 old messages are dropped and the 2 new ones added. Treating this as an ordinary sync
  // could keep Projet 1 under a UID that now belongs to Projet 4.
  EXPECT_EQ(again["reset"], true) << again;
  EXPECT_EQ(again["removed"], 3);
  EXPECT_EQ(again["added"], 2);
  Json list = s.ok("cmd_postel_list_messages", {{"folderId", projets}});
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]["subject"], "Projet 5");
  EXPECT_EQ(list[1]["subject"], "Projet 4");
}

// ---- a message too large to fetch whole ----

// An 80 MB message with a 60 MiB attachment, which the mail library could never take in one
// piece: opened by its structure and its parts, its text is shown and its small attachment kept;
// the large one is described, said too large, and left on the server.
TEST(PostelLargeMessage, ItsTextIsShownAndItsLargeAttachmentSaidTooLarge) {
  // 60u << 20 is 62,914,560 bytes. In base64 that makes 83,886,080 characters, before line ends.
  std::string big(60u << 20, '\0');
  // Fills the attachment with bytes that vary but are the same on every run.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>((i * 2654435761u) >> 13);
  std::string lines;
  const std::string encoded = postel::to_base64(big);
  // Swapping with an empty temporary really frees the 60 MiB; clear() would empty the string and
  // keep its memory.
  std::string().swap(big);
  // Each line of 76 characters takes 2 more for CRLF, one part in 38, about 2.2 million bytes
  // here. Reserving them avoids repeated copies of a very large string.
  lines.reserve(encoded.size() + encoded.size() / 38);
  for (std::size_t i = 0; i < encoded.size(); i += 76) lines += encoded.substr(i, 76) + "\r\n";
  const std::string small = "\x89PNG petit";
  const std::string raw =
      "From: Alice <alice@example.org>\r\nTo: postel@example.org\r\nSubject: Les plans\r\n"
      "Message-ID: <gros@example.org>\r\nDate: Mon, 13 Nov 2023 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/mixed; boundary=\"frontiere\"\r\n\r\n"
      "--frontiere\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "Voici les plans, en pièce jointe.\r\n"
      "--frontiere\r\nContent-Type: image/png; name=\"petit.png\"\r\n"
      "Content-Disposition: attachment; filename=\"petit.png\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      postel::to_base64(small) +
      "\r\n--frontiere\r\nContent-Type: application/octet-stream; name=\"plans.bin\"\r\n"
      "Content-Disposition: attachment; filename=\"plans.bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
      lines + "--frontiere--\r\n";
  std::string().swap(lines);
  // Makes sure that the message is as large as the test needs: base64 and line ends come to about
  // 86 million bytes.
  ASSERT_GT(raw.size(), 80'000'000u);
  DovecotServer dovecot;
  dovecot.add_message(raw, 1'700'000'000);
  dovecot.add_message(message(2, "Petit", "Un petit message"), 1'700'000'100);
  dovecot.start();
  Session s;
  const std::string id = save(s, dovecot.port(), "tls", 1, "tls");
  const std::string inbox = folder_id(s, id, "inbox");
  s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  Json list = s.ok("cmd_postel_list_messages", {{"folderId", inbox}});
  ASSERT_EQ(list.size(), 2u);
  std::int64_t large = 0, other = 0;
  // The conditional picks the variable that is assigned, so the test does not depend on the order
  // of the list.
  for (const auto& m : list) (m["subject"] == "Les plans" ? large : other) = m["id"].get<std::int64_t>();

  Json opened = s.ok("cmd_postel_open_message", {{"id", large}});
  // No line end at the end: in MIME the CRLF before a boundary belongs to the boundary. The small
  // message below has no parts, so its text keeps its final CRLF.
  EXPECT_EQ(opened["text"], "Voici les plans, en pièce jointe.") << opened["text"];
  ASSERT_EQ(opened["attachments"].size(), 2u) << opened["attachments"];
  EXPECT_EQ(opened["attachments"][0]["name"], "petit.png");
  // The size is that of the decoded content, 10 bytes, not of its 16 base64 characters.
  EXPECT_EQ(opened["attachments"][0]["size"], small.size());
  EXPECT_EQ(opened["attachments"][0]["tooLarge"], false);
  // A reference into opened, which must stay alive and unchanged while plans is used.
  const Json& plans = opened["attachments"][1];
  EXPECT_EQ(plans["name"], "plans.bin");
  EXPECT_EQ(plans["contentType"], "application/octet-stream");
  EXPECT_EQ(plans["tooLarge"], true);
  // The size is given without the part being downloaded, hence the margin of 4,096 bytes around
  // 62,914,560. Three quarters of the encoded size with its line ends counted would be about
  // 64,570,000, far outside it.
  EXPECT_NEAR(plans["size"].get<double>(), 60.0 * (1 << 20), 4096.0);
  // The index is the place in the attachments list of the opened message: 0 is petit.png and 1 is
  // plans.bin.
  EXPECT_EQ(s.ok("cmd_postel_get_attachment", {{"id", large}, {"index", 0}})["data"], postel::to_base64(small));
  EXPECT_EQ(s.err("cmd_postel_get_attachment", {{"id", large}, {"index", 1}}),
            (Json{{"kind", "InvalidInput"},
                  {"message",
                   "« plans.bin » est trop volumineuse pour cette application (60 Mo, au plus 25 Mo) : elle "
                   "est restée sur le serveur"}}));
  // Read here, and on the server; the other message still opens whole.
  EXPECT_EQ(imaplib(dovecot, {"flags", "INBOX"})["<gros@example.org>"], Json::array({"\\Seen"}));
  EXPECT_EQ(s.ok("cmd_postel_open_message", {{"id", other}})["text"], "Un petit message\r\n");
}

// ---- writing ----

TEST(PostelWriting, AReplyWithCopiesAndTwoAttachmentsReadsBackTheSame) {
  DovecotServer dovecot;
  // The original is made to test a reply to all: it is addressed to the account itself and to Bob,
  // with a copy to Carol, and it is already an answer, so it has References of its own.
  dovecot.add_message(
      "From: Alice <alice@example.org>\r\nTo: postel@example.org, Bob <bob@example.org>\r\n"
      "Cc: carol@example.org\r\nSubject: Le rapport\r\nMessage-ID: <question@example.org>\r\n"
      "References: <debut@example.org>\r\nIn-Reply-To: <debut@example.org>\r\n"
      "Date: Mon, 13 Nov 2023 10:00:00 +0000\r\n\r\nPeux-tu m'envoyer le rapport ?\r\n",
      1'700'000'000);
  dovecot.start();
  SmtpServer smtps("PLAIN LOGIN", DovecotServer::kPassword, false);
  Session s;
  const std::string id = save(s, dovecot.port(), "tls", smtps.port(), "tls");
  const std::string inbox = folder_id(s, id, "inbox");
  // Listing reads the local copy, so the folder has to be synchronised first.
  s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  Json list = s.ok("cmd_postel_list_messages", {{"folderId", inbox}});
  ASSERT_EQ(list.size(), 1u);
  const auto original = list[0]["id"].get<std::int64_t>();
  Json opened = s.ok("cmd_postel_open_message", {{"id", original}});
  EXPECT_EQ(opened["text"], "Peux-tu m'envoyer le rapport ?\r\n") << opened;

  Json reply = s.ok("cmd_postel_answer", {{"id", original}, {"mode", "replyAll"}});
  EXPECT_EQ(reply["subject"], "Re: Le rapport");
  EXPECT_EQ(reply["to"], Json::array({"\"Alice\" <alice@example.org>"})) << reply;
  EXPECT_EQ(reply["cc"], Json::array({"\"Bob\" <bob@example.org>", "carol@example.org"})) << reply;
  EXPECT_NE(reply["body"].get<std::string>().find("> Peux-tu m'envoyer le rapport ?"), std::string::npos);

  // The last three bytes are added with an explicit length, as the first is NUL and would end the
  // literal. With 0xff and 0x80 they are not valid UTF-8, so any treatment of the attachment as
  // text would change it.
  const std::string pdf = "%PDF-1.4\n1 0 obj<</Type/Catalog>>endobj\n%%EOF\n" + std::string("\x00\xff\x80", 3);
  const std::string notes = "Notes d'été : « café »\n";
  reply["bcc"] = Json::array({"cache@example.org"});
  reply["replyTo"] = "Équipe <equipe@example.org>";
  reply["attachments"] =
      Json::array({Json{{"name", "rapport.pdf"}, {"contentType", "application/pdf"}, {"data", postel::to_base64(pdf)}},
                   Json{{"name", "notes été.txt"}, {"contentType", "text/plain"}, {"data", postel::to_base64(notes)}}});
  // The answer prepared above is sent back whole with the changes made to it, so what ties it to
  // the original travels with it. The report tells of the copy in Sent apart from the sending
  // itself.
  Json report = s.ok("cmd_postel_send_message", {{"id", id}, {"mail", reply}});
  EXPECT_EQ(report, (Json{{"sentCopy", true}, {"sentCopyError", ""}}));

  ASSERT_EQ(smtps.messages().size(), 1u);
  const std::string sent = smtps.messages()[0];
  // Searched in the raw bytes rather than in parsed headers, so the address is found wherever it
  // might have slipped in.
  EXPECT_EQ(sent.find("cache@example.org"), std::string::npos) << "Bcc in the sent bytes";
  EXPECT_EQ(sent.find("Bcc"), std::string::npos);
  TempDir dir;
  std::ofstream(dir.path() + "/sent.eml", std::ios::binary) << sent;
  auto parsed =
      parse_json(shell_out("/usr/bin/python3 " + quoted(peer_script()) + " parse " + quoted(dir.path() + "/sent.eml")));
  ASSERT_TRUE(parsed);
  const Json& h = (*parsed)["headers"];
  EXPECT_EQ(h["From"], "Postel <postel@example.org>") << h;
  EXPECT_EQ(h["To"], "Alice <alice@example.org>");
  EXPECT_EQ(h["Cc"], "Bob <bob@example.org>, carol@example.org");
  EXPECT_EQ(h["Reply-To"], "Équipe <equipe@example.org>");
  EXPECT_EQ(h["Subject"], "Re: Le rapport");
  // In-Reply-To names the message answered, not the one that message answered. References is the
  // original's list with the original's own Message-ID added at the end.
  EXPECT_EQ(h["In-Reply-To"], "<question@example.org>");
  EXPECT_EQ(h["References"], "<debut@example.org> <question@example.org>");
  EXPECT_FALSE(h.contains("Bcc"));
  EXPECT_EQ((*parsed)["type"], "multipart/mixed");
  const Json& parts = (*parsed)["parts"];
  // The text comes first, then the attachments in the order they were given; their data is
  // compared in base64, so every byte counts.
  ASSERT_EQ(parts.size(), 3u) << parts;
  EXPECT_EQ(parts[0]["type"], "text/plain");
  EXPECT_EQ(parts[1], (Json{{"type", "application/pdf"},
                            {"name", "rapport.pdf"},
                            {"attachment", true},
                            {"data", postel::to_base64(pdf)}}));
  EXPECT_EQ(parts[2], (Json{{"type", "text/plain"},
                            {"name", "notes été.txt"},
                            {"attachment", true},
                            {"data", postel::to_base64(notes)}}));
  // Every recipient had it, the Bcc one included, from the envelope.
  EXPECT_EQ(smtps.envelopes()[0],
            (std::vector<std::string>{"postel@example.org", "alice@example.org", "bob@example.org", "carol@example.org",
                                      "cache@example.org"}));
  // The copy is in Sent on the server; the original is answered.
  const std::string message_id = h["Message-ID"].get<std::string>();
  // The copy is looked up by the Message-ID read from the bytes the SMTP server received, so the
  // message sent and the message filed must carry the same one.
  Json copy = imaplib(dovecot, {"message", "Sent", message_id});
  ASSERT_TRUE(copy.contains("raw")) << message_id << imaplib(dovecot, {"flags", "Sent"});
  EXPECT_NE(copy["raw"].get<std::string>().find("rapport.pdf"), std::string::npos);
  // \Seen comes from opening the message above and \Answered from sending the reply.
  EXPECT_EQ(imaplib(dovecot, {"flags", "INBOX"})["<question@example.org>"], Json::array({"\\Answered", "\\Seen"}));

  // A draft is saved in Drafts, marked as one.
  Json draft{{"to", Json::array({"alice@example.org"})}, {"subject", "Brouillon"}, {"body", "à finir"}};
  EXPECT_TRUE(s.ok("cmd_postel_save_draft", {{"id", id}, {"mail", draft}}).contains("uid"));
  Json drafts = imaplib(dovecot, {"flags", "Drafts"});
  ASSERT_EQ(drafts.size(), 1u) << drafts;
  Json flags = drafts.begin().value();
  // The two flags are searched for rather than compared as a list, so others may be present.
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Draft"), flags.end()) << flags;
  EXPECT_NE(std::find(flags.begin(), flags.end(), "\\Seen"), flags.end()) << flags;
}

// Python's email package (policy.default) on a message: its headers, every part's type and each
// leaf's content, Content-ID and disposition.
Json parsed_full(const std::string& raw) {
  TempDir dir;
  std::ofstream(dir.path() + "/m.eml", std::ios::binary) << raw;
  auto parsed = parse_json(
      shell_out("/usr/bin/python3 " + quoted(peer_script()) + " parse " + quoted(dir.path() + "/m.eml") + " full"));
  EXPECT_TRUE(parsed) << raw;
  return parsed ? *parsed : Json(nullptr);
}

// Returns the first part of the given type as a pointer into parsed, so the caller has to keep
// that object alive and must not pass a temporary. With no match it records a failure and returns
// null, which the caller must check.
const Json* leaf(const Json& parsed, const std::string& type) {
  for (const auto& p : parsed["parts"]) {
    if (p["type"] == type) return &p;
  }
  ADD_FAILURE() << "no " << type << " in " << parsed;
  return nullptr;
}

TEST(PostelWriting, AFormattedReplyWithSignatureAndPictureIsTextAndHtmlAndItsDraftKeepsTheFormat) {
  const std::string png64 =
      "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";
  DovecotServer dovecot;
  // The original shows its picture through a cid: reference to another part of the same message,
  // the form that has to be turned into data when it is opened.
  dovecot.add_message(
      "From: Alice <alice@example.org>\r\nTo: postel@example.org\r\nSubject: Le plan\r\n"
      "Message-ID: <plan@example.org>\r\nDate: Mon, 13 Nov 2023 10:00:00 +0000\r\nMIME-Version: 1.0\r\n"
      "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n--r\r\nContent-Type: text/html; charset=utf-8\r\n\r\n"
      "<p>Voici <b>le plan</b> :</p><img src=\"cid:plan-pic@example.org\">\r\n--r\r\nContent-Type: image/png\r\n"
      "Content-ID: <plan-pic@example.org>\r\nContent-Transfer-Encoding: base64\r\n\r\n" +
          png64 + "\r\n--r--\r\n",
      1'700'000'000);
  dovecot.start();
  SmtpServer smtps("PLAIN LOGIN", DovecotServer::kPassword, false);
  Session s;
  const std::string id = save(s, dovecot.port(), "tls", smtps.port(), "tls");
  const std::string inbox = folder_id(s, id, "inbox");
  s.ok("cmd_postel_sync_folder", {{"folderId", inbox}});
  const auto original = s.ok("cmd_postel_list_messages", {{"folderId", inbox}})[0]["id"].get<std::int64_t>();
  // The message's own picture is shown in it, as data that loads nothing from elsewhere.
  const std::string shown = s.ok("cmd_postel_open_message", {{"id", original}})["html"].get<std::string>();
  EXPECT_NE(shown.find("<img src=\"data:image/png;base64," + png64 + "\">"), std::string::npos) << shown;

  Json signature =
      s.ok("cmd_postel_set_signature",
           {{"id", id}, {"signature", {{"text", ""}, {"html", "<p><strong>Postel</strong> — Équipe</p>"}}}});
  // The text was sent empty and comes back filled from the HTML, with the tags removed, while the
  // HTML itself is unchanged.
  EXPECT_EQ(signature, (Json{{"text", "Postel — Équipe"}, {"html", "<p><strong>Postel</strong> — Équipe</p>"}}));
  EXPECT_EQ(s.ok("cmd_postel_get_signature", {{"id", id}}), signature);

  Json reply = s.ok("cmd_postel_answer", {{"id", original}, {"mode", "reply"}});
  const std::string html =
      "<p>Merci <strong>Alice</strong>, <em>voici</em> :</p><ul><li>un</li></ul>"
      "<p><a href=\"https://example.org/\">le lien</a></p><p><img src=\"data:image/png;base64," +
      png64 + "\" alt=\"schéma\"></p><p>-- </p>" + signature["html"].get<std::string>() +
      "<blockquote><p>Voici <b>le plan</b> :</p></blockquote>";
  reply["html"] = html;
  // The plain version is supplied along with the HTML, and is expected in the text/plain part
  // exactly as written here.
  reply["body"] =
      "Merci Alice, voici :\n- un\n\nle lien <https://example.org/>\n\n-- \nPostel — Équipe\n\n> Voici le plan :";
  EXPECT_EQ(s.ok("cmd_postel_send_message", {{"id", id}, {"mail", reply}})["sentCopy"], true);

  ASSERT_EQ(smtps.messages().size(), 1u);
  {
    Json sent = parsed_full(smtps.messages()[0]);
    // The tree lists parts from the outside in: related holds the alternative and the picture, and
    // alternative holds the text and then the HTML, since MIME puts the preferred version last.
    EXPECT_EQ(sent["tree"],
              Json::array({"multipart/related", "multipart/alternative", "text/plain", "text/html", "image/png"}))
        << sent;
    EXPECT_EQ(sent["headers"]["In-Reply-To"], "<plan@example.org>");
    const Json* text = leaf(sent, "text/plain");
    const Json* page = leaf(sent, "text/html");
    const Json* picture = leaf(sent, "image/png");
    // leaf() gives null for a missing part and does not stop the test, so the pointers are checked
    // before they are followed.
    ASSERT_TRUE(text && page && picture);
    EXPECT_EQ((*text)["text"], reply["body"]);
    const std::string sent_html = (*page)["text"].get<std::string>();
    EXPECT_NE(sent_html.find("<strong>Alice</strong>"), std::string::npos) << sent_html;
    EXPECT_NE(sent_html.find("<strong>Postel</strong> — Équipe"), std::string::npos) << sent_html;
    // The picture must travel as a part of its own and not a second time inside the HTML.
    EXPECT_EQ(sent_html.find("data:"), std::string::npos) << sent_html;
    const std::string cid = (*picture)["cid"].get<std::string>();
    ASSERT_TRUE(cid.size() > 2 && cid.front() == '<' && cid.back() == '>') << cid;
    // Content-ID has angle brackets and a cid: reference has none, so the first and last
    // characters are cut: <a@b> is referred to as cid:a@b. The alt text must survive the change of
    // address.
    EXPECT_NE(sent_html.find("<img src=\"cid:" + cid.substr(1, cid.size() - 2) + "\" alt=\"schéma\">"),
              std::string::npos)
        << sent_html;
    EXPECT_EQ((*picture)["data"], png64);
    EXPECT_EQ((*picture)["disposition"], "inline");
  }

  // Kept as a draft: the server's copy is the same MIME, and it opens again with its format.
  reply["subject"] = "Re: Le plan (brouillon)";
  ASSERT_TRUE(s.ok("cmd_postel_save_draft", {{"id", id}, {"mail", reply}}).contains("uid"));
  Json drafts = imaplib(dovecot, {"flags", "Drafts"});
  ASSERT_EQ(drafts.size(), 1u) << drafts;
  // Python's answer is keyed by Message-ID, so the key of the only draft is what finds its raw
  // bytes.
  Json copy = imaplib(dovecot, {"message", "Drafts", drafts.begin().key()});
  ASSERT_TRUE(copy.contains("raw"));
  EXPECT_EQ(parsed_full(copy["raw"].get<std::string>())["tree"],
            Json::array({"multipart/related", "multipart/alternative", "text/plain", "text/html", "image/png"}));
  const std::string drafts_folder = folder_id(s, id, "drafts");
  // The draft is read back through the local copy, so what is opened next has gone to the server
  // and come back.
  s.ok("cmd_postel_sync_folder", {{"folderId", drafts_folder}});
  Json listed = s.ok("cmd_postel_list_messages", {{"folderId", drafts_folder}});
  ASSERT_EQ(listed.size(), 1u);
  Json again = s.ok("cmd_postel_open_draft", {{"id", listed[0]["id"]}});
  EXPECT_EQ(again["subject"], "Re: Le plan (brouillon)");
  EXPECT_EQ(again["to"], reply["to"]);
  EXPECT_EQ(again["draftId"], listed[0]["id"]);
  // Still the answer to the message it replied to.
  EXPECT_EQ(again["replyOf"], original);
  EXPECT_EQ(again["mode"], "reply");
  EXPECT_EQ(again["attachments"], Json::array()) << "the picture is in the HTML, not attached";
  const std::string reopened = again["html"].get<std::string>();
  // Opening undoes what saving did: the cid: reference is a data: address again, with the same
  // bytes and alt text, so the draft can be edited and sent like a new reply.
  EXPECT_NE(reopened.find("<img src=\"data:image/png;base64," + png64 + "\" alt=\"schéma\">"), std::string::npos)
      << reopened;
  EXPECT_NE(reopened.find("<ul><li>un</li></ul>"), std::string::npos) << reopened;
  EXPECT_EQ(reopened.find("cid:"), std::string::npos);
  // Sent from there, it replaces the draft.
  again["to"] = Json::array({"alice@example.org"});
  EXPECT_EQ(s.ok("cmd_postel_send_message", {{"id", id}, {"mail", again}})["sentCopy"], true);
  ASSERT_EQ(smtps.messages().size(), 2u);
  Json second = parsed_full(smtps.messages()[1]);
  EXPECT_EQ(second["tree"],
            Json::array({"multipart/related", "multipart/alternative", "text/plain", "text/html", "image/png"}));
  // The reply still names the original after being saved, opened again and sent.
  EXPECT_EQ(second["headers"]["In-Reply-To"], "<plan@example.org>");
  // Read on the server itself: once the message is sent, its draft must be gone from there.
  EXPECT_EQ(imaplib(dovecot, {"flags", "Drafts"}).size(), 0u);
}

}  // namespace
}  // namespace vx::test
