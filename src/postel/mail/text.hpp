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

// Standard base64 with padding, and back (none for a text that is not base64).
std::string to_base64(std::string_view bytes);
std::optional<std::string> from_base64(std::string_view text);

// A mailbox name in IMAP's modified UTF-7 ("Envoy&AOk-s") as text ("Envoyés"); a name that is not
// valid modified UTF-7 comes back as it is.
std::string decode_mailbox_name(std::string_view name);

// "Re: " before a subject that does not start with one already (any case, "RE:", "Réf. :" kept),
// "Fwd: " likewise for a forward.
std::string reply_subject(std::string_view subject);
std::string forward_subject(std::string_view subject);

// A picture a message's HTML shows by its Content-ID ("cid:" + content_id, angle brackets left out).
struct InlinePicture {
  std::string content_id;
  std::string content_type;
  std::string data;
};
// `html` with each "cid:" address of one of `pictures` (RFC 2392, its %XX undone) made a data:
// address of its bytes, for a view that loads nothing from elsewhere. Pictures of a type other
// than PNG, JPEG, GIF or WebP, and those beyond `budget` bytes in all, stay as they are. Linear in
// the length of `html`.
std::string with_inline_pictures(std::string_view html, const std::vector<InlinePicture>& pictures, std::size_t budget);

// The reverse, for a message written: each picture of `html` written in it as a data: address
// (PNG, JPEG, GIF or WebP in base64) taken out as a part of its own, its address in the HTML
// "cid:" + a new Content-ID at the domain of `address`. A data: address of another kind, or not
// base64, stays as it is.
struct TakenPictures {
  std::string html;
  std::vector<InlinePicture> pictures;
};
TakenPictures take_inline_pictures(std::string_view html, std::string_view address);

// A Message-ID for a message sent from `address`: random, at the address's domain.
std::string new_message_id(std::string_view address);

}  // namespace vx::postel
