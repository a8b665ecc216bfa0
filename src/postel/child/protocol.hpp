#pragma once
// The request line the parent writes to the mail child, and its reading there.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postel/child/mail_child.hpp"

namespace vx::postel {

// The request frame at most (the request, a message to send, the password).
inline constexpr std::size_t kMaxMailRequestBytes = 256u << 20;

// The network steps an IMAP request may take: its own commands, the connection and login first
// when the helper has no session yet (four more with STARTTLS), LOGOUT after it when the helper
// is not kept, a NOOP before the INBOX's requests on a kept session. Folders and Sync loop over
// the server's folders or UID ranges: they stop starting new commands once kLongRequestSteps
// steps have passed.
inline constexpr int kLongRequestSteps = 6;
int imap_steps(MailOp op, bool connect, bool starttls, bool logout);

// The request frame's payload: the request as one JSON line, then the password bytes up to the
// end. Written straight into one buffer, so that no intermediate copy of the password is left.
// `dial_failures`: for each address of the server, why connecting to it failed at once, or ""
// for the next of the sockets handed over with the request (dial.hpp).
std::string mail_input(const MailRequest& request, std::chrono::milliseconds timeout,
                       const std::vector<std::string>& dial_failures, std::string_view password);

struct MailInput {
  MailRequest request;
  std::chrono::milliseconds timeout{60'000};
  std::vector<std::string> dial_failures;
  std::string password;
};
// The payload read back; none when it is not one.
std::optional<MailInput> split_mail_input(std::string_view input);

}  // namespace vx::postel
