#pragma once
// Mail servers of our own for the tests, each started in a throw-away folder on a loopback port
// and stopped with its fixture: a Dovecot IMAP server (imaps, and STARTTLS on a second port; Sent, Drafts, Trash and
// Junk) and an aiosmtpd SMTP server (implicit TLS or STARTTLS, AUTH). Their certificates come from a CA made for the
// test process; ca_file() is what the client side trusts through SSL_CERT_FILE.

#include <string>
#include <vector>

#include "support/headless_client.hpp"

namespace vx::test {

// The test process's CA and a certificate for 127.0.0.1 and localhost signed by it.
struct MailCa {
  static const MailCa& get();
  std::string ca_file;
  std::string cert_file;
  std::string key_file;

 private:
  MailCa();
  TempDir dir_;
};

// A loopback port nobody listens on at the time of the call.
int free_loopback_port();

// One Dovecot user, "postel@example.org", with a Maildir; messages are added before start().
class DovecotServer {
 public:
  static constexpr const char* kUser = "postel@example.org";
  static constexpr const char* kPassword = "mot de passe \"secret\"";

  DovecotServer();
  ~DovecotServer();
  // Adds a message file dated by its file time (epoch seconds): Dovecot's INTERNALDATE.
  void add_message(const std::string& raw, long mtime);
  // Logins with an OAuth2 access token too (XOAUTH2, OAUTHBEARER), each checked at
  // `introspection_url` (the provider's); before start().
  void use_oauth2(const std::string& introspection_url) { introspection_ = introspection_url; }
  void start();
  int port() const { return port_; }
  // The port of clear text until STARTTLS (no login before TLS).
  int starttls_port() const { return starttls_port_; }
  std::string conf() const { return dir_.path() + "/dovecot.conf"; }
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  int starttls_port_ = 0;
  int pid_ = -1;
  int seq_ = 0;
  std::string introspection_;
};

// aiosmtpd with implicit TLS and AUTH; each message received is written to a file.
class SmtpServer {
 public:
  static constexpr const char* kUser = "postel@example.org";
  static constexpr const char* kPassword = "smtp-secret";
  // `mechanisms` lists what the server offers, e.g. "PLAIN LOGIN", "LOGIN" or "CRAM-MD5".
  // `password` is the one login accepted with kUser (an account shared with Dovecot passes its own).
  // `starttls`: clear text until STARTTLS, which is required before AUTH and MAIL (port 587).
  // `introspection_url`: XOAUTH2's tokens are checked there (with "XOAUTH2" among the mechanisms).
  explicit SmtpServer(const std::string& mechanisms = "PLAIN LOGIN", const std::string& password = kPassword,
                      bool starttls = false, const std::string& introspection_url = "");
  ~SmtpServer();
  int port() const { return port_; }
  // Every message received so far: the raw DATA content (dot-unstuffed by the server).
  std::vector<std::string> messages() const;
  // The envelope of each message received: its sender, then its recipients.
  std::vector<std::vector<std::string>> envelopes() const;
  // The AUTH mechanism each session used, in order.
  std::vector<std::string> auth_used() const;

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
};

// A stand-in OAuth2 provider (tests/postel/oauth_provider.py) on a loopback port: discovery, the
// authorization page of a signed-in user who agrees, the token endpoint (PKCE checked) and the
// token check its mail servers call.
class OauthProvider {
 public:
  static constexpr const char* kClientId = "valtrix-test-client";
  explicit OauthProvider(const std::string& user = DovecotServer::kUser);
  ~OauthProvider();
  std::string issuer() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string introspection_url() const { return issuer() + "/introspect"; }
  // GET /control?<query> (expires_in=N, expire=1, revoke=1, deny=0|1, rotate=0|1).
  void control(const std::string& query) const;
  // The provider's counts (JSON text).
  std::string stats() const;
  std::string log() const;

 private:
  TempDir dir_;
  int port_ = 0;
  int pid_ = -1;
};

// The browser (tests/postel/browser.py) opening `url`: its JSON answer. `extra`: "--state X",
// "--no-follow".
std::string browse(const std::string& url, const std::string& extra = "");

}  // namespace vx::test
