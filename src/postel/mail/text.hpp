#pragma once
// Pure text helpers of the mail module.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "postel/records.hpp"

namespace vx::postel {

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string lossy_utf8_string(std::string_view bytes);

// The readable text of an HTML document: scripts, styles and comments dropped, tags removed
// (block ends and <br> become line breaks), runs of white space folded, entities decoded. Time
// linear in the length; only the first 4 MiB of the document are rendered.
inline constexpr std::size_t kMaxRenderedHtml = 4u << 20;
std::string html_to_text(std::string_view html);

// An arrival time as the server gave it, as epoch milliseconds; nullopt for a day that does not
// exist, a time out of range or an offset of 24 hours or more. `zone` is the offset written as
// the digits hhmm with its sign (+0200 is 200, -0130 is -130).
std::optional<std::int64_t> internal_date_ms(int year, int month, int day, int hour, int minute, int second, int zone);

// Stable, newest first.
void sort_summaries_newest_first(std::vector<MailSummary>& list);

// The sequence set "start:N" of the newest `limit` messages of an inbox of N (> 0) messages.
std::string newest_sequence_set(std::uint32_t exists, std::uint32_t limit);

// Every CR, LF and other control character as a space (header texts).
std::string without_controls(std::string_view s);

// Line ends of any kind (CRLF, bare CR, bare LF) as CRLF.
std::string crlf_lines(std::string_view s);

// Why `addr` is not an address "local@domain" fit for an envelope; nullopt when it is.
std::optional<std::string> address_problem(std::string_view addr);
// Why `addr` cannot be an envelope path: "<" addr ">" holds at most 256 octets.
std::optional<std::string> path_problem(std::string_view addr);

// The address part of a recipient as typed: between the last "<" and the final ">" when the text
// (without surrounding white space) ends with ">", else that whole text.
std::string_view typed_address(std::string_view text);

}  // namespace vx::postel
