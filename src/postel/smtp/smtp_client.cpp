#include "postel/smtp/smtp_client.hpp"

#include <libetpan/libetpan.h>
#include <unistd.h>

#include <fmt/format.h>

#include "ipc/clock.hpp"
#include "postel/errors.hpp"
#include "postel/mail/mime.hpp"
#include "postel/mail/text.hpp"
#include "auth/auth.hpp"
#include "postel/net/tls_stream.hpp"

namespace vx::postel {
namespace {

PostelError smtp_error(std::string m) { return {PostelError::Kind::Smtp, std::move(m)}; }

std::string client_text(mailsmtp* smtp, int r) {
  if (r == MAILSMTP_ERROR_STREAM) {
    std::string why = TlsStream::last_error(smtp->stream);
    return why.empty() || why == "Connection Lost" ? std::string("Connection Lost") : fmt::format("Connection Lost: {}", why);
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
    if (s != nullptr) mailsmtp_free(s);
  }
};

}  // namespace

Result<void> send_postel_mail(const PostelAccount& account, std::string_view password, std::string_view to,
                              std::string_view subject, std::string_view body) {
  // The sender is built from its parts, so that a display name holding a comma or accents is
  // quoted or encoded rather than read as a second address.
  if (auto why = address_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  const Mailbox from{account.display_name, account.email};
  auto rcpt = parse_one_mailbox(to);
  if (!rcpt) return std::unexpected(smtp_error("to: " + rcpt.error()));
  std::string message = build_plain_message(from, *rcpt, subject, body, now_epoch_ms());
  // The library ends DATA with CRLF "." CRLF itself.
  if (message.ends_with("\r\n")) message.resize(message.size() - 2);

  auto tls = connect_tls(account.smtp_host, account.smtp_port);
  if (!tls) return std::unexpected(smtp_error(tls.error().message));
  mailstream* stream = tls->into_mailstream(false);
  if (stream == nullptr) return std::unexpected(smtp_error("out of memory"));
  SmtpSession session;
  if (session.s == nullptr) {
    mailstream_close(stream);
    return std::unexpected(smtp_error("out of memory"));
  }
  mailsmtp* smtp = session.s;
  mailsmtp_set_timeout(smtp, std::max<time_t>(1, network_timeout().count() / 1000));
  int r = mailsmtp_connect(smtp, stream);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));

  // EHLO with the host name, or the address literal of 127.0.0.1 when it cannot be read.
  char host[256] = {};
  const bool named = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0';
  r = mailesmtp_ehlo_with_ip(smtp, named ? 0 : 1);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));

  int mech = (smtp->auth & MAILSMTP_AUTH_PLAIN) != 0   ? MAILSMTP_AUTH_PLAIN
             : (smtp->auth & MAILSMTP_AUTH_LOGIN) != 0 ? MAILSMTP_AUTH_LOGIN
                                                       : 0;
  if (mech == 0) return std::unexpected(smtp_error("No compatible authentication mechanism was found"));
  const SecretString pass{std::string(password)};
  r = mailsmtp_auth_type(smtp, account.email.c_str(), pass.str().c_str(), mech);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));

  r = mailsmtp_mail(smtp, account.email.c_str());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));
  r = mailsmtp_rcpt(smtp, rcpt->address.c_str());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));
  r = mailsmtp_data(smtp);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));
  // The library writes the message with every line start "." doubled and ends it with ".".
  r = mailsmtp_data_message(smtp, message.data(), message.size());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r)));
  mailsmtp_quit(smtp);
  return {};
}

}  // namespace vx::postel
