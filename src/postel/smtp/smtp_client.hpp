#pragma once
// Sending one plain-text message over SMTP with implicit TLS through libetpan.

#include <string_view>

#include "postel/postel.hpp"

namespace vx::postel {

// Builds the message from the account and the texts, then delivers it: Smtp on any failure
// ("from: …" for an account that forms no mailbox, "to: …" for a recipient that is not one).
Result<void> send_postel_mail(const PostelAccount& account, std::string_view password, std::string_view to,
                              std::string_view subject, std::string_view body);

}  // namespace vx::postel
