#include "postel/smtp/smtp_client.hpp"

#include <libetpan/libetpan.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "postel/errors.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "postel/net/tls_stream.hpp"

namespace vx::postel {
namespace {

PostelError smtp_error(std::string m) { return {PostelError::Kind::Smtp, std::move(m)}; }

// `tls`: the connection handed to the library, whose failure outlives a stream the library closed.
std::string client_text(mailsmtp* smtp, int r, const TlsStream& tls) {
  if (r == MAILSMTP_ERROR_STREAM) {
    std::string why = smtp->stream != nullptr ? TlsStream::last_error(smtp->stream) : std::string();
    if (why.empty()) why = tls.failure();
    return why.empty() || why == "Connection Lost" ? std::string("Connection Lost")
                                                   : fmt::format("Connection Lost: {}", why);
  }
  std::string text = mailsmtp_strerror(r);
  if (smtp->response != nullptr && smtp->response[0] != '\0') {
    text += fmt::format(" ({} {})", smtp->response_code, lossy_utf8_string(smtp->response));
  }
  return text;
}

struct SmtpSession {
  mailsmtp* s = mailsmtp_new(0, nullptr);
  ~SmtpSession() {
    if (s == nullptr) return;
    // mailsmtp_free would send QUIT and wait for its answer: after a failure the connection is
    // closed without it.
    if (s->stream != nullptr) {
      mailstream_close(s->stream);
      s->stream = nullptr;
    }
    mailsmtp_free(s);
  }
};

bool has_non_ascii(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

// Whether the EHLO answer (its lines' texts, one a line) names `keyword`.
bool offers(const char* ehlo, std::string_view keyword) {
  if (ehlo == nullptr) return false;
  std::string_view rest(ehlo);
  while (!rest.empty()) {
    const auto nl = rest.find('\n');
    std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    const std::string_view word = line.substr(0, line.find(' '));
    if (word.size() == keyword.size() && strncasecmp(word.data(), keyword.data(), keyword.size()) == 0) return true;
  }
  return false;
}

}  // namespace

Result<void> send_postel_mail(const PostelAccount& account, std::string_view password, std::string_view to,
                              std::string_view subject, std::string_view body) {
  // The sender is built from its parts, so that a display name holding a comma or accents is
  // quoted or encoded rather than read as a second address.
  if (auto why = address_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  if (auto why = path_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  const Mailbox from{account.display_name, account.email};
  auto rcpt = parse_one_mailbox(to);
  if (!rcpt) return std::unexpected(smtp_error("to: " + rcpt.error()));
  std::string message = build_plain_message(from, *rcpt, subject, body, now_epoch_ms());
  // The library ends DATA with CRLF "." CRLF itself.
  if (message.ends_with("\r\n")) message.resize(message.size() - 2);

  auto tls = connect_tls(account.smtp_host, account.smtp_port);
  if (!tls) return std::unexpected(smtp_error(tls.error().message));
  mailstream* stream = tls->into_mailstream(TlsStream::Protocol::Smtp);
  if (stream == nullptr) return std::unexpected(smtp_error("out of memory"));
  SmtpSession session;
  if (session.s == nullptr) {
    mailstream_close(stream);
    return std::unexpected(smtp_error("out of memory"));
  }
  mailsmtp* smtp = session.s;
  mailsmtp_set_timeout(smtp, std::max<time_t>(1, network_timeout().count() / 1000));
  int r = mailsmtp_connect(smtp, stream);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));

  // EHLO with the host name, or the address literal of 127.0.0.1 when it cannot be read.
  char host[256] = {};
  const bool named = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0';
  r = mailesmtp_ehlo_with_ip(smtp, named ? 0 : 1);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));

  // An address beyond ASCII needs the server's SMTPUTF8; without it nothing is sent.
  if ((has_non_ascii(account.email) || has_non_ascii(rcpt->address)) && !offers(smtp->response, "SMTPUTF8")) {
    return std::unexpected(smtp_error("Envelope contains non-ascii chars but server does not support SMTPUTF8"));
  }

  int mech = (smtp->auth & MAILSMTP_AUTH_PLAIN) != 0   ? MAILSMTP_AUTH_PLAIN
             : (smtp->auth & MAILSMTP_AUTH_LOGIN) != 0 ? MAILSMTP_AUTH_LOGIN
                                                       : 0;
  if (mech == 0) return std::unexpected(smtp_error("No compatible authentication mechanism was found"));
  const SecretString pass{std::string(password)};
  r = mailsmtp_auth_type(smtp, account.email.c_str(), pass.str().c_str(), mech);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));

  r = mailsmtp_mail(smtp, account.email.c_str());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));
  r = mailsmtp_rcpt(smtp, rcpt->address.c_str());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));
  r = mailsmtp_data(smtp);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));
  // The library writes the message with every line start "." doubled and ends it with ".".
  r = mailsmtp_data_message(smtp, message.data(), message.size());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, *tls)));
  mailsmtp_quit(smtp);
  return {};
}

}  // namespace vx::postel
