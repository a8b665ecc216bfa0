#pragma once
// The request line the parent writes to the mail child, and its reading there.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "postel/child/mail_child.hpp"

namespace vx::postel {

// The request frame at most (the request, a message to send, the password).
inline constexpr std::size_t kMaxMailRequestBytes = 256u << 20;

// The request frame's payload: the request as one JSON line, then the password bytes up to the
// end. Written straight into one buffer, so that no intermediate copy of the password is left.
std::string mail_input(const MailRequest& request, std::chrono::milliseconds timeout, std::string_view password);

struct MailInput {
  MailRequest request;
  std::chrono::milliseconds timeout{60'000};
  std::string password;
};
// The payload read back; none when it is not one.
std::optional<MailInput> split_mail_input(std::string_view input);

}  // namespace vx::postel
