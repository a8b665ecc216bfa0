#pragma once
// Sending one message over SMTP through libetpan, over TLS from the first byte or STARTTLS as the
// account says (with STARTTLS nothing is said in clear text but EHLO and STARTTLS itself: a server
// that does not offer it, refuses it or fails the handshake gets no AUTH and no mail).

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "postel/postel.hpp"

namespace vx::postel {

// A send's steps up to its message's final "." (connecting with the greeting, EHLO, up to three
// AUTH exchanges, MAIL, one RCPT for each recipient, DATA, the writes of the message; with
// STARTTLS also STARTTLS, the handshake and the second EHLO) each have the network time limit and
// together at most send_steps() of it; the reply to the final "." then has kFinalReplySteps of
// its own (ten minutes by default, as RFC 5321 suggests), never squeezed by the steps before, and
// QUIT one step to be written and at most one (ten seconds) for its answer.
inline constexpr int kSendSteps = 9;
inline constexpr std::size_t kMaxRecipients = 100;
int send_steps(std::size_t recipients, bool starttls);
inline constexpr int kFinalReplySteps = 10;
// A send that lost its connection, or had no reply in time, after the message's final "." was
// written: the server may have the message, and a retry may send a second copy.
inline constexpr std::string_view kMaybeSent = "may have been sent: ";

// Builds the message from the account and the texts, then delivers it: Smtp on any failure
// ("from: …" for an account that forms no mailbox, "to: …" for a recipient that is not one,
// kMaybeSent followed by the client's text for a failure after the final ".").
Result<void> send_postel_mail(const PostelAccount& account, std::string_view password, std::string_view to,
                              std::string_view subject, std::string_view body);

// Delivers `message` (a whole message, CRLF line ends) from the account's address to each of
// `recipients` (addresses already checked whole). Smtp on any failure, as send_postel_mail.
Result<void> deliver_message(const PostelAccount& account, std::string_view password,
                             const std::vector<std::string>& recipients, std::string message);

// Connects, says EHLO (with STARTTLS as the account says) and logs in, then QUIT: no mail.
Result<void> test_smtp_login(const PostelAccount& account, std::string_view password);

}  // namespace vx::postel
