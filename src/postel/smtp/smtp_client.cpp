#include "postel/smtp/smtp_client.hpp"

#include <libetpan/libetpan.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include <fmt/format.h>

#include "auth/auth.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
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
// The lines of an EHLO answer.
std::vector<std::string_view> lines_of(const char* ehlo) {
  std::vector<std::string_view> out;
  if (ehlo == nullptr) return out;
  for (std::string_view rest(ehlo); !rest.empty();) {
    const auto nl = rest.find('\n');
    out.push_back(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
  }
  return out;
}

bool same_word(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool offers(const char* ehlo, std::string_view keyword) {
  for (std::string_view line : lines_of(ehlo)) {
    if (same_word(line.substr(0, line.find(' ')), keyword)) return true;
  }
  return false;
}

// Whether the EHLO answer's AUTH line names `mechanism`.
bool auth_offers(const char* ehlo, std::string_view mechanism) {
  for (std::string_view line : lines_of(ehlo)) {
    if (line.size() < 5 || !same_word(line.substr(0, 4), "AUTH") || (line[4] != ' ' && line[4] != '=')) continue;
    for (std::string_view words = line.substr(5); !words.empty();) {
      const auto sp = words.find_first_of(" \r");
      if (same_word(words.substr(0, sp), mechanism)) return true;
      words = sp == std::string_view::npos ? std::string_view() : words.substr(sp + 1);
    }
  }
  return false;
}

}  // namespace

int send_steps(std::size_t recipients, bool starttls) {
  const std::size_t extra = recipients > 1 ? std::min(recipients, kMaxRecipients) - 1 : 0;
  return kSendSteps + static_cast<int>(extra) + (starttls ? 3 : 0);
}

namespace {

// Connected, greeted, EHLO said (with STARTTLS first when the account asks for it) and logged
// in: the session, its stream, ready for MAIL. Every step before `end`.
struct SmtpLogin {
  SmtpSession session;
  std::optional<TlsStream> tls;
  mailstream* stream = nullptr;
};

Result<void> login(SmtpLogin& out, const PostelAccount& account, std::string_view password,
                   TlsStream::Clock::time_point end, bool non_ascii_envelope) {
  const auto step = network_timeout();
  const bool starttls = account.smtp_security == MailSecurity::Starttls;
  auto tls = starttls ? connect_plain(account.smtp_host, account.smtp_port, end)
                      : connect_tls(account.smtp_host, account.smtp_port, end);
  if (!tls) return std::unexpected(smtp_error(tls.error().message));
  out.tls.emplace(std::move(*tls));
  mailstream* stream = out.tls->into_mailstream(TlsStream::Protocol::Smtp);
  if (stream == nullptr) return std::unexpected(smtp_error("out of memory"));
  if (out.session.s == nullptr) {
    mailstream_close(stream);
    return std::unexpected(smtp_error("out of memory"));
  }
  mailsmtp* smtp = out.session.s;
  const TlsStream& conn = *out.tls;
  // The stream keeps the time (tls_stream.hpp); the library's own limit is the longest wait.
  mailsmtp_set_timeout(smtp, std::max<time_t>(1, kFinalReplySteps * step.count() / 1000));
  TlsStream::set_end(stream, end);
  out.stream = stream;
  int r = mailsmtp_connect(smtp, stream);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));

  // EHLO with the host name, or the address literal of 127.0.0.1 when it cannot be read.
  char host[256] = {};
  const bool named = ::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0';
  r = mailesmtp_ehlo_with_ip(smtp, named ? 0 : 1);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  if (starttls) {
    if ((smtp->esmtp & MAILSMTP_ESMTP_STARTTLS) == 0)
      return std::unexpected(smtp_error("STARTTLS: not offered by the server"));
    r = mailesmtp_starttls(smtp);
    if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error("STARTTLS: " + client_text(smtp, r, conn)));
    if (auto up = TlsStream::start_tls(stream, account.smtp_host); !up)
      return std::unexpected(smtp_error("STARTTLS: " + up.error()));
    // What the server offered in clear text is forgotten: EHLO again, over TLS.
    r = mailesmtp_ehlo_with_ip(smtp, named ? 0 : 1);
    if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  }
  if (!TlsStream::encrypted(stream)) return std::unexpected(smtp_error("connection not encrypted"));

  // An address beyond ASCII needs the server's SMTPUTF8; without it nothing is sent.
  if (non_ascii_envelope && !offers(smtp->response, "SMTPUTF8")) {
    return std::unexpected(smtp_error("Envelope contains non-ascii chars but server does not support SMTPUTF8"));
  }

  if (account.auth == MailAuth::Oauth2) {
    // SASL XOAUTH2: the access token stands for the password.
    if (!auth_offers(smtp->response, "XOAUTH2")) return std::unexpected(smtp_error("login: XOAUTH2 not offered"));
    const SecretString token{std::string(password)};
    r = mailsmtp_oauth2_authenticate(smtp, account.login().c_str(), token.str().c_str());
    if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error("login: " + client_text(smtp, r, conn)));
    return {};
  }
  int mech = (smtp->auth & MAILSMTP_AUTH_PLAIN) != 0   ? MAILSMTP_AUTH_PLAIN
             : (smtp->auth & MAILSMTP_AUTH_LOGIN) != 0 ? MAILSMTP_AUTH_LOGIN
                                                       : 0;
  if (mech == 0) return std::unexpected(smtp_error("No compatible authentication mechanism was found"));
  const SecretString pass{std::string(password)};
  r = mailsmtp_auth_type(smtp, account.login().c_str(), pass.str().c_str(), mech);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  return {};
}

// QUIT, in a step of its own, its answer not waited for long.
void quit(SmtpLogin& l) {
  const auto step = network_timeout();
  TlsStream::set_end(l.stream, TlsStream::Clock::time_point::max());
  TlsStream::set_answer_time(l.stream, std::min<std::chrono::milliseconds>(step, std::chrono::seconds(10)));
  mailsmtp_quit(l.session.s);
}

}  // namespace

Result<void> deliver_message(const PostelAccount& account, std::string_view password,
                             const std::vector<std::string>& recipients, std::string message) {
  if (recipients.empty()) return std::unexpected(smtp_error("to: no recipient"));
  if (recipients.size() > kMaxRecipients)
    return std::unexpected(smtp_error(fmt::format("to: more than {} recipients", kMaxRecipients)));
  if (auto why = address_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  if (auto why = path_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  bool non_ascii = has_non_ascii(account.email);
  for (const auto& r : recipients) non_ascii = non_ascii || has_non_ascii(r);
  // The library ends DATA with CRLF "." CRLF itself.
  if (message.ends_with("\r\n")) message.resize(message.size() - 2);

  const auto step = network_timeout();
  // Every step before the message's final "." ends by this, whatever the server's pace.
  const auto end =
      TlsStream::Clock::now() + send_steps(recipients.size(), account.smtp_security == MailSecurity::Starttls) * step;
  SmtpLogin l;
  VX_CHECK(login(l, account, password, end, non_ascii));
  mailsmtp* smtp = l.session.s;
  const TlsStream& conn = *l.tls;
  int r = mailsmtp_mail(smtp, account.email.c_str());
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  for (const auto& rcpt : recipients) {
    r = mailsmtp_rcpt(smtp, rcpt.c_str());
    if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  }
  r = mailsmtp_data(smtp);
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  // The library writes the message with every line start "." doubled and ends it with ".". The
  // reply to that "." has a time of its own; once the "." is written, a lost connection or a
  // reply that never comes leaves the message perhaps delivered.
  TlsStream::set_answer_time(l.stream, kFinalReplySteps * step);
  r = mailsmtp_data_message(smtp, message.data(), message.size());
  if (r == MAILSMTP_ERROR_STREAM && TlsStream::message_end_written(smtp->stream)) {
    return std::unexpected(smtp_error(std::string(kMaybeSent) + client_text(smtp, r, conn)));
  }
  if (r != MAILSMTP_NO_ERROR) return std::unexpected(smtp_error(client_text(smtp, r, conn)));
  quit(l);
  return {};
}

Result<void> test_smtp_login(const PostelAccount& account, std::string_view password) {
  const auto end =
      TlsStream::Clock::now() + send_steps(1, account.smtp_security == MailSecurity::Starttls) * network_timeout();
  SmtpLogin l;
  VX_CHECK(login(l, account, password, end, false));
  quit(l);
  return {};
}

Result<void> send_postel_mail(const PostelAccount& account, std::string_view password, std::string_view to,
                              std::string_view subject, std::string_view body) {
  // The sender is built from its parts, so that a display name holding a comma or accents is
  // quoted or encoded rather than read as a second address.
  if (auto why = address_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  if (auto why = path_problem(account.email)) return std::unexpected(smtp_error("from: " + *why));
  const Mailbox from{account.display_name, account.email};
  auto rcpt = parse_one_mailbox(to);
  if (!rcpt) return std::unexpected(smtp_error("to: " + rcpt.error()));
  return deliver_message(account, password, {rcpt->address},
                         build_plain_message(from, *rcpt, subject, body, now_epoch_ms()));
}

}  // namespace vx::postel
