// Sending, for what needs no real SMTP server: refusals before any connection, and a port that
// speaks plain text.

#include <gtest/gtest.h>

#include <cstdlib>

#include "fake_imap.hpp"
#include "mail_servers.hpp"
#include "postel/errors.hpp"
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

}  // namespace
}  // namespace vx::postel
