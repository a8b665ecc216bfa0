#pragma once
// The words of a saved mail (.eml): its subject, its senders and recipients, and the text of every
// part that is not an attachment (plain text as it is, HTML without its markup), each converted
// from the charset it names. Parsed by GMime, in the text child only, with the message's parts
// counted and their nesting bounded.

#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace vx::text {

inline constexpr int kMaxMailParts = 1000;
inline constexpr int kMaxMailDepth = 32;

// Loads GMime once (before the child gives up opening files).
void prepare_mail_text();

std::expected<std::string, std::string> mail_text(std::string_view message, std::size_t max);

}  // namespace vx::text
