#pragma once
// Secrets masked in texts that come back from a server (a provider's error body, a mail server's
// refusal), which may repeat what they were sent.

#include <string>
#include <string_view>

namespace vx {

// `text` with every copy of `secret` replaced by `mask`: the exact bytes, and copies the server
// reshaped on the way back, written with the escapes of JSON strings and IMAP quoted strings
// (\" \\ \/ \b \f \n \r \t \uXXXX) or with white space put between their characters. White
// space inside `secret` does not count either. An empty secret masks nothing.
std::string mask_secret(std::string_view text, std::string_view secret, std::string_view mask);

}  // namespace vx
