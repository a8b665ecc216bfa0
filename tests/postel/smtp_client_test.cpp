// Sending, for what needs no real SMTP server: refusals before any connection, and a port that
// speaks plain text.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "postel/errors.hpp"
#include "postel/net/tls_stream.hpp"
#include "postel/smtp/smtp_client.hpp"

namespace vx::postel {
namespace {

PostelAccount smtp_account(int port, std::string email = "jean@example.org") {
  PostelAccount a;
  a.id = "x";
  a.email = std::move(email);
  a.display_name = "Jean";
  a.smtp_host = "127.0.0.1";
  a.smtp_port = static_cast<std::uint16_t>(port);
  return a;
}

TEST(PostelSmtpClient, RefusedAddressesSendNothing) {
  // Port 1 refuses connections: a refusal that got that far would answer a connection error.
  struct Case {
    const char* email;
    const char* to;
    const char* prefix;
  };
  for (const Case& c :
       {Case{"personne", "a@example.org", "from: missing at sign"},
        Case{"@example.org", "a@example.org", "from: missing local part"},
        Case{"a@example.org", "a@example.org, b@example.org", "to: "},
        Case{"a@example.org", "Marie <marie>", "to: missing at sign"}, Case{"a@example.org", "", "to: "}}) {
    auto r = send_postel_mail(smtp_account(1, c.email), "pw", c.to, "s", "b");
    ASSERT_FALSE(r) << c.email << " " << c.to;
    EXPECT_EQ(r.error().kind, PostelError::Kind::Smtp);
    EXPECT_EQ(r.error().message.rfind(c.prefix, 0), 0u) << r.error().message;
  }
}

TEST(PostelSmtpClient, PlainTextPortFailsAtTheHandshake) {
  ::setenv("SSL_CERT_FILE", test::MailCa::get().ca_file.c_str(), 1);
  test::FakeImap server({}, /*tls=*/false, "220 smtp.example.org ESMTP ready\r\n");
  auto r = send_postel_mail(smtp_account(server.port()), "pw", "marie@example.org", "s", "b");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, PostelError::Kind::Smtp);
  EXPECT_TRUE(server.received().empty());
}

// What the reply after the message's final "." decides: a refusal is a plain failure (the server
// said it has not taken the message); silence or a cut once the "." is written leaves it perhaps
// delivered; a silent QUIT after an accepted message leaves it sent.
TEST(PostelSmtpClient, WhatFollowsTheFinalDotDecidesTheAnswer) {
  ::setenv("SSL_CERT_FILE", test::MailCa::get().ca_file.c_str(), 1);
  // One step of a second (the connection and handshake fit it on a loaded machine): the silent
  // reply to the final dot is waited for ten.
  set_network_timeout(std::chrono::milliseconds(1000));
  struct Case {
    const char* what;
    const char* after_dot;  // the reply to "."; "" for silence
    const char* quit;
    const char* message;    // the start of the failure's text; nullptr for a success
  };
  for (const Case& c : {
           Case{"accepted", "250 2.0.0 queued\r\n", "221 bye\r\n", nullptr},
           Case{"accepted, QUIT unanswered", "250 2.0.0 queued\r\n", "", nullptr},
           Case{"refused", "554 5.7.1 rejected\r\n", "221 bye\r\n", "Transaction failed"},
           Case{"cut", test::kClose, "221 bye\r\n", "may have been sent: Connection Lost"},
           Case{"silent", "", "221 bye\r\n", "may have been sent: Connection Lost: operation timed out"},
       }) {
    test::FakeScript script;
    script.smtp = true;
    script.greeting = "220 fake ESMTP\r\n";
    script.replies = {{"EHLO", "250-fake\r\n250 AUTH PLAIN LOGIN\r\n"},
                      {"AUTH", "235 ok\r\n"},
                      {"MAIL", "250 ok\r\n"},
                      {"RCPT", "250 ok\r\n"},
                      {"DATA", "354 go\r\n"},
                      {".", c.after_dot},
                      {"QUIT", c.quit}};
    test::FakeImap server(script);
    auto r = send_postel_mail(smtp_account(server.port()), "pw", "marie@example.org", "s", "b");
    if (c.message == nullptr) {
      EXPECT_TRUE(r) << c.what << ": " << r.error().message;
    } else {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().kind, PostelError::Kind::Smtp);
      EXPECT_EQ(r.error().message.rfind(c.message, 0), 0u) << c.what << ": " << r.error().message;
    }
  }
  set_network_timeout(std::chrono::seconds(60));
}

}  // namespace
}  // namespace vx::postel
