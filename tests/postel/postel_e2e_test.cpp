// The mail commands through the real executable: accounts with their passwords in the session's
// keyring, the inbox of a Dovecot started for the test, mail sent to an aiosmtpd started for the
// test. The executable trusts the test CA through SSL_CERT_FILE.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <gmime/gmime.h>

#include "mail_servers.hpp"
#include "postel/mail/mime.hpp"
#include "postel_session.hpp"
#include "support/headless_client.hpp"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

// The whole error reply, for comparisons that must also fail on an extra or missing field.
Json error(const char* kind, const std::string& message) { return Json{{"kind", kind}, {"message", message}}; }

// ---- accounts ----

TEST(PostelAccounts, SaveListDeleteWithTheKeyring) {
  Session s;
  EXPECT_EQ(s.ok("cmd_postel_list_accounts"), Json::array());

  // Spaces, a tab and a no-break space (U+00A0) surround the fields, and the reply below has them
  // all trimmed. Port 0 is stored as given, and useTls false does not stop both securities from
  // coming out as "tls".
  const Json input{{"email", "  jean@example.org \t"},
                   {"displayName", " Jean Dupont "},
                   {"imapHost", " imap.example.org "},
                   {"imapPort", 0},
                   {"smtpHost", "\u00a0smtp.example.org"},
                   {"smtpPort", 465},
                   {"useTls", false}};
  // The password has spaces at both ends as well, but these belong to it: the keyring must give
  // them back untouched.
  Json a = s.ok("cmd_postel_save_account", {{"input", input}, {"password", " pass word "}});
  ASSERT_TRUE(a.is_object());
  const std::string id = a["id"].get<std::string>();
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(a, (Json{{"id", id},
                     {"email", "jean@example.org"},
                     {"displayName", "Jean Dupont"},
                     {"imapHost", "imap.example.org"},
                     {"imapPort", 0},
                     {"smtpHost", "smtp.example.org"},
                     {"smtpPort", 465},
                     {"useTls", false},
                     // Not given: the login is the address, the security the one each port expects.
                     {"username", ""},
                     {"imapSecurity", "tls"},
                     {"smtpSecurity", "tls"},
                     {"auth", "password"}}));
  EXPECT_EQ(keyring_secret(id), " pass word ");

  // The same input again: a second account; an empty password is stored as such.
  Json b = s.ok("cmd_postel_save_account", {{"input", input}, {"password", ""}});
  ASSERT_TRUE(b.is_object());
  EXPECT_NE(b["id"], a["id"]);
  Json list = s.ok("cmd_postel_list_accounts");
  ASSERT_EQ(list.size(), 2u);
  // The list repeats the save replies field for field, in the order the accounts were saved.
  EXPECT_EQ(list[0], a);
  EXPECT_EQ(list[1], b);
  // Neither the password nor any field named "created" may leave through the list.
  EXPECT_EQ(list.dump().find("pass word"), std::string::npos);
  EXPECT_EQ(list.dump().find("created"), std::string::npos);

  // An unknown id changes nothing; an account whose entry is already gone is still removed.
  EXPECT_EQ(s.ok("cmd_postel_delete_account", {{"id", "inconnu"}}), nullptr);
  EXPECT_EQ(keyring_secret(id), " pass word ");
  EXPECT_EQ(s.ok("cmd_postel_delete_account", {{"id", id}}), nullptr);
  EXPECT_EQ(keyring_secret(id), "");
  // Removes the entry behind the application's back; the account id is the keyring's "user"
  // attribute. The delete that follows must still succeed, or the account could no longer be
  // removed.
  shell_out("secret-tool clear service valtrix-postel user " + b["id"].get<std::string>());
  EXPECT_EQ(s.ok("cmd_postel_delete_account", {{"id", b["id"]}}), nullptr);
  EXPECT_EQ(s.ok("cmd_postel_list_accounts"), Json::array());
  EXPECT_EQ(s.stderr_text().find("pass word"), std::string::npos);
}

// The refusals of bad input and of an unknown account are replies written down in
// tests/cases/postel.json.

// ---- IMAP against Dovecot ----

std::string plain_message(int i, const std::string& subject, const std::string& from) {
  // There is no Date header, so the dates checked in the list can only come from the server's
  // INTERNALDATE, which is the file time. The subject and sender go in as given, already encoded
  // where needed.
  return "From: " + from + "\r\nTo: postel@example.org\r\nSubject: " + subject + "\r\nMessage-ID: <m" +
         std::to_string(i) + "@example.org>\r\n\r\nCorps du message " + std::to_string(i) + "\r\n";
}

// The text part is windows-1252: =9C is "œ" there but a control character in ISO-8859-1, so a
// decoder that mixes up the two charsets is caught. The line break before a boundary belongs to
// the boundary, which is why the expected body ends at "œuvre." without one.
const std::string kWithAttachment =
    "From: Jean Dupont <jean@example.org>\r\nTo: postel@example.org\r\nSubject: Avec pièce jointe\r\n"
    "MIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"frontiere\"\r\n\r\n"
    "--frontiere\r\nContent-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n"
    "Bonjour =E0 tous,\r\nvoici l'=E9t=E9 : caf=E9, na=EFf, =9Cuvre.\r\n"
    "--frontiere\r\nContent-Type: application/octet-stream\r\nContent-Disposition: attachment; filename=\"a.bin\"\r\n"
    "Content-Transfer-Encoding: base64\r\n\r\nAAECAwQFBgc=\r\n--frontiere--\r\n";

// There is no plain text alternative, so the body has to be made from the HTML: the contents of
// style and script must vanish, named and numeric entities must be decoded, and each paragraph
// gives a line.
const std::string kHtmlOnly =
    "From: html@example.org\r\nTo: postel@example.org\r\nSubject: HTML\r\nMIME-Version: 1.0\r\n"
    "Content-Type: text/html; charset=utf-8\r\n\r\n"
    "<html><head><style>p{color:red}</style><script>alert(1)</script></head>"
    "<body><p>Caf&eacute; &amp; cr&egrave;me</p><p>Deux&nbsp;lignes &#8364;</p></body></html>\r\n";

// One Dovecot with 100 messages serves every test of this suite, as filling and starting it for
// each would be wasteful. The mailbox is therefore shared state: a message marked \Seen by one
// test stays so for the next. Accounts are not shared, since each test opens its own Session.
class PostelDovecot : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dovecot_ = new DovecotServer();
    const long base = 1'700'000'000;
    // Message i is dated i minutes after the base, so 100 is the newest, at 1,700,006,000. The
    // special messages 97, 98 and 100 must stay among the last 30 to be in the default list.
    for (int i = 1; i <= 100; ++i) {
      std::string raw;
      if (i == 97) raw = kHtmlOnly;
      else if (i == 98) raw = kWithAttachment;
      else if (i == 100) raw = plain_message(i, "=?UTF-8?Q?=C3=89t=C3=A9?=", "Jean Dupont <jean@example.org>");
      else raw = plain_message(i, "Message " + std::to_string(i), "<sender@example.org>");
      dovecot_->add_message(raw, base + i * 60L);
    }
    // Comes after the loop because messages have to be added before the server starts.
    dovecot_->start();
  }
  static void TearDownTestSuite() {
    delete dovecot_;
    dovecot_ = nullptr;
  }
  static DovecotServer* dovecot_;
};
DovecotServer* PostelDovecot::dovecot_ = nullptr;

TEST_F(PostelDovecot, TestFetchAndBodies) {
  Session s;
  // The second port is the SMTP one; 1 only fills the field, as nothing in this test needs an SMTP
  // server.
  const std::string id = s.save(dovecot_->port(), 1, DovecotServer::kPassword);
  ASSERT_FALSE(id.empty());
  EXPECT_EQ(s.ok("cmd_postel_test", {{"id", id}}), nullptr) << dovecot_->log();

  // Without limit: messages 71 to 100, newest first.
  Json list = s.ok("cmd_postel_fetch", {{"id", id}});
  ASSERT_EQ(list.size(), 30u) << list << dovecot_->log();
  const long base_ms = 1'700'000'000'000L;
  // Entry 0 is message 100 and entry 29 is message 71. Dates come in milliseconds: message 71 is
  // at base_ms + 4,260,000.
  for (std::size_t k = 0; k < list.size(); ++k) {
    const int i = 100 - static_cast<int>(k);
    EXPECT_EQ(list[k]["date"].get<std::int64_t>(), base_ms + i * 60'000L) << k;
    EXPECT_EQ(list[k]["snippet"], "");
    EXPECT_GT(list[k]["uid"].get<std::uint32_t>(), 0u);
  }
  // The list hands over the subject as the header has it, with the encoded word not decoded.
  EXPECT_EQ(list[0]["subject"], "=?UTF-8?Q?=C3=89t=C3=A9?=");
  EXPECT_EQ(list[0]["fromName"], "Jean Dupont");
  EXPECT_EQ(list[0]["fromEmail"], "jean@example.org");
  EXPECT_EQ(list[29]["subject"], "Message 71");
  // A sender without a display name is shown by the part of the address before the "@".
  EXPECT_EQ(list[29]["fromName"], "sender");
  EXPECT_EQ(list[29]["fromEmail"], "sender@example.org");
  // UIDs are given by the server, so the messages are found again by subject, not by assuming that
  // the UID equals i.
  std::map<std::string, std::uint32_t> uid_of;
  for (const auto& m : list) uid_of[m["subject"].get<std::string>()] = m["uid"].get<std::uint32_t>();

  // A limit of 0 is raised to 1; it means neither "no messages" nor the default of 30.
  for (int limit : {0, 1}) {
    Json one = s.ok("cmd_postel_fetch", {{"id", id}, {"limit", limit}});
    ASSERT_EQ(one.size(), 1u) << limit;
    EXPECT_EQ(one[0], list[0]);
  }

  // A body with accents beside an attachment, read back exactly; the message is then \Seen.
  Json body = s.ok("cmd_postel_fetch_body", {{"id", id}, {"uid", uid_of["Avec pièce jointe"]}});
  EXPECT_EQ(body, (Json{{"uid", uid_of["Avec pièce jointe"]},
                        {"body", "Bonjour à tous,\r\nvoici l'été : café, naïf, œuvre."}}));
  Json html = s.ok("cmd_postel_fetch_body", {{"id", id}, {"uid", uid_of["HTML"]}});
  EXPECT_EQ(html["body"], "Café & crème\nDeux lignes €");
  // A UID that is not in the mailbox is answered with an empty body, not with an error.
  EXPECT_EQ(s.ok("cmd_postel_fetch_body", {{"id", id}, {"uid", 999999}}), (Json{{"uid", 999999}, {"body", ""}}));

  // Asks Dovecot itself through doveadm, so the flag is checked in the mailbox and not in what the
  // application believes. Error output is merged in to show up in the failure text.
  const std::string flags = shell_out("doveadm -c " + dovecot_->conf() + " fetch -u " + DovecotServer::kUser +
                                      " flags uid " + std::to_string(uid_of["Avec pièce jointe"]) + " 2>&1");
  EXPECT_NE(flags.find("\\Seen"), std::string::npos) << flags;
  // Message 71 was listed but its body was never fetched: listing alone must not mark a message as
  // read.
  const std::string unseen = shell_out("doveadm -c " + dovecot_->conf() + " fetch -u " + DovecotServer::kUser +
                                       " flags uid " + std::to_string(uid_of["Message 71"]) + " 2>&1");
  EXPECT_EQ(unseen.find("\\Seen"), std::string::npos) << unseen;
}

TEST_F(PostelDovecot, WrongPasswordAnswersLogin) {
  Session s;
  // Saving does not try the password; the refusal comes with the first login.
  const std::string id = s.save(dovecot_->port(), 1, "pas le bon");
  Json e = s.err("cmd_postel_test", {{"id", id}});
  EXPECT_EQ(e["kind"], "Imap");
  // rfind from position 0 is a prefix test: only "login: " is fixed, the text after it is left
  // open.
  EXPECT_EQ(e["message"].get<std::string>().rfind("login: ", 0), 0u) << e;
  EXPECT_EQ(s.stderr_text().find("pas le bon"), std::string::npos);
}

// ---- SMTP against aiosmtpd ----

struct Parsed {
  // A header that is absent leaves its field empty.
  std::string from, to, subject, content_type, encoding, mime, date, body;
};

// Every header and the body of a received message, decoded by GMime.
Parsed parse_received(const std::string& raw) {
  // GMime counts its initialisations, so calling this for each parsed message is fine.
  g_mime_init();
  Parsed p;
  GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
  GMimeParser* parser = g_mime_parser_new_with_stream(stream);
  GMimeMessage* msg = g_mime_parser_construct_message(parser, nullptr);
  if (msg == nullptr) return p;
  // For strings GMime hands over to the caller: copies the text, frees the original and turns null
  // into empty text.
  auto text = [](char* t) {
    std::string out = t != nullptr ? t : "";
    g_free(t);
    return out;
  };
  p.from = text(internet_address_list_to_string(g_mime_message_get_from(msg), nullptr, FALSE));
  p.to = text(internet_address_list_to_string(g_mime_message_get_to(msg), nullptr, FALSE));
  // This string, like the header values below, still belongs to the message: it must not go
  // through text(), which would free it, and has to be copied before the message is released.
  const char* subj = g_mime_message_get_subject(msg);
  p.subject = subj != nullptr ? subj : "";
  // Borrowed from the message, so it is not released below. The transfer encoding is read from
  // this part, MIME-Version and Date from the message.
  GMimeObject* part = g_mime_message_get_mime_part(msg);
  p.content_type = text(g_mime_content_type_get_mime_type(g_mime_object_get_content_type(part)));
  const char* cte = g_mime_object_get_header(part, "Content-Transfer-Encoding");
  p.encoding = cte != nullptr ? cte : "";
  const char* mv = g_mime_object_get_header(GMIME_OBJECT(msg), "MIME-Version");
  p.mime = mv != nullptr ? mv : "";
  const char* date = g_mime_object_get_header(GMIME_OBJECT(msg), "Date");
  p.date = date != nullptr ? date : "";
  // GMime undoes the transfer encoding and converts the charset to UTF-8 here. For a multipart
  // message the body stays empty.
  if (GMIME_IS_TEXT_PART(part)) p.body = text(g_mime_text_part_get_text(GMIME_TEXT_PART(part)));
  g_object_unref(msg);
  g_object_unref(parser);
  g_object_unref(stream);
  return p;
}

// Holds no server, unlike the IMAP suite: each test starts its own, because the mechanisms offered
// differ.
class PostelSmtp : public ::testing::Test {
 protected:
  // The comma in the default name forces quoting in the From header; unquoted, it would separate
  // two addresses. IMAP port 1 only fills the field.
  std::string account(Session& s, int port, const std::string& name = "Dupont, Jean") {
    return s.save(1, port, SmtpServer::kPassword, name);
  }
};

TEST_F(PostelSmtp, AccentedMessageArrivesIntact) {
  SmtpServer server("PLAIN LOGIN");
  Session s;
  const std::string id = account(s, server.port());
  // Mixes LF, CR LF and a lone CR, has no final line break, and holds a line with a single dot,
  // which would end the SMTP data early if it were not doubled in transit.
  const std::string body = "Bonjour Marie,\nl'été sera chaud.\r\n.\nUne ligne seule ci-dessus.\rFin";
  EXPECT_EQ(
      s.ok("cmd_postel_send",
           {{"id", id}, {"to", "Marie Curie <marie@example.org>"}, {"subject", "Réunion à l'été"}, {"body", body}}),
      nullptr);
  auto msgs = server.messages();
  ASSERT_EQ(msgs.size(), 1u);
  Parsed p = parse_received(msgs[0]);
  EXPECT_EQ(p.from, "\"Dupont, Jean\" <postel@example.org>") << msgs[0];
  EXPECT_EQ(p.to, "Marie Curie <marie@example.org>");
  EXPECT_EQ(p.subject, "Réunion à l'été");
  EXPECT_EQ(p.content_type, "text/plain");
  EXPECT_EQ(p.mime, "1.0");
  // Accented text does not fit in 7bit; which other encoding is chosen is left open.
  EXPECT_NE(p.encoding, "7bit");
  // The date is written in UTC, so the sender's time zone does not show.
  EXPECT_NE(p.date.find("+0000"), std::string::npos) << p.date;
  // Every kind of line break arrives as CR LF, one is added at the end, and the dot line is still
  // there.
  EXPECT_EQ(p.body, "Bonjour Marie,\r\nl'été sera chaud.\r\n.\r\nUne ligne seule ci-dessus.\r\nFin\r\n") << msgs[0];
  // With both mechanisms on offer, PLAIN is the one taken.
  EXPECT_EQ(server.auth_used(), std::vector<std::string>{"PLAIN"});
  EXPECT_EQ(s.stderr_text().find(SmtpServer::kPassword), std::string::npos);
}

// The keyring's library is opened by the first password saved; the mail libraries are never
// opened by the application itself: every exchange runs in the mail helper.
TEST_F(PostelSmtp, MailLibrariesStayOutOfTheApplication) {
  SmtpServer server("PLAIN LOGIN");
  Session s;
  std::string maps = s.maps();
  // The checks that follow look for names that are absent, and an empty text would pass them all;
  // finding libc first shows that there is something to search.
  ASSERT_NE(maps.find("libc.so"), std::string::npos) << "the maps were not read";
  for (const char* lib : {"libsecret-1.so", "libetpan.so", "libgmime-3.0.so"}) {
    EXPECT_EQ(maps.find(lib), std::string::npos) << lib << " mapped before its first use";
  }
  const std::string id = account(s, server.port());
  maps = s.maps();
  EXPECT_NE(maps.find("libsecret-1.so"), std::string::npos);
  EXPECT_EQ(
      s.ok("cmd_postel_send", {{"id", id}, {"to", "marie@example.org"}, {"subject", "Premier"}, {"body", "un\n"}}),
      nullptr);
  // Read again after a send that succeeded: the message went out, and still neither library is
  // mapped in the application.
  maps = s.maps();
  for (const char* lib : {"libetpan.so", "libgmime-3.0.so"}) EXPECT_EQ(maps.find(lib), std::string::npos) << lib;
  EXPECT_EQ(server.messages().size(), 1u);
}

TEST_F(PostelSmtp, MechanismsAndRefusals) {
  {
    SmtpServer server("LOGIN");
    Session s;
    const std::string id = account(s, server.port(), "");
    EXPECT_EQ(
        s.ok("cmd_postel_send", {{"id", id}, {"to", "marie@example.org"}, {"subject", "ASCII"}, {"body", "short\n"}}),
        nullptr);
    EXPECT_EQ(server.auth_used(), std::vector<std::string>{"LOGIN"});
    auto msgs = server.messages();
    ASSERT_EQ(msgs.size(), 1u);
    Parsed p = parse_received(msgs[0]);
    EXPECT_EQ(p.from, "postel@example.org");
    // Pure ASCII with short lines needs no encoding, in contrast to the accented message above.
    EXPECT_EQ(p.encoding, "7bit") << msgs[0];

    // Two recipients: nothing is sent.
    Json e =
        s.err("cmd_postel_send", {{"id", id}, {"to", "a@example.org, b@example.org"}, {"subject", ""}, {"body", ""}});
    // The prefix names the field that was refused.
    EXPECT_EQ(e["kind"], "Smtp");
    EXPECT_EQ(e["message"].get<std::string>().rfind("to: ", 0), 0u) << e;
    // A header injection stays inside the subject.
    EXPECT_EQ(
        s.ok(
            "cmd_postel_send",
            {{"id", id}, {"to", "marie@example.org"}, {"subject", "Salut\r\nBcc: victime@example.org"}, {"body", "."}}),
        nullptr);
    msgs = server.messages();
    // Two messages in all, the first one and this one: the refused send to two recipients left
    // nothing on the server.
    ASSERT_EQ(msgs.size(), 2u);
    // Searches for a line that starts with "Bcc:", as the words themselves may remain within the
    // subject.
    EXPECT_EQ(msgs[1].find("\nBcc:"), std::string::npos) << msgs[1];
    // A body of just one dot is the SMTP end mark itself, and must still arrive as a line of text.
    EXPECT_EQ(parse_received(msgs[1]).body, ".\r\n");
  }
  {
    SmtpServer server("");
    Session s;
    const std::string id = account(s, server.port());
    // No mechanism can be agreed on, so the send fails with exactly this reply instead of going on
    // without a login, and the server receives no message.
    EXPECT_EQ(s.err("cmd_postel_send", {{"id", id}, {"to", "marie@example.org"}, {"subject", "x"}, {"body", "y"}}),
              error("Smtp", "No compatible authentication mechanism was found"));
    EXPECT_TRUE(server.messages().empty());
  }
}

}  // namespace
}  // namespace vx::test
